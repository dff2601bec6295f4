/*
 * Opens a pseudo-terminal in raw mode and feeds bytes to its master end. The master is
 * non-blocking, so write_all() meets a full buffer as EAGAIN and can look at the stop request
 * between short polls. close_master() leaves -1 behind, which lets the destructor call it again
 * without closing a descriptor twice.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace bt::test {
namespace {

Status os_error(const char* what) {
  return Status::error(ErrorCode::kIo, std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

Result<std::unique_ptr<PtyPair>> PtyPair::create() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0) return os_error("posix_openpt");
  char name[128];
  termios raw{};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0 || ::tcgetattr(master, &raw) != 0) {
    // The error text is built before close(), which may change errno.
    Status failed = os_error("pty");
    ::close(master);
    return failed;
  }
  ::cfmakeraw(&raw);
  if (::tcsetattr(master, TCSANOW, &raw) != 0) {
    Status failed = os_error("tcsetattr");
    ::close(master);
    return failed;
  }
  return std::unique_ptr<PtyPair>(new PtyPair(master, name));
}

PtyPair::~PtyPair() { close_master(); }

Status PtyPair::write_all(std::string_view data, std::stop_token stop) {
  while (!data.empty()) {
    if (stop.stop_requested()) return Status::error(ErrorCode::kIo, "write: stopped");
    ssize_t n = ::write(master_, data.data(), data.size());
    if (n >= 0) {
      // A write may take only part of the data; the rest goes round again, as does a write
      // interrupted by a signal.
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN) {
      // The slave's buffer is full; look at the stop request now and then.
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else if (errno != EINTR) {
      return os_error("write");
    }
  }
  return Status::ok();
}

void PtyPair::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::string binary_pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(random() & 0xff);
  // Overwrites the start of the random bytes: size 300 gives 0 to 255 and then 44 random ones,
  // size 10 just 0 to 9.
  for (std::size_t v = 0; v < 256 && v < size; ++v) data[v] = static_cast<char>(v);
  return data;
}

}  // namespace bt::test
