// Modem lines and line error counters that a test sets by hand, for a
// pseudo-terminal, which has neither. The adapter reads them through a
// PlayedLineSource as it would read a real device.
#pragma once

#include <cerrno>
#include <functional>
#include <utility>

#include "platform/line_watcher.h"

namespace bt::testing {

struct PlayedLines {
  LineCounters counters;
  bool fail = false;                  // the device went away: every reading fails
  std::function<void()> before_look;  // runs once, inside the adapter's next look
};

// Reads `lines`, which the test owns and which must outlive the source.
// Counters only: a pseudo-terminal's levels stay unsupported.
class PlayedLineSource : public LineSource {
 public:
  explicit PlayedLineSource(PlayedLines& lines) : lines_(lines) {}
  LineReading<LineCounters> counters() override {
    if (lines_.before_look) std::exchange(lines_.before_look, nullptr)();
    if (lines_.fail) return {Probe::kFailed, {}, EIO};
    return {Probe::kOk, lines_.counters, 0};
  }
  LineReading<LineLevels> levels() override { return {Probe::kUnsupported, {}, ENOTTY}; }

 private:
  PlayedLines& lines_;
};

}  // namespace bt::testing
