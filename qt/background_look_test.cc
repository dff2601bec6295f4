#include "qt/background_look.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tests/support/event_loop_wait.h"

namespace bt {
namespace {

using namespace std::chrono_literals;
using test::run_events_for;
using test::run_events_until;

// A look that waits until the test lets it go, or until it is asked to stop;
// it tells what it met in state that outlives the test's own.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> saw_stop{false};
  std::promise<void> ended;
  std::future<void> end = ended.get_future();

  // The look: 7 once let go.
  static BackgroundLook<int>::Look look(const std::shared_ptr<Gate>& gate) {
    return [gate](std::stop_token stop) {
      while (gate->opened.wait_for(1ms) != std::future_status::ready) {
        if (stop.stop_requested()) gate->saw_stop = true;
      }
      gate->ended.set_value();
      return 7;
    };
  }
};

TEST(BackgroundLook, TheResultComesOnTheAskingThreadFromItsEventLoop) {
  std::thread::id looked_on;
  std::thread::id told_on;
  int told = 0;
  BackgroundLook<int> look(
      [&](std::stop_token) {
        looked_on = std::this_thread::get_id();
        return 42;
      },
      [&](int result) {
        told_on = std::this_thread::get_id();
        told = result;
      });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(told, 0) << "told before the event loop turned";
  ASSERT_TRUE(run_events_until([&] { return look.done(); }));
  EXPECT_EQ(told, 42);
  EXPECT_EQ(told_on, std::this_thread::get_id());
  EXPECT_NE(looked_on, std::this_thread::get_id());
}

// The wait goes on answering the event loop, and ends at its limit when the
// look has not, or as soon as the look has.
TEST(BackgroundLook, WaitRunsTheEventLoopUntilTheResultOrItsLimit) {
  auto gate = std::make_shared<Gate>();
  int told = 0;
  BackgroundLook<int> look(Gate::look(gate), [&](int result) { told = result; });
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);

  EXPECT_FALSE(look.wait(100ms));
  EXPECT_GT(ticks, 2) << "the event loop stood still while waiting";
  EXPECT_EQ(told, 0);

  gate->open.set_value();
  EXPECT_TRUE(look.wait(5s));
  EXPECT_EQ(told, 7);
  EXPECT_TRUE(look.done());
}

// Dropped while it looks: the look is asked to stop and ends by itself, and
// nothing of the dropped one is told or touched (the address sanitizer
// build would see it).
TEST(BackgroundLook, ADroppedLookIsAskedToStopAndNeverTells) {
  auto gate = std::make_shared<Gate>();
  bool told = false;
  auto look = std::make_unique<BackgroundLook<int>>(Gate::look(gate), [&](int) { told = true; });
  run_events_for(20);
  look.reset();
  ASSERT_TRUE(run_events_until([&] { return gate->saw_stop.load(); }));
  gate->open.set_value();
  ASSERT_EQ(gate->end.wait_for(5s), std::future_status::ready);
  run_events_for(50);
  EXPECT_FALSE(told);
}

// Whoever is told may drop the look at once, and wait() ends when something
// that runs during it drops it.
TEST(BackgroundLook, ItMayBeDroppedByWhatItTellsOrDuringItsWait) {
  std::unique_ptr<BackgroundLook<int>> look;
  int told = 0;
  look = std::make_unique<BackgroundLook<int>>([](std::stop_token) { return 3; },
                                               [&](int result) {
                                                 told = result;
                                                 look.reset();
                                               });
  EXPECT_TRUE(run_events_until([&] { return look == nullptr; }));
  EXPECT_EQ(told, 3);

  auto gate = std::make_shared<Gate>();
  look = std::make_unique<BackgroundLook<int>>(Gate::look(gate), [&](int) { told = 0; });
  QTimer::singleShot(20, [&] { look.reset(); });
  EXPECT_FALSE(look->wait(5s));
  EXPECT_EQ(look, nullptr);
  gate->open.set_value();
  ASSERT_EQ(gate->end.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(told, 3);
}

}  // namespace
}  // namespace bt
