// The serial adapter with a device whose driver tells of line changes (the
// way TIOCMIWAIT does), on a pseudo-terminal for the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/qt_serial_port.h"
#include "tests/fakes/memory_settings_store.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pty_pair.h"

namespace bt {
namespace {

using testing::run_events_for;
using testing::run_events_until;

// Lines and counts a test sets; the wait blocks in a read from a pipe until
// the test tells of a change or of the device's end, or a signal wakes it.
// Read from the port's thread and the wait thread at once, hence atomics.
struct DriverLines {
  std::atomic<std::uint32_t> cts{0};
  std::atomic<int> level_reads{0};
  std::atomic<int> waits_woken_by_signal{0};
  std::atomic<bool> in_wait{false};
  std::atomic<int> wait_result{0};  // what a told wait returns: 0 a change, else an errno
  int pipe[2] = {-1, -1};

  DriverLines() {
    if (::pipe2(pipe, O_CLOEXEC) != 0) std::abort();
  }
  ~DriverLines() {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
  // The driver tells the waiting thread.
  void tell(int result = 0) {
    wait_result = result;
    char byte = 1;
    if (::write(pipe[1], &byte, 1) != 1) std::abort();
  }
};

class WaitingSource : public LineSource {
 public:
  WaitingSource(DriverLines& lines, bool offers) : lines_(lines), offers_(offers) {}
  LineReading<LineCounters> counters() override { return {Probe::kOk, {lines_.cts.load(), 0}, 0}; }
  LineReading<LineLevels> levels() override {
    ++lines_.level_reads;
    return {Probe::kOk, {true, true}, 0};
  }
  bool offers_wait() const override { return true; }
  bool levels_cost_a_transfer() const override { return true; }
  int wait_for_change() override {
    if (!offers_) return ENOTTY;
    lines_.in_wait = true;
    char byte;
    const ssize_t n = ::read(lines_.pipe[0], &byte, 1);
    lines_.in_wait = false;
    if (n < 0) {
      ++lines_.waits_woken_by_signal;
      return errno;
    }
    return lines_.wait_result;
  }

 private:
  DriverLines& lines_;
  bool offers_;
};

class LineWaitPortTest : public ::testing::Test {
 protected:
  void open(bool offers_wait) {
    Result<std::unique_ptr<testing::PtyPair>> created = testing::PtyPair::create();
    ASSERT_TRUE(created.is_ok()) << created.status().message();
    pty_ = std::move(created.value());
    store_.set("COM1", pty_->slave_path());
    port_ = std::make_unique<QtSerialPort>(store_, [this, offers_wait](int) {
      return std::make_unique<WaitingSource>(lines_, offers_wait);
    });
    port_->set_OnComm([this] { events_.push_back(port_->CommEvent()); });
    ASSERT_TRUE(port_->set_CommPort(1).ok());
    ASSERT_TRUE(port_->set_Settings("115200,n,8,1").ok());
    ASSERT_TRUE(port_->set_RThreshold(512).ok());
    ASSERT_TRUE(port_->set_PortOpen(true).ok());
  }

  // Closing must wake the wait thread, never wait on the device; a close
  // that blocks would hang the test, so after a long grace a watchdog ends
  // the test. The port is closed on its own thread, as it must be.
  void close_without_blocking() {
    std::promise<void> closed;
    std::thread watchdog([done = closed.get_future()] {
      if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "closing the port blocked\n");
        std::_Exit(1);
      }
    });
    (void)port_->set_PortOpen(false);
    closed.set_value();
    watchdog.join();
  }

  testing::MemorySettingsStore store_;
  std::unique_ptr<testing::PtyPair> pty_;
  DriverLines lines_;
  std::unique_ptr<QtSerialPort> port_;
  std::vector<int> events_;
};

TEST_F(LineWaitPortTest, AChangeTheDriverTellsOfIsRaisedAndNothingIsAskedOnATimer) {
  open(true);
  ASSERT_TRUE(run_events_until([&] { return lines_.in_wait.load(); }, 5000));
  run_events_for(300);  // thirty looks' worth of time on a timer
  const int asked_while_waiting = lines_.level_reads;
  EXPECT_LE(asked_while_waiting, 2);  // the open, the look after the wait began

  lines_.cts += 2;  // a pulse
  lines_.tell();
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  EXPECT_EQ(events_, std::vector<int>{comEvCTS});
  EXPECT_TRUE(port_->PortOpen());

  // Closing wakes the thread out of its wait, by the signal.
  ASSERT_TRUE(run_events_until([&] { return lines_.in_wait.load(); }, 5000));
  close_without_blocking();
  EXPECT_FALSE(lines_.in_wait);
  EXPECT_EQ(lines_.waits_woken_by_signal, 1);
}

TEST_F(LineWaitPortTest, ADeviceThatEndsInTheWaitIsLost) {
  open(true);
  ASSERT_TRUE(run_events_until([&] { return lines_.in_wait.load(); }, 5000));
  lines_.tell(EIO);  // the adapter was unplugged
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  EXPECT_EQ(events_, std::vector<int>{comEvDeviceLost});
  EXPECT_FALSE(port_->PortOpen());
  EXPECT_NE(port_->LostReason().find("入出力エラーが発生しました"), std::string::npos)
      << port_->LostReason();
}

TEST_F(LineWaitPortTest, WithoutTheWaitTheLinesAreLookedAtOnATimerAfterAll) {
  open(false);
  lines_.cts += 2;  // a pulse (one edge so soon after the open is the driver's first report)
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  EXPECT_EQ(events_, std::vector<int>{comEvCTS});
  close_without_blocking();
}

}  // namespace
}  // namespace bt
