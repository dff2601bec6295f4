#include "posix/modem_line_watcher.h"

#include "core/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace bt {
namespace {

// Hands out scripted readings, one per call; the last one repeats.
class ScriptedLines : public ModemLineSource {
 public:
  std::deque<ModemLineReading<ModemLineCounters>> counter_script;
  std::deque<ModemLineReading<ModemLineLevels>> level_script;

  ModemLineReading<ModemLineCounters> counters() override { return next(counter_script); }
  ModemLineReading<ModemLineLevels> levels() override { return next(level_script); }

 private:
  template <typename T>
  static ModemLineReading<T> next(std::deque<ModemLineReading<T>>& script) {
    ModemLineReading<T> r = script.front();
    if (script.size() > 1) script.pop_front();
    return r;
  }
};

ModemLineReading<ModemLineCounters> counts(std::uint32_t cts, std::uint32_t dsr) {
  return {Probe::kOk, {cts, dsr}, 0};
}
ModemLineReading<ModemLineLevels> levels(bool cts, bool dsr) { return {Probe::kOk, {cts, dsr}, 0}; }
template <typename T>
ModemLineReading<T> unsupported() {
  return {Probe::kUnsupported, {}, ENOTTY};
}

struct Seen {
  bool cts, dsr;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Starts the watcher, then looks once per remaining script step.
std::vector<Seen> watch(ScriptedLines& lines, int looks) {
  ModemLineWatcher watcher(lines);
  Result<bool> started = watcher.start();
  EXPECT_TRUE(started.is_ok() && started.value());
  std::vector<Seen> seen;
  for (int i = 0; i < looks; ++i) {
    Result<ModemLineChanges> c = watcher.look();
    EXPECT_TRUE(c.is_ok());
    if (c.is_ok()) seen.push_back({c.value().cts, c.value().dsr});
  }
  return seen;
}

TEST(ModemLineWatcher, CountersCatchAPulseBetweenTwoLooks) {
  // The handheld drops CTS and raises it again before the next look: the
  // level reads the same both times, the counter moved by two.
  ScriptedLines lines;
  lines.counter_script = {counts(10, 4), counts(10, 4), counts(12, 4), counts(12, 5)};
  lines.level_script = {levels(true, true)};
  EXPECT_EQ(watch(lines, 3), (std::vector<Seen>{{false, false}, {true, false}, {false, true}}));
}

TEST(ModemLineWatcher, LevelsAloneMissAPulseBetweenTwoLooks) {
  // Where the driver keeps no counters only a level that stays changed until
  // the next look is seen: the pulse of the first step is lost, by design.
  ScriptedLines lines;
  lines.counter_script = {unsupported<ModemLineCounters>()};
  lines.level_script = {levels(true, false), levels(true, false), levels(false, false),
                        levels(false, true)};
  EXPECT_EQ(watch(lines, 3), (std::vector<Seen>{{false, false}, {true, false}, {false, true}}));
}

TEST(ModemLineWatcher, LevelsCatchAChangeTheCountersDoNotCount) {
  // Some USB adapters answer TIOCGICOUNT but never count modem lines.
  ScriptedLines lines;
  lines.counter_script = {counts(0, 0)};
  lines.level_script = {levels(false, false), levels(true, false)};
  EXPECT_EQ(watch(lines, 1), (std::vector<Seen>{{true, false}}));
}

TEST(ModemLineWatcher, TheDriversFirstReportAfterTheOpenIsTheBaseline) {
  // ftdi_sio counts raised lines once when the adapter's first status comes
  // in. Levels read at the open, and still so: that report changes nothing.
  // However late the first move comes, it hides no change.
  const struct {
    const char* name;
    std::vector<ModemLineReading<ModemLineCounters>> counts;  // the open, then each look
    std::vector<ModemLineReading<ModemLineLevels>> levels;
    std::vector<Seen> seen;
  } cases[] = {
      {"first report, then the end of the transfer",
       {counts(0, 0), counts(1, 1), counts(2, 1)},
       {levels(true, true), levels(true, true), levels(false, true)},
       {{false, false}, {true, false}}},
      {"only the first report is taken: a pulse after it counts",
       {counts(0, 0), counts(1, 1), counts(3, 1)},
       {levels(true, true)},
       {{false, false}, {true, false}}},
      {"the first report and a pulse in one look",
       {counts(0, 0), counts(3, 1)},
       {levels(true, true)},
       {{true, false}}},
      {"a line that is down was not counted by the report",
       {counts(0, 0), counts(1, 2)},
       {levels(false, true)},
       {{true, true}}},
      {"a level that differs is a change even then",
       {counts(0, 0), counts(1, 1)},
       {levels(true, true), levels(false, true)},
       {{true, false}}},
      {"no report came: the first move, a pulse long after, still counts",
       {counts(0, 0), counts(0, 0), counts(0, 0), counts(2, 0)},
       {levels(true, true)},
       {{false, false}, {false, false}, {true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLines lines;
    lines.counter_script.assign(c.counts.begin(), c.counts.end());
    lines.level_script.assign(c.levels.begin(), c.levels.end());
    ModemLineWatcher watcher(lines);
    ASSERT_TRUE(watcher.start().is_ok());
    std::vector<Seen> seen;
    for (std::size_t i = 0; i < c.seen.size(); ++i) {
      Result<ModemLineChanges> look = watcher.look();
      ASSERT_TRUE(look.is_ok());
      seen.push_back({look.value().cts, look.value().dsr});
    }
    EXPECT_EQ(seen, c.seen);
  }
}

struct Changes {
  bool cts, dsr, either;
  friend bool operator==(const Changes&, const Changes&) = default;
};

TEST(ModemLineWatcher, TheDriversWordIsAnEdgeWhereItKeepsNoCounters) {
  // pl2303 and ch341: no TIOCGICOUNT, levels that the driver keeps, and a
  // wait that returns on an edge. A pulse of one status report is back at
  // its level by the look; the wait's word, with the levels read before the
  // wait began, is all that shows it. The lines are up at the open.
  struct Look {
    std::vector<ModemLineLevels> told_before;  // the words since the last look
    ModemLineReading<ModemLineLevels> levels;
  };
  const ModemLineLevels up{true, true};
  const ModemLineLevels cts_down{false, true};
  const struct {
    const char* name;
    ModemLineReading<ModemLineCounters> counters;
    std::vector<Look> looks;
    std::vector<Changes> seen;
  } cases[] = {
      {"a pulse at once after the open: the word, the levels as before",
       unsupported<ModemLineCounters>(),
       {{{up}, levels(true, true)}, {{}, levels(true, true)}},
       {{false, false, true}, {false, false, false}}},
      {"a pulse whose two edges each woke a wait",
       unsupported<ModemLineCounters>(),
       {{{up, cts_down}, levels(true, true)}},
       {{false, false, true}}},
      {"a drop that stays is named by its level",
       unsupported<ModemLineCounters>(),
       {{{up}, levels(true, false)}},
       {{false, true, false}}},
      {"a word that comes after the look that saw its change is no pulse",
       unsupported<ModemLineCounters>(),
       {{{}, levels(false, true)}, {{up}, levels(false, true)}},
       {{true, false, false}, {false, false, false}}},
      {"a late word and then a pulse, in one look",
       unsupported<ModemLineCounters>(),
       {{{}, levels(false, true)}, {{up, cts_down}, levels(false, true)}},
       {{true, false, false}, {false, false, true}}},
      {"where the driver counts, the counts decide",
       counts(5, 5),
       {{{up}, levels(true, true)}},
       {{false, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLines lines;
    lines.counter_script = {c.counters};
    lines.level_script = {levels(true, true)};  // the open
    for (const Look& look : c.looks) lines.level_script.push_back(look.levels);
    ModemLineWatcher watcher(lines);
    ASSERT_TRUE(watcher.start().is_ok());
    std::vector<Changes> seen;
    for (const Look& look : c.looks) {
      DriverWord word;
      for (const ModemLineLevels& before : look.told_before) word.add(before);
      Result<ModemLineChanges> got = watcher.look(word);
      ASSERT_TRUE(got.is_ok());
      seen.push_back({got.value().cts, got.value().dsr, got.value().either});
    }
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(ModemLineWatcher, CountersThatWrapAroundStillCount) {
  ScriptedLines lines;
  lines.counter_script = {counts(0xffffffffu, 7), counts(1, 7)};
  lines.level_script = {unsupported<ModemLineLevels>()};
  EXPECT_EQ(watch(lines, 1), (std::vector<Seen>{{true, false}}));
}

TEST(ModemLineWatcher, EachErrorCountIsSeenByHowFarItMoved) {
  const struct {
    const char* name;
    std::uint32_t ModemLineCounters::*count;
    std::uint32_t ModemLineChanges::*seen;
  } kinds[] = {
      {"break", &ModemLineCounters::brk, &ModemLineChanges::brk},
      {"framing", &ModemLineCounters::frame, &ModemLineChanges::frame},
      {"overrun", &ModemLineCounters::overrun, &ModemLineChanges::overrun},
      {"parity", &ModemLineCounters::parity, &ModemLineChanges::parity},
      {"receive buffer overflow", &ModemLineCounters::buf_overrun, &ModemLineChanges::buf_overrun},
  };
  for (const auto& moved : kinds) {
    SCOPED_TRACE(moved.name);
    ModemLineCounters before;
    before.*moved.count = 0xfffffffeu;
    ModemLineCounters after = before;
    after.*moved.count += 3;  // three errors, wrapping around on the way
    ScriptedLines lines;
    lines.counter_script = {{Probe::kOk, before, 0},
                            {Probe::kOk, before, 0},
                            {Probe::kOk, after, 0},
                            {Probe::kOk, after, 0}};
    lines.level_script = {levels(true, true)};
    ModemLineWatcher watcher(lines);
    ASSERT_TRUE(watcher.start().is_ok());
    for (int look = 0; look < 3; ++look) {
      SCOPED_TRACE(look);
      Result<ModemLineChanges> c = watcher.look();
      ASSERT_TRUE(c.is_ok());
      for (const auto& kind : kinds)
        EXPECT_EQ(c.value().*kind.seen, look == 1 && kind.count == moved.count ? 3u : 0u)
            << kind.name;
      EXPECT_FALSE(c.value().lines());
    }
  }
}

TEST(ModemLineWatcher, ADeviceWithoutEitherReadingHasNothingToWatch) {
  ScriptedLines lines;
  lines.counter_script = {{Probe::kUnsupported, {}, EINVAL}};
  lines.level_script = {unsupported<ModemLineLevels>()};
  ModemLineWatcher watcher(lines);
  Result<bool> started = watcher.start();
  ASSERT_TRUE(started.is_ok());
  EXPECT_FALSE(started.value());
}

TEST(ModemLineWatcher, AFailingDeviceIsReportedAtStartAndLater) {
  ScriptedLines at_start;
  at_start.counter_script = {{Probe::kFailed, {}, EIO}};
  at_start.level_script = {levels(false, false)};
  Result<bool> started = ModemLineWatcher(at_start).start();
  ASSERT_FALSE(started.is_ok());
  EXPECT_NE(started.status().message().find("入出力エラーが発生しました"), std::string::npos);

  // A reading that worked at the start and then stops working is a failure,
  // whatever errno it comes with: the device went away. Its reason is the
  // errno's alone, as a failed wait gives it, so an unplugged adapter reads
  // the same whichever of the two noticed first.
  for (Probe later : {Probe::kFailed, Probe::kUnsupported}) {
    ScriptedLines lines;
    lines.counter_script = {counts(0, 0), {later, {}, ENODEV}};
    lines.level_script = {levels(false, false)};
    ModemLineWatcher watcher(lines);
    ASSERT_TRUE(watcher.start().is_ok());
    Result<ModemLineChanges> seen = watcher.look();
    ASSERT_FALSE(seen.is_ok());
    EXPECT_EQ(seen.status().message(), error_text(ENODEV));
  }
}

}  // namespace
}  // namespace bt
