#include "platform/tty_line_source.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace bt {
namespace {

Probe probe_for(int error) {
  return error == ENOTTY || error == EINVAL ? Probe::kUnsupported : Probe::kFailed;
}

}  // namespace

LineReading<LineCounters> TtyLineSource::counters() {
  serial_icounter_struct icount{};
  if (::ioctl(fd_, TIOCGICOUNT, &icount) != 0) return {probe_for(errno), {}, errno};
  return {Probe::kOk,
          {static_cast<std::uint32_t>(icount.cts), static_cast<std::uint32_t>(icount.dsr)},
          0};
}

LineReading<LineLevels> TtyLineSource::levels() {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return {probe_for(errno), {}, errno};
  return {Probe::kOk, {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0}, 0};
}

}  // namespace bt
