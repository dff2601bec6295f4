// The built-in UART in loopback: a second opener of the device sets
// TIOCM_LOOP, so what it sends comes back in, and RTS drives CTS and DTR
// drives DSR. QEMU's 16550 raises no modem-status interrupt in loopback, so
// the driver counts no edges there and only the program's looks at the
// levels (every 10 ms) can see a change: a pulse here lasts ten of them, so
// that a guest whose CPU the host holds back for a while still shows one.
// On a real UART the driver counts every edge while the program waits.
#pragma once

#include <string>

#include "tests/guest/guest_line.h"

namespace bt::guest {

class LoopLine : public Line {
 public:
  explicit LoopLine(const std::string& device);
  void lines(bool cts, bool dsr) override;
  void pulse(bool cts, bool dsr) override;
  void send(const std::string& bytes) override;
  void drain() override;

 private:
  void set(int bit, bool on);
  int fd_;
};

}  // namespace bt::guest
