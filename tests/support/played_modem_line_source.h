// Modem lines and line error counters that a test sets by hand, for a
// pseudo-terminal, which has neither. The adapter reads them through a
// PlayedModemLineSource as it would read a real device.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

#include "posix/modem_line_watcher.h"

namespace bt::test {

struct PlayedLines {
  ModemLineCounters counters;
  // The levels, where the played device reports them; a pseudo-terminal's
  // stay unsupported.
  std::optional<ModemLineLevels> levels;
  bool reports_cts = true;            // false: CTS is a fixed value (cdc_acm)
  bool fail = false;                  // the device went away: every reading fails
  std::function<void()> before_look;  // runs once, inside the adapter's next look
  int level_reads = 0;                // levels() asked of the device
};

// Reads `lines`, which the test owns and which must outlive the source.
class PlayedModemLineSource : public ModemLineSource {
 public:
  explicit PlayedModemLineSource(PlayedLines& lines) : lines_(lines) {}
  ModemLineReading<ModemLineCounters> counters() override {
    if (lines_.before_look) std::exchange(lines_.before_look, nullptr)();
    if (lines_.fail) return {Probe::kFailed, {}, EIO};
    return {Probe::kOk, lines_.counters, 0};
  }
  ModemLineReading<ModemLineLevels> levels() override {
    if (!lines_.levels) return {Probe::kUnsupported, {}, ENOTTY};
    ++lines_.level_reads;
    if (lines_.fail) return {Probe::kFailed, {}, EIO};
    return {Probe::kOk, *lines_.levels, 0};
  }
  bool reports_cts() const override { return lines_.reports_cts; }

 private:
  PlayedLines& lines_;
};

}  // namespace bt::test
