// Processes whose IDs the tests of lock files write into them: one that lives
// until the object is dropped, one that has ended and been collected, and a
// zombie (ended, its status not yet collected).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bt::test {

struct LockHolders {
  pid_t live = 0;
  pid_t dead = 0;
  pid_t zombie = 0;

  LockHolders() {
    live = ::fork();
    if (live == 0) {
      ::pause();
      ::_exit(0);
    }
    dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    // Until it has ended, but without collecting it.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);
  }
  ~LockHolders() {
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    ::waitpid(zombie, nullptr, 0);
  }
  LockHolders(const LockHolders&) = delete;
  LockHolders& operator=(const LockHolders&) = delete;

  bool ok() const { return live > 0 && dead > 0 && zombie > 0; }
};

}  // namespace bt::test
