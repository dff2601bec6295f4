#include "posix/modem_line_poll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "tests/support/wait_words.h"

namespace bt {
namespace {

using namespace std::chrono_literals;

// Levels from a script, one per reading, the last repeating.
class ScriptedLevels : public ModemLineSource {
 public:
  explicit ScriptedLevels(std::deque<ModemLineReading<ModemLineLevels>> script)
      : script_(std::move(script)) {}
  ModemLineReading<ModemLineCounters> counters() override {
    return {Probe::kUnsupported, {}, ENOTTY};
  }
  ModemLineReading<ModemLineLevels> levels() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    ModemLineReading<ModemLineLevels> r = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return r;
  }
  int reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::deque<ModemLineReading<ModemLineLevels>> script_;
  int reads_ = 0;
};

using Words = test::WaitWords;

ModemLineReading<ModemLineLevels> at(bool cts, bool dsr) { return {Probe::kOk, {cts, dsr}, 0}; }

bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;)
    if (done())
      return true;
    else
      std::this_thread::sleep_for(1ms);
  return done();
}

TEST(ModemLinePoll, TellsEachChangeWithTheLevelsBeforeItThenTheDevicesEnd) {
  // CTS drops for one look and comes back (a pulse the owner's look may
  // miss: the word still says what the levels were before it), then the
  // adapter goes away (cp210x's look fails with EPROTO).
  std::deque<ModemLineReading<ModemLineLevels>> script = {at(true, true), at(false, true),
                                                          at(true, true)};
  for (int i = 0; i < 16; ++i) script.push_back(at(true, true));
  script.push_back({Probe::kFailed, {}, EPROTO});
  ScriptedLevels device(script);
  Words words;
  const int interval_ms = 10;
  const auto started = std::chrono::steady_clock::now();
  auto poll = std::make_unique<ModemLinePoll>(device, interval_ms, ModemLineLevels{true, true},
                                              words.reporter());
  ASSERT_TRUE(eventually([&] { return words.get().size() == 3; }));
  const auto took = std::chrono::steady_clock::now() - started;
  poll.reset();
  EXPECT_EQ(words.get(), (std::vector<ModemLineWaitWord>{
                             {ModemLineWaitReport::kChanged, 0, ModemLineLevels{true, true}},
                             {ModemLineWaitReport::kChanged, 0, ModemLineLevels{false, true}},
                             {ModemLineWaitReport::kFailed, EPROTO},
                         }));
  // Twenty looks, never faster than the pace: each may be a transfer on USB.
  EXPECT_EQ(device.reads(), 20);
  EXPECT_GE(took, std::chrono::milliseconds(20 * interval_ms));
}

TEST(ModemLinePoll, EndsAtOnceBetweenTwoLooks) {
  ScriptedLevels device({at(true, true)});
  Words words;
  for (int round = 0; round < 50; ++round) {
    // An hour between looks: ending must not wait for the next one.
    ModemLinePoll poll(device, 3600 * 1000, ModemLineLevels{true, true}, words.reporter());
  }
  EXPECT_EQ(device.reads(), 0);
  EXPECT_TRUE(words.get().empty());
}

}  // namespace
}  // namespace bt
