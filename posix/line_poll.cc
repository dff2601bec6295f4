#include "posix/line_poll.h"

#include <chrono>

namespace bt {

LinePoll::LinePoll(LineSource& source, int interval_ms, LineLevels start, LineWait::Reporter report)
    : source_(source), interval_ms_(interval_ms), report_(std::move(report)) {
  thread_ = std::thread([this, start] { run(start); });
}

LinePoll::~LinePoll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LinePoll::run(LineLevels last) {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(interval_ms_);
  auto next = Clock::now();
  for (;;) {
    next += interval;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    const LineReading<LineLevels> now = source_.levels();
    if (now.probe != Probe::kOk) {  // they were read at the open: the device went away
      report_({LineWaitReport::kFailed, now.error});
      return;
    }
    if (!(now.value == last)) {
      report_({LineWaitReport::kChanged, 0, last});
      last = now.value;
    }
    // After a long stall (a loaded machine) the looks start afresh rather
    // than come in a burst to catch up.
    if (Clock::now() > next + interval) next = Clock::now();
  }
}

}  // namespace bt
