// The built-in UART in loopback: a second opener of the device sets
// TIOCM_LOOP, so what it sends comes back in, and RTS drives CTS and DTR
// drives DSR.
#pragma once

#include <string>

#include "tests/guest/guest_line.h"

namespace bt::guest {

class LoopLine : public Line {
 public:
  explicit LoopLine(const std::string& device);
  void lines(bool cts, bool dsr) override;
  void send(const std::string& bytes) override;
  void drain() override;

 private:
  void set(int bit, bool on);
  int fd_;
};

}  // namespace bt::guest
