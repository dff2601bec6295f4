// Another program for tests of a port in use: a child process with a name
// of its own that may hold a device open in exclusive mode, and a scope in
// which root's exclusive open binds as it does for any other user.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace bt::test {

// Another program: a child process named `name` that, when `device` is
// given, has it open in exclusive mode (TIOCEXCL), until it is dropped. It
// then ends as a well-behaved program does, clearing the exclusive mode
// first: the flag belongs to the terminal and would outlast it, keeping the
// next opener who is not root out.
class OtherProgram {
 public:
  explicit OtherProgram(const char* name, const std::string& device = {}) {
    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(stop) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const char* path = device.empty() ? nullptr : device.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Nothing of the test's own: a locked file inherited here would keep
      // the test's next step out of it.
      const unsigned low = static_cast<unsigned>(std::min(ready[1], stop[0]));
      const unsigned high = static_cast<unsigned>(std::max(ready[1], stop[0]));
      ::close_range(3, low - 1, 0);
      ::close_range(low + 1, high - 1, 0);
      ::close_range(high + 1, ~0u, 0);
      ::prctl(PR_SET_NAME, name);
      int fd = -1;
      if (path) {
        fd = ::open(path, O_RDWR | O_NOCTTY);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
      }
      (void)!::write(ready[1], "x", 1);
      char byte;
      while (::read(stop[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (fd >= 0) ::ioctl(fd, TIOCNXCL);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char byte = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherProgram() {
    if (stop_ >= 0) ::close(stop_);  // the end of its wait
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ready_ = false;
};

// Root opens a terminal that another program holds in exclusive mode all
// the same (CAP_SYS_ADMIN). While this lives, the thread opens devices as
// any other user's would; the capability comes back when it goes.
class AsAnOrdinaryUser {
 public:
  AsAnOrdinaryUser() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~AsAnOrdinaryUser() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }
  AsAnOrdinaryUser(const AsAnOrdinaryUser&) = delete;
  AsAnOrdinaryUser& operator=(const AsAnOrdinaryUser&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

}  // namespace bt::test
