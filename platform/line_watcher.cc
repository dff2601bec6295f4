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
    changes.cts |= c.value.cts != counters_.cts;
    changes.dsr |= c.value.dsr != counters_.dsr;
    counters_ = c.value;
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
