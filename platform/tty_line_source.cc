#include "platform/tty_line_source.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace bt {
namespace {

Probe probe_for(int error) {
  return error == ENOTTY || error == EINVAL ? Probe::kUnsupported : Probe::kFailed;
}

// /sys/dev/char/M:m leads to the device's place in the tree of buses, for
// example /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/...
bool below_usb_bus(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(link.c_str(), nullptr), &std::free);
  if (!real) return false;
  std::istringstream path(real.get());
  for (std::string part; std::getline(path, part, '/');)
    if (part.size() > 3 && part.compare(0, 3, "usb") == 0 &&
        part.find_first_not_of("0123456789", 3) == std::string::npos)
      return true;
  return false;
}

}  // namespace

TtyLineSource::TtyLineSource(int fd) : fd_(fd), on_usb_(below_usb_bus(fd)) {}

int TtyLineSource::wait_for_change() {
  return ::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR) == 0 ? 0 : errno;
}

LineReading<LineCounters> TtyLineSource::counters() {
  serial_icounter_struct icount{};
  if (::ioctl(fd_, TIOCGICOUNT, &icount) != 0) return {probe_for(errno), {}, errno};
  auto count = [](int n) { return static_cast<std::uint32_t>(n); };
  LineCounters counted;
  counted.cts = count(icount.cts);
  counted.dsr = count(icount.dsr);
  counted.brk = count(icount.brk);
  counted.frame = count(icount.frame);
  counted.overrun = count(icount.overrun);
  counted.parity = count(icount.parity);
  counted.buf_overrun = count(icount.buf_overrun);
  return {Probe::kOk, counted, 0};
}

LineReading<LineLevels> TtyLineSource::levels() {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return {probe_for(errno), {}, errno};
  return {Probe::kOk, {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0}, 0};
}

}  // namespace bt
