// Modem lines and line error counters that a test sets by hand, for a
// pseudo-terminal, which has neither. The adapter reads them through a
// PlayedLineSource as it would read a real device.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

#include "posix/line_watcher.h"

namespace bt::testing {

struct PlayedLines {
  LineCounters counters;
  // The levels, where the played device reports them; a pseudo-terminal's
  // stay unsupported.
  std::optional<LineLevels> levels;
  bool reports_cts = true;            // false: CTS is a fixed value (cdc_acm)
  bool fail = false;                  // the device went away: every reading fails
  std::function<void()> before_look;  // runs once, inside the adapter's next look
  int level_reads = 0;                // levels() asked of the device
};

// Reads `lines`, which the test owns and which must outlive the source.
class PlayedLineSource : public LineSource {
 public:
  explicit PlayedLineSource(PlayedLines& lines) : lines_(lines) {}
  LineReading<LineCounters> counters() override {
    if (lines_.before_look) std::exchange(lines_.before_look, nullptr)();
    if (lines_.fail) return {Probe::kFailed, {}, EIO};
    return {Probe::kOk, lines_.counters, 0};
  }
  LineReading<LineLevels> levels() override {
    if (!lines_.levels) return {Probe::kUnsupported, {}, ENOTTY};
    ++lines_.level_reads;
    if (lines_.fail) return {Probe::kFailed, {}, EIO};
    return {Probe::kOk, *lines_.levels, 0};
  }
  bool reports_cts() const override { return lines_.reports_cts; }

 private:
  PlayedLines& lines_;
};

}  // namespace bt::testing
