#include "posix/modem_line_poll.h"

#include <chrono>

namespace bt {

ModemLinePoll::ModemLinePoll(ModemLineSource& source, int interval_ms, ModemLineLevels start,
                             ModemLineWait::Reporter report)
    : source_(source), interval_ms_(interval_ms), report_(std::move(report)) {
  thread_ = std::thread([this, start] { run(start); });
}

ModemLinePoll::~ModemLinePoll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ModemLinePoll::run(ModemLineLevels last) {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(interval_ms_);
  auto next = Clock::now();
  for (;;) {
    next += interval;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    const ModemLineReading<ModemLineLevels> now = source_.levels();
    if (now.probe != Probe::kOk) {  // they were read at the open: the device went away
      report_({ModemLineWaitReport::kFailed, now.error});
      return;
    }
    if (!(now.value == last)) {
      report_({ModemLineWaitReport::kChanged, 0, last});
      last = now.value;
    }
    // After a long stall (a loaded machine) the looks start afresh rather
    // than come in a burst to catch up.
    if (Clock::now() > next + interval) next = Clock::now();
  }
}

}  // namespace bt
