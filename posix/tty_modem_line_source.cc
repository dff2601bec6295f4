/*
 * Answers questions about modem lines and error counts with one ioctl each on a borrowed
 * descriptor. What depends on the driver is looked up once, in the constructor, and kept for the
 * object's life.
 */
#include "posix/tty_modem_line_source.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <string>

#include "posix/driver_modem_lines.h"
#include "posix/tty_driver.h"

namespace bt {
namespace {

// Separates a device that lacks the request from one where the request went wrong.
Probe probe_for(int error) {
  return error == ENOTTY || error == EINVAL ? Probe::kUnsupported : Probe::kFailed;
}

}  // namespace

TtyModemLineSource::TtyModemLineSource(int fd) : fd_(fd) {
  // stat() follows this link to the open device, so no path has to be passed in.
  const TtyDriver driver = tty_driver("/proc/self/fd/" + std::to_string(fd));
  on_usb_ = driver.usb.has_value();
  // An unknown driver counts as reporting CTS; only kDsrOnly turns it off.
  reports_cts_ =
      driver_modem_lines(driver.name, driver.pseudo_terminal).signal != EndSignal::kDsrOnly;
}

int TtyModemLineSource::wait_for_change() {
  // Blocks until CTS or DSR changes; a failure, such as EINTR after a signal, comes back as its
  // errno.
  return ::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR) == 0 ? 0 : errno;
}

ModemLineReading<ModemLineCounters> TtyModemLineSource::counters() {
  serial_icounter_struct icount{};
  if (::ioctl(fd_, TIOCGICOUNT, &icount) != 0) return {probe_for(errno), {}, errno};
  auto count = [](int n) { return static_cast<std::uint32_t>(n); };
  ModemLineCounters counted;
  counted.cts = count(icount.cts);
  counted.dsr = count(icount.dsr);
  counted.brk = count(icount.brk);
  counted.frame = count(icount.frame);
  counted.overrun = count(icount.overrun);
  counted.parity = count(icount.parity);
  counted.buf_overrun = count(icount.buf_overrun);
  return {Probe::kOk, counted, 0};
}

ModemLineReading<ModemLineLevels> TtyModemLineSource::levels() {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return {probe_for(errno), {}, errno};
  return {Probe::kOk, {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0}, 0};
}

}  // namespace bt
