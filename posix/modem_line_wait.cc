#include "posix/modem_line_wait.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace bt {
namespace {

void ignore_wake(int) {}

void install_wake_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = ignore_wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait must return EINTR
    ::sigaction(ModemLineWait::wake_signal(), &action, nullptr);
  });
}

}  // namespace

// A real-time signal that neither Qt nor glibc's threads use.
int ModemLineWait::wake_signal() { return SIGRTMIN + 5; }

ModemLineWait::ModemLineWait(ModemLineSource& source, Reporter report)
    : source_(source), report_(std::move(report)) {
  install_wake_handler();
  thread_ = std::thread([this] { run(); });
  // Until the thread waits, an edge and its way back (a pulse) reach no
  // wait: on a loaded machine a new thread may start tens of milliseconds
  // late, and a handheld that sends at once would have its pulse lost. The
  // port counts as open only once the wait is in place; a thread that never
  // gets there (it cannot be stopped from here either) is given a second.
  std::unique_lock<std::mutex> lock(mutex_);
  ended_signal_.wait_for(lock, std::chrono::seconds(1), [this] { return waiting_ || ended_; });
}

ModemLineWait::~ModemLineWait() {
  stopping_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ended_) {
    ::pthread_kill(thread_.native_handle(), wake_signal());
    ended_signal_.wait_for(lock, std::chrono::milliseconds(1));
  }
  lock.unlock();
  thread_.join();
}

// TIOCMIWAIT only sees edges after it began; the counts tell of those in the
// short gap between one return and the next wait.
bool ModemLineWait::lines_moved(ModemLineCounters& seen) {
  ModemLineReading<ModemLineCounters> now = source_.counters();
  if (now.probe != Probe::kOk) return false;
  const bool moved = now.value.cts != seen.cts || now.value.dsr != seen.dsr;
  seen = now.value;
  return moved;
}

void ModemLineWait::run() {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, wake_signal());
  ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);

  const ModemLineReading<ModemLineCounters> first = source_.counters();
  const bool counts = first.probe == Probe::kOk;
  ModemLineCounters seen = first.value;
  // The first report is a look, so that a change between the owner's first
  // look and the start of the wait is seen.
  std::optional<ModemLineWaitWord> due = ModemLineWaitWord(ModemLineWaitReport::kLook);
  while (!stopping_) {
    if (due || lines_moved(seen)) {
      report_(due.value_or(ModemLineWaitWord(ModemLineWaitReport::kLook)));
      due.reset();
      continue;
    }
    std::optional<ModemLineLevels> before;
    if (!counts) {
      const ModemLineReading<ModemLineLevels> now = source_.levels();
      if (now.probe == Probe::kFailed) {
        report_({ModemLineWaitReport::kFailed, now.error});
        break;
      }
      if (now.probe == Probe::kOk) before = now.value;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_ = true;
    }
    ended_signal_.notify_all();
    const int error = source_.wait_for_change();
    if (stopping_) break;
    if (error == 0) {
      due = ModemLineWaitWord(ModemLineWaitReport::kChanged, 0, before);
      lines_moved(seen);
    } else if (error == ENOTTY || error == EINVAL) {
      report_({ModemLineWaitReport::kUnsupported, error});
      break;
    } else if (error != EINTR) {
      report_({ModemLineWaitReport::kFailed, error});
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  ended_signal_.notify_all();
}

}  // namespace bt
