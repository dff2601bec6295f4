/*
 * Compares each reading of the source with the one kept from the look before. start() has to come
 * first: it settles which readings are used and stores the baseline. look() takes only those,
 * reports the differences and makes the new values the next baseline; when a reading fails it
 * returns before storing anything, so the old baseline stays.
 */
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
  // Cleared before the first reading, so a start that fails leaves neither reading in use.
  use_counters_ = use_levels_ = false;
  LineReading<LineCounters> c = source_.counters();
  if (c.probe == Probe::kFailed) return failure(c.error);
  LineReading<LineLevels> l = source_.levels();
  if (l.probe == Probe::kFailed) return failure(l.error);

  use_counters_ = c.probe == Probe::kOk;
  use_levels_ = l.probe == Probe::kOk;
  counters_ = c.value;
  levels_ = l.value;
  settling_ = use_counters_ && use_levels_;
  return use_counters_ || use_levels_;
}

Result<LineChanges> LineWatcher::look() {
  LineReading<LineCounters> c;
  LineReading<LineLevels> l;
  if (use_counters_) {
    c = source_.counters();
    // Once start() has found the counters, kUnsupported is a failure here too, not just kFailed.
    if (c.probe != Probe::kOk) return failure(c.error);
  }
  if (use_levels_) {
    l = source_.levels();
    if (l.probe != Probe::kOk) return failure(l.error);
  }

  LineChanges changes;
  if (use_counters_) {
    const LineCounters& now = c.value;
    if (settling_ && (now.cts != counters_.cts || now.dsr != counters_.dsr)) {
      // The driver's first report: for a line whose level is still the one
      // of the baseline, the state the baseline already holds.
      settling_ = false;
      if (l.value.cts == levels_.cts) counters_.cts = now.cts;
      if (l.value.dsr == levels_.dsr) counters_.dsr = now.dsr;
    }
    // Any difference, so a counter that wrapped around counts too.
    changes.cts = now.cts != counters_.cts;
    changes.dsr = now.dsr != counters_.dsr;
    changes.brk = now.brk != counters_.brk;
    changes.frame = now.frame != counters_.frame;
    changes.overrun = now.overrun != counters_.overrun;
    changes.parity = now.parity != counters_.parity;
    changes.buf_overrun = now.buf_overrun != counters_.buf_overrun;
    counters_ = now;
  }
  if (use_levels_) {
    // Or-ed onto the counters' result, so an edge that both readings show is still one change, and
    // one that only the levels show is not lost.
    changes.cts |= l.value.cts != levels_.cts;
    changes.dsr |= l.value.dsr != levels_.dsr;
    levels_ = l.value;
  }
  return changes;
}

}  // namespace bt
