#include "qt/background_look.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <thread>

namespace bt::background_look_detail {

Wake::Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wake::~Wake() {
  if (fd_ >= 0) ::close(fd_);
}

void Wake::signal() const {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void Wake::clear() const {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
}

void run_detached(std::function<void()> work) {
  try {
    // Not joined: a look that hangs must not hold up the program's end.
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();
  }
}

}  // namespace bt::background_look_detail
