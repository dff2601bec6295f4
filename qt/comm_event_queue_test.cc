#include "qt/comm_event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "serial/serial_port.h"
#include "tests/support/event_loop_wait.h"

namespace bt {
namespace {

using test::run_events_for;
using test::run_events_until;

// The queue with a handler that notes every event and the depth it ran at.
class CommEventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_.set_handler([this] {
      raised_.push_back(queue_.event());
      ++depth_;
      max_depth_ = std::max(max_depth_, depth_);
      if (on_event_) on_event_(queue_.event());
      --depth_;
    });
  }

  std::set<int> not_due_;
  CommEventQueue queue_{[this](int code) { return !not_due_.contains(code); }};
  std::vector<int> raised_;
  std::function<void(int code)> on_event_;
  int depth_ = 0;
  int max_depth_ = 0;
};

TEST_F(CommEventQueueTest, EventsComeFromTheEventLoopInTheOrderQueued) {
  queue_.enqueue(comEvCTS);
  queue_.enqueue(comEventFrame);
  queue_.enqueue(comEvDSR);
  EXPECT_TRUE(raised_.empty()) << "raised from inside enqueue()";
  EXPECT_TRUE(run_events_until([&] { return raised_.size() == 3; }));
  EXPECT_EQ(raised_, (std::vector<int>{comEvCTS, comEventFrame, comEvDSR}));
  EXPECT_EQ(queue_.event(), comEvDSR);
}

TEST_F(CommEventQueueTest, AHandlerThatYieldsIsNotEnteredAgainUntilItReturned) {
  // The first handler runs the event loop, as a reception's yield does, and
  // raises one more event from inside; both queued ones must wait for it.
  bool yielded = false;
  on_event_ = [&](int code) {
    if (code != comEvCTS) return;
    queue_.enqueue(comEvQuiet);
    run_events_for(30);
    yielded = true;
  };
  queue_.enqueue(comEvCTS);
  queue_.enqueue(comEvDSR);
  EXPECT_TRUE(run_events_until([&] { return raised_.size() == 3; }));
  EXPECT_TRUE(yielded);
  EXPECT_EQ(max_depth_, 1);
  EXPECT_EQ(raised_, (std::vector<int>{comEvCTS, comEvDSR, comEvQuiet}));
}

TEST_F(CommEventQueueTest, ClearAndResetDropWhatWaits) {
  queue_.enqueue(comEvCTS);
  queue_.clear();
  run_events_for(20);
  EXPECT_TRUE(raised_.empty());

  // From inside the handler, as the program closes the port on a line change.
  on_event_ = [&](int code) {
    if (code == comEvCTS) queue_.clear();
  };
  queue_.enqueue(comEvCTS);
  queue_.enqueue(comEvDSR);
  run_events_for(20);
  EXPECT_EQ(raised_, std::vector<int>{comEvCTS});
  EXPECT_EQ(queue_.event(), comEvCTS) << "clear() keeps the last event";

  queue_.enqueue(comEvDSR);
  queue_.reset();
  EXPECT_EQ(queue_.event(), 0);
  run_events_for(20);
  EXPECT_EQ(raised_, std::vector<int>{comEvCTS});
}

TEST_F(CommEventQueueTest, AWaitingReceiveCoversLaterOnesAndIsCheckedWhenRaised) {
  queue_.enqueue(comEvReceive);
  queue_.enqueue(comEvReceive);
  queue_.enqueue(comEvCTS);
  queue_.enqueue(comEvReceive);
  EXPECT_TRUE(run_events_until([&] { return raised_.size() == 2; }));
  run_events_for(20);
  EXPECT_EQ(raised_, (std::vector<int>{comEvReceive, comEvCTS}));

  // The bytes were read before its turn came: no event, and the last one stays.
  not_due_ = {comEvReceive};
  queue_.enqueue(comEvReceive);
  queue_.enqueue(comEvDSR);
  EXPECT_TRUE(run_events_until([&] { return raised_.size() == 3; }));
  run_events_for(20);
  EXPECT_EQ(raised_, (std::vector<int>{comEvReceive, comEvCTS, comEvDSR}));
}

TEST(CommEventQueue, QueuedCallsGoWithTheQueue) {
  int raised = 0;
  {
    CommEventQueue queue([](int) { return true; });
    queue.set_handler([&] { ++raised; });
    queue.enqueue(comEvCTS);
  }
  run_events_for(20);
  EXPECT_EQ(raised, 0);
}

}  // namespace
}  // namespace bt
