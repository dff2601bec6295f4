// The reception: stores every byte from the handheld in the receive file with
// a running count, ends on a CTS or DSR change and converts at once; the stop
// button aborts.
#pragma once

#include "core/frm_main.h"
#include "serial/serial_port.h"
#include "serial/settings_store.h"

namespace bt {

// Binds the form, the port and the store; registers MSComm1_OnComm as the
// port's OnComm handler. All three must outlive it.
class Reception {
 public:
  Reception(FrmMain& form, SerialPort& port, SettingsStore& store);
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // The start-up check of Form_Load: init_port("open") then ("close").
  void startup_port_check();

  // Index 0 starts a reception; index 1 does nothing. Refused while a scan
  // runs.
  void cmd_mpf_Click(int index);
  // The port's event, also called directly by the stop button.
  void MSComm1_OnComm();
  void cmd_stop_Click();

  // True while a reception holds the receive file open.
  bool receiving() const { return form_.receive_file != nullptr; }

 private:
  FrmMain& form_;
  SerialPort& port_;
  SettingsStore& store_;
};

}  // namespace bt
