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

#include "qt/tty_serial_port.h"
#include "serial/port_settings.h"
#include "tests/fakes/memory_settings_store.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pty_pair.h"

namespace bt {
namespace {

using test::run_events_for;
using test::run_events_until;

// Lines and counts a test sets; the wait blocks in a read from a pipe until
// the test tells of a change or of the device's end, or a signal wakes it.
// Read from the port's thread and the wait thread at once, hence atomics.
struct DriverModemLines {
  std::atomic<std::uint32_t> cts{0};
  std::atomic<int> level_reads{0};
  std::atomic<int> waits_woken_by_signal{0};
  std::atomic<bool> in_wait{false};
  std::atomic<int> wait_result{0};  // what a told wait returns: 0 a change, else an errno
  int pipe[2] = {-1, -1};

  DriverModemLines() {
    if (::pipe2(pipe, O_CLOEXEC) != 0) std::abort();
  }
  ~DriverModemLines() {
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

// How the driver the test plays reports: with a wait, and with counters
// (ftdi_sio) or without them (pl2303, ch341); or with neither (cp210x).
struct Driver {
  bool wait = true;
  bool counters = true;
};

class WaitingSource : public ModemLineSource {
 public:
  WaitingSource(DriverModemLines& lines, Driver driver) : lines_(lines), driver_(driver) {}
  ModemLineReading<ModemLineCounters> counters() override {
    if (!driver_.counters) return {Probe::kUnsupported, {}, ENOTTY};
    return {Probe::kOk, {lines_.cts.load(), 0}, 0};
  }
  ModemLineReading<ModemLineLevels> levels() override {
    ++lines_.level_reads;
    return {Probe::kOk, {true, true}, 0};
  }
  bool offers_wait() const override { return true; }
  bool levels_cost_a_transfer() const override { return true; }
  int wait_for_change() override {
    if (!driver_.wait) return ENOTTY;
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
  DriverModemLines& lines_;
  Driver driver_;
};

class ModemLineWaitPortTest : public ::testing::Test {
 protected:
  void open(Driver driver) {
    Result<std::unique_ptr<test::PtyPair>> created = test::PtyPair::create();
    ASSERT_TRUE(created.is_ok()) << created.status().message();
    pty_ = std::move(created.value());
    store_.set("COM1", pty_->slave_path());
    port_ = std::make_unique<TtySerialPort>(devices_named_in(store_), [this, driver](int) {
      return std::make_unique<WaitingSource>(lines_, driver);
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

  test::MemorySettingsStore store_;
  std::unique_ptr<test::PtyPair> pty_;
  DriverModemLines lines_;
  std::unique_ptr<TtySerialPort> port_;
  std::vector<int> events_;
};

TEST_F(ModemLineWaitPortTest, AChangeTheDriverTellsOfIsRaisedAndNothingIsAskedOnATimer) {
  open({});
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

TEST_F(ModemLineWaitPortTest, APulseTheDriverTellsOfWithoutCountingItIsRaised) {
  // Also the first word, however soon after the open: the driver's first
  // report wakes no wait that began after the levels were read, unless it
  // changed them.
  open({.wait = true, .counters = false});
  ASSERT_TRUE(run_events_until([&] { return lines_.in_wait.load(); }, 5000));
  lines_.tell();  // a pulse: the levels read as before, the wait returned
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  EXPECT_EQ(events_, std::vector<int>{comEvCTS});
  close_without_blocking();
}

TEST_F(ModemLineWaitPortTest, ADeviceThatEndsInTheWaitIsLostForOneReason) {
  // How an unplugged adapter's driver ends the wait varies (cdc_acm ENODEV,
  // the USB serial core EIO, a chip that stops answering EPROTO); the user
  // reads one reason, the one a hung-up line gives.
  for (int error : {EIO, ENODEV, EPROTO}) {
    SCOPED_TRACE(error);
    events_.clear();
    open({});
    ASSERT_TRUE(run_events_until([&] { return lines_.in_wait.load(); }, 5000));
    lines_.tell(error);
    EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
    EXPECT_EQ(events_, std::vector<int>{comEvDeviceLost});
    EXPECT_FALSE(port_->PortOpen());
    EXPECT_EQ(port_->LostReason(),
              pty_->slave_path() + " との接続が切れました (回線が切断されました)");
    port_.reset();
  }
}

TEST_F(ModemLineWaitPortTest, WithoutTheWaitTheLinesAreLookedAtOnATimerAfterAll) {
  open({.wait = false});
  lines_.cts += 2;  // a pulse, counted
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  EXPECT_EQ(events_, std::vector<int>{comEvCTS});

  // Each look is a transfer on USB: not a hundred a second.
  const int before = lines_.level_reads;
  run_events_for(1000);
  EXPECT_LE(lines_.level_reads - before, 1000 / ModemLineMonitor::kLookOverUsbMs + 2);
  close_without_blocking();
}

}  // namespace
}  // namespace bt
