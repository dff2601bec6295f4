#include "tests/guest/loop_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace bt::guest {
namespace {

// The kernel's TIOCM_LOOP (the UART's MCR loop bit), which glibc's headers
// leave out.
constexpr int kTiocmLoop = 0x8000;

}  // namespace

LoopLine::LoopLine(const std::string& device) {
  fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) die("open " + device);
  // Raw, CLOCAL and no RTS/CTS, as the program sets the port: the driver
  // then keeps the modem-status interrupt off until someone waits.
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) die("tcgetattr");
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~CRTSCTS;
  ::cfsetspeed(&t, B115200);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) die("tcsetattr");
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  int loop = kTiocmLoop;
  if (::ioctl(fd_, TIOCMBIS, &loop) != 0) die("TIOCM_LOOP");
}

// The bytes sent before go out first, as a handheld ends its transfer, and
// have reached the driver: the last few below the receive FIFO's trigger
// level leave the UART only at its character time-out, after which the
// driver hands them on from a work queue. Bytes that come after the change
// are a case of their own ("sleep" between "lines" and "send").
void LoopLine::lines(bool cts, bool dsr) {
  drain();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  set(TIOCM_RTS, cts);
  set(TIOCM_DTR, dsr);
}

void LoopLine::pulse(bool cts, bool dsr) {
  lines(cts, dsr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  set(TIOCM_RTS, true);
  set(TIOCM_DTR, true);
}

void LoopLine::send(const std::string& bytes) {
  write_all(fd_, bytes.data(), bytes.size(), "write");
}

void LoopLine::drain() { ::tcdrain(fd_); }

void LoopLine::set(int bit, bool on) {
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) die("TIOCMBIS");
}

}  // namespace bt::guest
