// The reception: stores every byte from the handheld in the receive file with
// a running count, ends on a CTS or DSR change and converts at once; the stop
// button aborts.
#pragma once

#include <map>

#include "core/frm_main.h"
#include "serial/serial_port.h"
#include "serial/settings_store.h"

namespace bt {

// Binds the form, the port and the store; registers MSComm1_OnComm as the
// port's OnComm handler, its only one, until destroyed. All three must
// outlive it.
class Reception {
 public:
  Reception(FrmMain& form, SerialPort& port, SettingsStore& store);
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Index 0 starts a reception; index 1 does nothing. Refused while a scan
  // runs, while the last bytes of a finished transfer come in, and while
  // another copy of the program uses the working folder.
  void cmd_mpf_Click(int index);
  // The port's event, also called directly by the stop button.
  void MSComm1_OnComm();
  void cmd_stop_Click();

  // True while a reception holds the port and the receive file.
  bool receiving() const { return is_reception(form_.activity()); }
  // Whether cmd_mpf_Click(0) may start one now, as far as this copy of the
  // program goes: not while a scan reads the receive file, nor while the last
  // bytes of a finished transfer are still written into it.
  bool accepts_start() const {
    return form_.activity() != Activity::kScanning && form_.activity() != Activity::kDraining;
  }

  // After the line change that ends a transfer, the reception goes on storing
  // until nothing has arrived for this long: a USB adapter hands the line
  // change to the driver together with data that reaches the tty later.
  static constexpr int kDrainQuietMs = 40;
  // ... but no longer than this after the line change.
  static constexpr int kDrainLimitMs = 1500;

 private:
  // MSComm1_OnComm; `replayed` when the stop button runs it again for the
  // most recent event.
  void handle_event(bool replayed);

  FrmMain& form_;
  SerialPort& port_;
  SettingsStore& store_;
  // The line errors that mean lost or damaged bytes, code -> times raised in
  // the current reception.
  std::map<int, int> line_errors_;
};

}  // namespace bt
