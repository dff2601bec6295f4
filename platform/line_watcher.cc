#include "platform/line_watcher.h"

#include <cstring>
#include <string>

namespace bt {
namespace {

Status failure(int error) {
  std::string text = "制御線を読めません";
  if (error != 0) text += std::string(" (") + std::strerror(error) + ")";
  return Status::error(ErrorCode::kIo, text);
}

}  // namespace

Result<bool> LineWatcher::start() {
  use_counters_ = use_levels_ = false;
  LineReading<LineCounters> c = source_.counters();
  if (c.probe == Probe::kFailed) return failure(c.error);
  LineReading<LineLevels> l = source_.levels();
  if (l.probe == Probe::kFailed) return failure(l.error);

  use_counters_ = c.probe == Probe::kOk;
  use_levels_ = l.probe == Probe::kOk;
  counters_ = c.value;
  levels_ = l.value;
  return use_counters_ || use_levels_;
}

Result<LineChanges> LineWatcher::look() {
  LineChanges changes;
  if (use_counters_) {
    LineReading<LineCounters> c = source_.counters();
    if (c.probe != Probe::kOk) return failure(c.error);
    // Any difference, so a counter that wrapped around counts too.
    const LineCounters& now = c.value;
    changes.cts |= now.cts != counters_.cts;
    changes.dsr |= now.dsr != counters_.dsr;
    changes.brk = now.brk != counters_.brk;
    changes.frame = now.frame != counters_.frame;
    changes.overrun = now.overrun != counters_.overrun;
    changes.parity = now.parity != counters_.parity;
    changes.buf_overrun = now.buf_overrun != counters_.buf_overrun;
    counters_ = now;
  }
  if (use_levels_) {
    LineReading<LineLevels> l = source_.levels();
    if (l.probe != Probe::kOk) return failure(l.error);
    changes.cts |= l.value.cts != levels_.cts;
    changes.dsr |= l.value.dsr != levels_.dsr;
    levels_ = l.value;
  }
  return changes;
}

}  // namespace bt
