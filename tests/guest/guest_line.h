// The handheld's end of one kind of serial line, for bt-guest-handheld. Each
// kind lives in a file of its own: the built-in UART in loopback
// (loop_line.h), a USB serial chip emulated on FunctionFS (ffs_adapter.h with
// one chip_*.cc per chip), and the kernel's own CDC-ACM gadget (acm_line.h).
#pragma once

#include <cstddef>
#include <string>

namespace bt::guest {

class Line {
 public:
  virtual ~Line() = default;
  // The levels the handheld drives, in order after the bytes sent before.
  virtual void lines(bool cts, bool dsr) = 0;
  // The levels for as short a time as the line can carry them (one status
  // report on a USB chip), then both up again.
  virtual void pulse(bool cts, bool dsr) {
    lines(cts, dsr);
    lines(true, true);
  }
  virtual void send(const std::string& bytes) = 0;
  // Returns once everything given so far has gone out.
  virtual void drain() = 0;
};

// Reports `what` with the errno on stderr and ends the program.
[[noreturn]] void die(const std::string& what);
void write_all(int fd, const void* data, std::size_t size, const char* what);

}  // namespace bt::guest
