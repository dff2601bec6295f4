#include "posix/tty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/error_text.h"
#include "posix/comm_errors.h"
#include "posix/device_access.h"

namespace bt {
namespace {

std::optional<speed_t> speed_constant(std::int32_t baud) {
  static constexpr struct {
    std::int32_t baud;
    speed_t constant;
  } kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& s : kSpeeds)
    if (s.baud == baud) return s.constant;
  return std::nullopt;
}

tcflag_t size_bits(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

tcflag_t parity_bits(Parity parity) {
  switch (parity) {
    case Parity::kEven:
      return PARENB;
    case Parity::kOdd:
      return PARENB | PARODD;
    case Parity::kMark:
      return PARENB | PARODD | CMSPAR;
    case Parity::kSpace:
      return PARENB | CMSPAR;
    case Parity::kNone:
      break;
  }
  return 0;
}

}  // namespace

CommOr<TtyDevice> TtyDevice::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (no_port_behind(error))
      return CommResult::failure(kCommErrorPortNotFound,
                                 path + " の装置がありません" + error_in_brackets(error));
    if (error == EBUSY)
      return CommResult::failure(kCommErrorPortInUse,
                                 path + " は他のプログラムが使用中です" + error_in_brackets(error));
    if (error == EACCES || error == EPERM)
      return CommResult::failure(kCommErrorNoPermission, permission_description(path));
    return CommResult::failure(kCommErrorOpenFailed,
                               path + " を開けません" + error_in_brackets(error));
  }
  TtyDevice device(fd, path);
  termios t{};
  if (::tcgetattr(fd, &t) != 0)
    return CommResult::failure(kCommErrorNotSerial,
                               path + "はｼﾘｱﾙﾎﾟｰﾄではありません" + error_in_brackets(errno));
  // Others are kept out while the lock file says why; root passes, as it
  // passes every such check. A flag that was on already is another
  // program's (root opened it all the same), and stays theirs to clear.
  int was_exclusive = 0;
  const bool known = ::ioctl(fd, TIOCGEXCL, &was_exclusive) == 0;
  if (::ioctl(fd, TIOCEXCL) != 0)
    return CommResult::failure(kCommErrorOpenFailed,
                               path + " を開けません" + error_in_brackets(errno));
  device.made_exclusive_ = !known || was_exclusive == 0;
  return CommOr<TtyDevice>(std::move(device));
}

TtyDevice::TtyDevice(TtyDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      made_exclusive_(std::exchange(other.made_exclusive_, false)) {}

// The exclusive flag belongs to the terminal, not to this descriptor: it
// stays after the close for as long as anything else keeps the terminal
// open (the other end of a pseudo-terminal, a program that holds it), and
// every later open but root's would be refused as busy, this program's own
// included. On a line that was hung up (its device gone) the ioctl fails,
// and there is nothing left to clear it on.
TtyDevice::~TtyDevice() {
  if (fd_ < 0) return;
  if (made_exclusive_) (void)::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

bool set_line(termios& t, const LineSettings& line, int handshaking) {
  const std::optional<speed_t> speed = speed_constant(line.baud);
  if (!speed) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | size_bits(line.data_bits) | parity_bits(line.parity);
  if (line.stop_bits == StopBits::kTwo) t.c_cflag |= CSTOPB;
  if (handshaking & 2) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (handshaking & 1) t.c_iflag |= IXON | IXOFF;
  // One byte and no time: a read without data is EAGAIN, so that reading
  // nothing (end of file) means the line was hung up. With VMIN 0 a terminal
  // reads nothing whenever nothing waits.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, *speed);
  ::cfsetospeed(&t, *speed);
  return true;
}

CommResult TtyDevice::configure(const LineSettings& line, int handshaking) {
  termios t{};
  if (::tcgetattr(fd_, &t) != 0)
    return CommResult::failure(kCommErrorOpenFailed,
                               path_ + " の通信設定を読めません" + error_in_brackets(errno));
  if (!set_line(t, line, handshaking))
    return CommResult::failure(kCommErrorNotSerial, path_ + " は速度 " + std::to_string(line.baud) +
                                                        " bps に対応していません");
  if (::tcsetattr(fd_, TCSANOW, &t) != 0)
    return CommResult::failure(kCommErrorNotSerial, path_ +
                                                        " を使えません。この通信設定に対応して"
                                                        "いません" +
                                                        error_in_brackets(errno));
  // tcsetattr succeeds when any part of it took; a speed the driver refused
  // shows when reading it back. (The frame is not compared: a
  // pseudo-terminal always reads back 8 bits without parity.)
  termios now{};
  if (::tcgetattr(fd_, &now) == 0 && ::cfgetospeed(&now) != ::cfgetospeed(&t))
    return CommResult::failure(kCommErrorNotSerial, path_ + " は速度 " + std::to_string(line.baud) +
                                                        " bps に対応していません");
  return CommResult::success();
}

void TtyDevice::raise_control_lines(bool rts) {
  int lines = TIOCM_DTR | (rts ? TIOCM_RTS : 0);
  (void)::ioctl(fd_, TIOCMBIS, &lines);
}

TtyRead TtyDevice::read_into(std::string& into, std::size_t most,
                             const std::function<bool()>& go_on) {
  TtyRead got;
  char chunk[64 * 1024];  // a terminal hands over a few KiB per read
  while (into.size() < most) {
    const std::size_t room = std::min(most - into.size(), sizeof chunk);
    const ssize_t n = ::read(fd_, chunk, room);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
      got.bytes += static_cast<std::size_t>(n);
      if (go_on && into.size() < most && !go_on()) break;
      continue;
    }
    const int error = errno;
    if (n == 0) {
      got.hung_up = true;  // a terminal reads end-of-file only once it was hung up
    } else if (error == EINTR) {
      continue;
    } else if (error == EIO && hung_up()) {
      // The master of a pseudo-terminal closed: the hang-up, not a fault.
      got.hung_up = true;
    } else if (error != EAGAIN) {
      got.error = error;
    }
    break;
  }
  return got;
}

void TtyDevice::discard_input() { (void)::tcflush(fd_, TCIFLUSH); }

bool TtyDevice::hung_up() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

}  // namespace bt
