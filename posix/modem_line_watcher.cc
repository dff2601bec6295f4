#include "posix/modem_line_watcher.h"

#include <algorithm>
#include <string>

#include "core/error_text.h"

namespace bt {
namespace {

// At the open the lines could not be read at all.
Status failure(int error) {
  std::string text = "制御線を読めません";
  if (error != 0) text += error_in_brackets(error);
  return Status::error(ErrorCode::kIo, text);
}

// During a reception a failed look means the device went away (an unplugged
// adapter's driver fails the look before the terminal is hung up): the
// reason alone, as a failed wait tells it, so the loss reads the same
// whichever part noticed first.
Status lost(int error) {
  return Status::error(ErrorCode::kIo, error != 0 ? error_text(error) : "制御線を読めません");
}

}  // namespace

Result<bool> ModemLineWatcher::start() {
  use_counters_ = use_levels_ = false;
  ModemLineReading<ModemLineCounters> c = source_.counters();
  if (c.probe == Probe::kFailed) return failure(c.error);
  ModemLineReading<ModemLineLevels> l = source_.levels();
  if (l.probe == Probe::kFailed) return failure(l.error);

  use_counters_ = c.probe == Probe::kOk;
  use_levels_ = l.probe == Probe::kOk;
  counters_ = c.value;
  levels_ = l.value;
  settling_ = use_counters_ && use_levels_;
  return use_counters_ || use_levels_;
}

Result<ModemLineChanges> ModemLineWatcher::look(const DriverWord& word) {
  ModemLineReading<ModemLineCounters> c;
  ModemLineReading<ModemLineLevels> l;
  if (use_counters_) {
    c = source_.counters();
    if (c.probe != Probe::kOk) return lost(lost_error_ = c.error);
  }
  if (use_levels_) {
    l = source_.levels();
    if (l.probe != Probe::kOk) return lost(lost_error_ = l.error);
  }

  ModemLineChanges changes;
  if (use_counters_) {
    const ModemLineCounters& now = c.value;
    if (settling_ && (now.cts != counters_.cts || now.dsr != counters_.dsr)) {
      // The driver's first report counts a line that is up, and stays up,
      // once. Taking one edge off never hides a change: one that keeps the
      // level takes two edges, and one that does not shows in the level.
      settling_ = false;
      if (now.cts != counters_.cts && levels_.cts && l.value.cts) counters_.cts += 1;
      if (now.dsr != counters_.dsr && levels_.dsr && l.value.dsr) counters_.dsr += 1;
    }
    // Any difference, so a counter that wrapped around counts too; the
    // errors by how far they moved, which unsigned subtraction gives across
    // the wrap as well.
    changes.cts = now.cts != counters_.cts;
    changes.dsr = now.dsr != counters_.dsr;
    changes.brk = now.brk - counters_.brk;
    changes.frame = now.frame - counters_.frame;
    changes.overrun = now.overrun - counters_.overrun;
    changes.parity = now.parity - counters_.parity;
    changes.buf_overrun = now.buf_overrun - counters_.buf_overrun;
    counters_ = now;
  }
  if (word.told && !use_counters_ && l.value == levels_) {
    // pl2303 and ch341 count the edges for their wait only: a pulse of one
    // status report is back at its level by the look, and the word is all
    // that is left of it.
    changes.either = word.before.empty() || std::find(word.before.begin(), word.before.end(),
                                                      l.value) != word.before.end();
  }
  if (use_levels_) {
    changes.cts |= l.value.cts != levels_.cts;
    changes.dsr |= l.value.dsr != levels_.dsr;
    levels_ = l.value;
  }
  return changes;
}

}  // namespace bt
