// The CTS and DSR lines and the line error counts of an open Linux terminal
// device, for ModemLineWatcher.
#pragma once

#include "posix/modem_line_watcher.h"

namespace bt {

class TtyModemLineSource : public ModemLineSource {
 public:
  // `fd` is not owned; it must stay open while the source is used.
  explicit TtyModemLineSource(int fd);

  // TIOCGICOUNT. ENOTTY and EINVAL (pseudo-terminals, drivers without
  // counters) are kUnsupported; any other errno is kFailed.
  ModemLineReading<ModemLineCounters> counters() override;
  // TIOCMGET, classified the same way.
  ModemLineReading<ModemLineLevels> levels() override;

  bool offers_wait() const override { return true; }
  // TIOCMIWAIT on CTS and DSR.
  int wait_for_change() override;
  // The device hangs off a USB bus (posix/tty_driver.h finds its USB
  // numbers).
  bool levels_cost_a_transfer() const override { return on_usb_; }
  // Not where the driver has no CTS (cdc_acm; posix/driver_modem_lines.h).
  bool reports_cts() const override { return reports_cts_; }

 private:
  int fd_;
  bool on_usb_ = false;
  bool reports_cts_ = true;
};

}  // namespace bt
