#include "posix/modem_line_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "posix/tty_modem_line_source.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wait_words.h"

namespace bt {
namespace {

using namespace std::chrono_literals;

// A device whose wait answers from a script and then blocks in a real system
// call, a read from an empty pipe, that only a signal ends: the way
// TIOCMIWAIT blocks. A read is restarted after a handler installed with
// SA_RESTART, so it also proves that the wake-up handler is not.
class ScriptedWait : public ModemLineSource {
 public:
  ScriptedWait() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) std::abort();
  }
  ~ScriptedWait() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  // What the waits return, one after the other, before they block; and the
  // CTS counts that the readings give, one per reading, the last repeating.
  void script(std::deque<int> results, std::deque<std::uint32_t> counts = {0}) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_ = std::move(results);
    counts_ = std::move(counts);
  }
  int waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }
  int blocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_;
  }

  ModemLineReading<ModemLineCounters> counters() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t cts = counts_.front();
    if (counts_.size() > 1) counts_.pop_front();
    return {Probe::kOk, {cts, 0}, 0};
  }
  ModemLineReading<ModemLineLevels> levels() override { return {Probe::kUnsupported, {}, ENOTTY}; }
  bool offers_wait() const override { return true; }
  int wait_for_change() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++waits_;
      if (!results_.empty()) {
        const int result = results_.front();
        results_.pop_front();
        return result;
      }
      ++blocked_;
    }
    char byte;
    return ::read(pipe_[0], &byte, 1) < 0 ? errno : EIO;
  }

 private:
  int pipe_[2];
  std::mutex mutex_;
  std::deque<int> results_;
  std::deque<std::uint32_t> counts_{0};
  int waits_ = 0;
  int blocked_ = 0;
};

using Reports = test::WaitWords;

template <typename Done>
bool eventually(Done done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;)
    if (done())
      return true;
    else
      std::this_thread::sleep_for(1ms);
  return done();
}

// Ends `wait` on another thread; a wait that cannot be woken would hang the
// test, so after a long grace the process ends with the failure.
void end_without_blocking(std::unique_ptr<ModemLineWait> wait) {
  auto ended = std::async(std::launch::async, [&] { wait.reset(); });
  if (ended.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "ending the wait blocked";
    std::_Exit(1);
  }
}

const ModemLineWaitWord kLook{ModemLineWaitReport::kLook};

TEST(ModemLineWait, EndingNeverBlocksWhereverTheThreadIs) {
  // At once: the signal may come before the thread enters the wait, and is
  // then spent on nothing; many rounds make that happen.
  for (bool wait_until_blocked : {false, true}) {
    SCOPED_TRACE(wait_until_blocked);
    for (int round = 0; round < (wait_until_blocked ? 20 : 300); ++round) {
      ScriptedWait device;
      Reports reports;
      auto wait = std::make_unique<ModemLineWait>(device, reports.reporter());
      if (wait_until_blocked) {
        ASSERT_TRUE(eventually([&] { return device.blocked() == 1; }));
      }
      end_without_blocking(std::move(wait));
      if (wait_until_blocked) {
        EXPECT_EQ(device.waits(), 1) << "an interrupted wait was entered again";
      }
    }
  }
}

TEST(ModemLineWait, ReportsEveryChangeAndTheEdgesBetweenTwoWaits) {
  ScriptedWait device;
  // A stray signal (EINTR) is no change. A wait that returns reports the
  // driver's word. A count that moved after that, before the next wait began
  // (the fifth reading, the first after the report), reports a look at once.
  device.script({EINTR, 0}, {0, 0, 0, 1, 2});
  Reports reports;
  auto wait = std::make_unique<ModemLineWait>(device, reports.reporter());
  ASSERT_TRUE(eventually([&] { return device.blocked() == 1; }));
  EXPECT_EQ(reports.get(),
            (std::vector<ModemLineWaitWord>{kLook, {ModemLineWaitReport::kChanged}, kLook}));
  EXPECT_EQ(device.waits(), 3);
  end_without_blocking(std::move(wait));
}

TEST(ModemLineWait, AnEndOfTheWaitIsReportedOnceAndTheThreadEnds) {
  const struct {
    int error;
    ModemLineWaitReport report;
  } cases[] = {
      {ENOTTY, ModemLineWaitReport::kUnsupported},
      {EINVAL, ModemLineWaitReport::kUnsupported},
      {EIO, ModemLineWaitReport::kFailed},  // the adapter was unplugged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScriptedWait device;
    device.script({c.error});
    Reports reports;
    auto wait = std::make_unique<ModemLineWait>(device, reports.reporter());
    ASSERT_TRUE(eventually([&] { return reports.get().size() == 2; }));
    end_without_blocking(std::move(wait));
    EXPECT_EQ(reports.get(), (std::vector<ModemLineWaitWord>{kLook, {c.report, c.error}}));
    EXPECT_EQ(device.waits(), 1);
  }
}

// A driver without edge counts: pl2303 and ch341 with their wait, cp210x
// without. The levels come from a script, one per reading, the last
// repeating; the waits return at once, as scripted, then block until the
// test says.
class CountlessDevice : public ModemLineSource {
 public:
  CountlessDevice(std::deque<ModemLineReading<ModemLineLevels>> levels, std::deque<int> waits)
      : levels_(std::move(levels)), waits_(std::move(waits)) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) std::abort();
  }
  ~CountlessDevice() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  ModemLineReading<ModemLineCounters> counters() override {
    return {Probe::kUnsupported, {}, ENOTTY};
  }
  ModemLineReading<ModemLineLevels> levels() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++level_reads_;
    ModemLineReading<ModemLineLevels> r = levels_.front();
    if (levels_.size() > 1) levels_.pop_front();
    return r;
  }
  bool offers_wait() const override { return true; }
  bool levels_cost_a_transfer() const override { return true; }
  int wait_for_change() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!waits_.empty()) {
        const int result = waits_.front();
        waits_.pop_front();
        return result;
      }
    }
    char byte;  // blocks until the wake-up signal, as TIOCMIWAIT does
    return ::read(pipe_[0], &byte, 1) < 0 ? errno : EIO;
  }
  int level_reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_reads_;
  }

 private:
  std::mutex mutex_;
  std::deque<ModemLineReading<ModemLineLevels>> levels_;
  std::deque<int> waits_;
  int level_reads_ = 0;
  int pipe_[2];
};

ModemLineReading<ModemLineLevels> at(bool cts, bool dsr) { return {Probe::kOk, {cts, dsr}, 0}; }

TEST(ModemLineWait, EachWordCarriesTheLevelsFromBeforeItsWaitWhereNoCountsAre) {
  // Two waits return: the first with both lines up before it, the second
  // with CTS down. A pulse and a change look the same in the word; the
  // levels before it tell them apart later (ModemLineWatcher::look()).
  CountlessDevice device({at(true, true), at(false, true)}, {0, 0});
  Reports reports;
  auto wait = std::make_unique<ModemLineWait>(device, reports.reporter());
  ASSERT_TRUE(eventually([&] { return reports.get().size() == 3; }));
  end_without_blocking(std::move(wait));
  EXPECT_EQ(reports.get(), (std::vector<ModemLineWaitWord>{
                               kLook,
                               {ModemLineWaitReport::kChanged, 0, ModemLineLevels{true, true}},
                               {ModemLineWaitReport::kChanged, 0, ModemLineLevels{false, true}}}));
}

TEST(ModemLineWait, TheWaitIsInPlaceOnceItIsMade) {
  // The thread's way to its first wait is slow here (a loaded machine): the
  // owner must not take the port for watched before it is there, or a pulse
  // sent at once reaches no wait.
  class SlowToWait : public CountlessDevice {
   public:
    SlowToWait() : CountlessDevice({at(true, true)}, {}) {}
    ModemLineReading<ModemLineLevels> levels() override {
      std::this_thread::sleep_for(50ms);
      return CountlessDevice::levels();
    }
  };
  SlowToWait device;
  Reports reports;
  auto wait = std::make_unique<ModemLineWait>(device, reports.reporter());
  EXPECT_EQ(device.level_reads(), 1) << "made before the levels before the wait were read";
  end_without_blocking(std::move(wait));
}

TEST(ModemLineWait, APseudoTerminalHasNoSuchWait) {
  Result<std::unique_ptr<test::PtyPair>> pty = test::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  const int fd = ::open(pty.value()->slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    TtyModemLineSource lines(fd);
    EXPECT_FALSE(lines.levels_cost_a_transfer());
    Reports reports;
    auto wait = std::make_unique<ModemLineWait>(lines, reports.reporter());
    ASSERT_TRUE(eventually([&] { return reports.get().size() == 2; }));
    end_without_blocking(std::move(wait));
    EXPECT_EQ(reports.get(),
              (std::vector<ModemLineWaitWord>{kLook, {ModemLineWaitReport::kUnsupported, ENOTTY}}));
  }
  ::close(fd);
}

}  // namespace
}  // namespace bt
