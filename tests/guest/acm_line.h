// The far end of a CDC-ACM line: the kernel's own gadget function (usb_f_acm,
// through configfs), whose tty is /dev/ttyGS0. The function raises DSR and
// DCD in its SERIAL_STATE notification while ttyGS0 is open and drops them
// when it closes, so DSR is driven by opening and closing ttyGS0. The class
// has no CTS at all: cdc-acm always reports CTS up.
#pragma once

#include <string>

#include "tests/guest/guest_line.h"

namespace bt::guest {

class AcmLine : public Line {
 public:
  explicit AcmLine(const std::string& device) : device_(device) {}
  // `cts` is not carried.
  void lines(bool cts, bool dsr) override;
  // Needs DSR up (the tty open).
  void send(const std::string& bytes) override;
  void drain() override;

 private:
  std::string device_;
  int fd_ = -1;
};

}  // namespace bt::guest
