#include "tests/guest/acm_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace bt::guest {

void AcmLine::lines(bool, bool dsr) {
  if (dsr && fd_ < 0) {
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) die("open " + device_);
    // Raw: the gadget's tty starts with the terminal defaults (NL to CR NL,
    // echo), which would change the bytes.
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) die("tcgetattr");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) die("tcsetattr");
  } else if (!dsr && fd_ >= 0) {
    drain();
    ::close(fd_);
    fd_ = -1;
  }
}

void AcmLine::send(const std::string& bytes) {
  if (fd_ < 0) {
    errno = ENOTCONN;
    die("send with DSR down");
  }
  write_all(fd_, bytes.data(), bytes.size(), "write");
}

// The gadget's tty counts what waits in its buffer; the bytes already handed
// to the USB controller are on their way.
void AcmLine::drain() {
  if (fd_ >= 0) ::tcdrain(fd_);
}

}  // namespace bt::guest
