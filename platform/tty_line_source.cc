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

// Separates a request the driver does not know from one that failed this time.
Probe probe_for(int error) {
  return error == ENOTTY || error == EINVAL ? Probe::kUnsupported : Probe::kFailed;
}

// The device's place in /sys: /sys/dev/char/M:m, a link into the tree of
// buses. Empty for what is not a character device.
std::string sys_node(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  return "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
         std::to_string(minor(st.st_rdev));
}

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// The node leads to the device's place in the tree of buses, for example
// /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/...
bool below_usb_bus(const std::string& node) {
  if (node.empty()) return false;
  const std::string real = real_path(node);
  if (real.empty()) return false;
  std::istringstream path(real);
  for (std::string part; std::getline(path, part, '/');)
    if (part.size() > 3 && part.compare(0, 3, "usb") == 0 &&
        part.find_first_not_of("0123456789", 3) == std::string::npos)
      return true;
  return false;
}

// The driver bound to the device the tty belongs to ("ftdi_sio", "cdc_acm",
// "serial8250"); empty when /sys does not tell.
std::string driver_of(const std::string& node) {
  if (node.empty()) return {};
  const std::string driver = real_path(node + "/device/driver");
  return driver.substr(driver.find_last_of('/') + 1);
}

}  // namespace

TtyLineSource::TtyLineSource(int fd) : fd_(fd) {
  const std::string node = sys_node(fd);
  on_usb_ = below_usb_bus(node);
  reports_cts_ = driver_of(node) != "cdc_acm";
}

// Blocks until CTS or DSR changes; returns 0 then, else the errno.
int TtyLineSource::wait_for_change() {
  return ::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR) == 0 ? 0 : errno;
}

LineReading<LineCounters> TtyLineSource::counters() {
  serial_icounter_struct icount{};
  if (::ioctl(fd_, TIOCGICOUNT, &icount) != 0) return {probe_for(errno), {}, errno};
  // Unsigned, so a count past 2147483647 goes on upwards instead of turning negative.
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
