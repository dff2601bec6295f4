#include "qt/tty_serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "posix/comm_errors.h"
#include "posix/device_lock.h"
#include "posix/processes.h"
#include "serial/init_port.h"
#include "serial/port_settings.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"
#include "tests/fakes/memory_settings_store.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/lock_holders.h"
#include "tests/support/other_program.h"
#include "tests/support/pty_port_fixture.h"

namespace bt {
namespace {

using test::binary_pattern;
using test::run_events_for;
using test::run_events_until;

// Runs the event loop until every look for who opened the port has ended
// and `enough` holds for what they found; returns that.
template <typename Enough>
std::vector<PortOpener> openers_once_looked(const SerialPort& port, Enough enough) {
  auto looked = [&] {
    const std::vector<PortOpener> openers = port.OtherOpeners();
    return enough(openers) && std::none_of(openers.begin(), openers.end(), [](const PortOpener& o) {
             return o.seen == PortOpener::Seen::kLooking;
           });
  };
  EXPECT_TRUE(run_events_until(looked, 5000));
  return port.OtherOpeners();
}
std::vector<PortOpener> openers_once_looked(const SerialPort& port) {
  return openers_once_looked(port, [](const std::vector<PortOpener>&) { return true; });
}
bool some(const std::vector<PortOpener>& openers) { return !openers.empty(); }

class TtySerialPortTest : public test::PtyPortFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PtyPortFixture::SetUp());
    store_.set("COM1", pty_->slave_path());
    port_ = make_port();
    port_->set_OnComm([this] {
      events_.push_back(port_->CommEvent());
      counts_.push_back(port_->CommEventCount());
      if (on_event_) on_event_();
    });
  }

  std::unique_ptr<TtySerialPort> make_port() { return PtyPortFixture::make_port(store_); }

  // The line as the program opens it, but without XON/XOFF so that every
  // byte value passes.
  void open(TtySerialPort& port, std::int16_t number = 1, int threshold = 512) {
    ASSERT_TRUE(port.set_CommPort(number).ok());
    ASSERT_TRUE(port.set_Settings("115200,n,8,1").ok());
    ASSERT_TRUE(port.set_Handshaking(0).ok());
    ASSERT_TRUE(port.set_RThreshold(threshold).ok());
    CommResult opened = port.set_PortOpen(true);
    ASSERT_TRUE(opened.ok()) << opened.error << " " << opened.description;
    ASSERT_TRUE(port.PortOpen());
  }

  test::MemorySettingsStore store_;
  std::unique_ptr<TtySerialPort> port_;
  std::vector<int> events_;
  std::vector<int> counts_;  // CommEventCount() of each event
  std::function<void()> on_event_;

  // Plays other programs' lock files at `lock` in every usual form.
  void expect_foreign_locks_respected(const std::string& lock);
  // Plays another program that makes its lock at `lock` in the instant
  // before this one's.
  void expect_lock_made_before_ours_honoured(const std::string& lock);
  // Plays another program that puts its lock at `lock` while the port is
  // open.
  void expect_lock_put_in_place_of_ours_left(const std::string& lock);

  // The lock folders a test plays other programs in: one of its own, and
  // the system's where this user may write it (another lock of the same
  // device anywhere but there would go unnoticed by other programs). The
  // lock's name is that of this test's own pseudo-terminal, so nothing else
  // there is touched.
  std::vector<std::string> lock_folders() const {
    std::vector<std::string> folders{lock_folder_.path().toStdString()};
    if (::access(kSystemLockFolder, W_OK) == 0) folders.push_back(kSystemLockFolder);
    return folders;
  }
  // Points the adapter at `folder`; the path of the pty's lock file there.
  std::string use_lock_folder(const std::string& folder) {
    port_->set_lock_folder(folder);
    return folder + "/" + lock_file_name(pty_->slave_path());
  }
  static std::string content_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static std::string pid_line(pid_t pid) {
    char line[16];
    std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(pid));
    return line;
  }

  QTemporaryDir lock_folder_;
};

TEST_F(TtySerialPortTest, BinaryBytesArriveIntactInOrderAndInBatchesOfTheThreshold) {
  open(*port_);
  const std::string sent = binary_pattern(384 * 1024, 20261220);
  std::string received;
  std::size_t smallest_batch = SIZE_MAX;
  on_event_ = [&] {
    std::string batch = port_->Input();
    smallest_batch = std::min(smallest_batch, batch.size());
    received += batch;
  };
  std::jthread writer = write_in_background(sent);
  // The last bytes, fewer than the threshold, raise no event: they wait.
  EXPECT_TRUE(run_events_until([&] { return received.size() + 512 > sent.size(); }, 20000));
  writer.join();
  run_events_for(50);
  received += port_->Input();
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the bytes differ";
  EXPECT_GE(smallest_batch, 512u);
  for (int e : events_) ASSERT_EQ(e, comEvReceive);
}

TEST_F(TtySerialPortTest, OpeningTellsMissingBusyAndLinkedNamesApart) {
  open(*port_);
  QTemporaryDir dir;
  const QString link = dir.filePath("com-link");
  ASSERT_EQ(::symlink(pty_->slave_path().c_str(), link.toLocal8Bit().constData()), 0);

  struct Case {
    std::string device;
    int error;
  } cases[] = {
      {pty_->slave_path(), kCommErrorPortInUse},  // held by port_
      {link.toStdString(), kCommErrorPortInUse},  // the same device by another name
      {dir.filePath("no-such-device").toStdString(), kCommErrorPortNotFound},
      {"/dev/ttyNoSuchPort", kCommErrorPortNotFound},
  };
  for (const Case& c : cases) {
    store_.set("COM2", c.device);
    TtySerialPort second(devices_named_in(store_));
    ASSERT_TRUE(second.set_CommPort(2).ok());
    CommResult opened = second.set_PortOpen(true);
    EXPECT_EQ(opened.error, c.error) << c.device << ": " << opened.description;
    EXPECT_FALSE(second.PortOpen());
  }

  // Once the holder lets go, the other name opens it.
  ASSERT_TRUE(port_->set_PortOpen(false).ok());
  store_.set("COM2", link.toStdString());
  TtySerialPort second(devices_named_in(store_));
  open(second, 2);
  EXPECT_EQ(second.device(), pty_->slave_path());
}

TEST_F(TtySerialPortTest, AnotherProgramsLockFileIsRespectedWhileItLivesAndClearedAfter) {
  ASSERT_TRUE(lock_folder_.isValid());
  for (const std::string& folder : lock_folders()) {
    SCOPED_TRACE(folder);
    const std::string lock = use_lock_folder(folder);
    expect_foreign_locks_respected(lock);
    std::filesystem::remove(lock);  // left by a failure above
  }
}

void TtySerialPortTest::expect_foreign_locks_respected(const std::string& lock) {
  auto content = [&] { return content_of(lock); };
  auto written_as = [](const char* form, pid_t pid) {
    if (std::string_view(form) == "binary") {
      std::string bytes(4, '\0');
      const std::int32_t value = pid;
      std::memcpy(bytes.data(), &value, 4);
      return bytes;
    }
    char text[32];
    std::snprintf(text, sizeof text, form, static_cast<int>(pid));
    return std::string(text);
  };
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  for (const char* form : {"%10d\n", "%10d", "%d\n", "%d", "binary"}) {
    SCOPED_TRACE(form);
    // Alive: the open fails as in use, and the lock is left as it was.
    std::ofstream(lock, std::ios::binary) << written_as(form, holders.live);
    ASSERT_TRUE(port_->set_CommPort(1).ok());
    CommResult opened = port_->set_PortOpen(true);
    EXPECT_EQ(opened.error, kCommErrorPortInUse) << opened.description;
    EXPECT_FALSE(port_->PortOpen());
    EXPECT_EQ(content(), written_as(form, holders.live));

    // Gone: the stale lock is replaced by this process's while the port is
    // open, and removed when it closes.
    std::ofstream(lock, std::ios::binary | std::ios::trunc) << written_as(form, holders.dead);
    open(*port_);
    EXPECT_EQ(content(), pid_line(::getpid()));
    ASSERT_TRUE(port_->set_PortOpen(false).ok());
    EXPECT_FALSE(std::filesystem::exists(lock));
  }
}

TEST_F(TtySerialPortTest, TheMessageOfAPortInUseNamesTheProcessThatHoldsIt) {
  QTemporaryDir locks;
  port_->set_lock_folder(locks.path().toStdString());
  const std::string& device = pty_->slave_path();
  const std::string lock = locks.path().toStdString() + "/" + lock_file_name(device);
  const struct {
    const char* name;
    bool holds_device;  // else its lock file names it
    std::string line;   // after "NAME (PID n) が DEVICE "
  } cases[] = {
      {"a process with the pseudo-terminal open", true, "を開いています"},
      {"the lock file of a live process", false, "を使っています (ﾛｯｸﾌｧｲﾙ " + lock + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::OtherProgram holder("bt-holder", c.holds_device ? device : std::string());
    ASSERT_TRUE(holder.ready());
    if (!c.holds_device) {
      char content[16];
      std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(holder.pid()));
      std::ofstream(lock) << content;
    }
    const std::string named = "bt-holder (PID " + std::to_string(holder.pid()) + ") が " + device;

    test::AsAnOrdinaryUser exclusive_open_binds;
    ASSERT_TRUE(port_->set_CommPort(1).ok());
    CommResult opened = port_->set_PortOpen(true);
    EXPECT_EQ(opened.error, kCommErrorPortInUse) << opened.description;
    EXPECT_EQ(opened.description, named + " " + c.line);

    // As the user meets it: the message, and the holder on the line below.
    test::FakeMainDisplay display;
    test::MemoryFileSystem disk;
    test::FakeClock clock;
    FrmMain form{display, disk, clock};
    EXPECT_FALSE(init_port(form, display, *port_, store_, PortRequest::kOpen));
    EXPECT_EQ(display.messages, (std::vector<std::string>{"COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です\n" +
                                                          named + " " + c.line}));
    EXPECT_FALSE(port_->PortOpen());
    std::filesystem::remove(lock);
  }
}

// Another program opens the same device at the same moment: it makes its lock
// in the instant between this adapter's look at the lock file and the making
// of its own. Slowed down there, the adapter must find that lock and leave it.
TEST_F(TtySerialPortTest, ALockMadeInTheInstantBeforeOursIsHonoured) {
  ASSERT_TRUE(lock_folder_.isValid());
  for (const std::string& folder : lock_folders()) {
    SCOPED_TRACE(folder);
    expect_lock_made_before_ours_honoured(use_lock_folder(folder));
  }
}

void TtySerialPortTest::expect_lock_made_before_ours_honoured(const std::string& lock) {
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const struct {
    const char* what;
    std::string content;  // what the other program has written by then
    int error;
  } cases[] = {
      {"its process ID", pid_line(holders.live), kCommErrorPortInUse},
      {"nothing yet: made, not yet written", "", kCommErrorOpenFailed},
      {"the first blanks of its line", "    ", kCommErrorOpenFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock);
    port_->set_lock_pause([&] { std::ofstream(lock, std::ios::binary) << c.content; });
    ASSERT_TRUE(port_->set_CommPort(1).ok());
    CommResult opened = port_->set_PortOpen(true);
    EXPECT_EQ(opened.error, c.error) << opened.description;
    EXPECT_FALSE(port_->PortOpen());
    ASSERT_TRUE(std::filesystem::exists(lock));
    EXPECT_EQ(content_of(lock), c.content);
  }

  // Once it is gone, the port opens as before.
  port_->set_lock_pause(nullptr);
  std::filesystem::remove(lock);
  open(*port_);
  EXPECT_EQ(content_of(lock), pid_line(::getpid()));
  ASSERT_TRUE(port_->set_PortOpen(false).ok());
  EXPECT_FALSE(std::filesystem::exists(lock));
}

// While the port is open, another program takes the lock file over (it
// judged ours stale, or it does not look): closing must leave its lock.
TEST_F(TtySerialPortTest, ClosingLeavesALockThatAnotherProgramPutInPlaceOfOurs) {
  ASSERT_TRUE(lock_folder_.isValid());
  for (const std::string& folder : lock_folders()) {
    SCOPED_TRACE(folder);
    const std::string lock = use_lock_folder(folder);
    expect_lock_put_in_place_of_ours_left(lock);
    std::filesystem::remove(lock);
  }
}

void TtySerialPortTest::expect_lock_put_in_place_of_ours_left(const std::string& lock) {
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const std::string theirs = pid_line(holders.live);
  const struct {
    const char* what;
    std::function<void()> take_over;
  } cases[] = {
      {"a new file renamed over ours",
       [&] {
         const std::string made = lock + ".new";
         std::ofstream(made, std::ios::binary) << theirs;
         std::filesystem::rename(made, lock);
       }},
      {"removed and made again",
       [&] {
         std::filesystem::remove(lock);
         std::ofstream(lock, std::ios::binary) << theirs;
       }},
      {"its process ID written into ours",
       [&] { std::ofstream(lock, std::ios::binary | std::ios::trunc) << theirs; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock);
    open(*port_);
    ASSERT_EQ(content_of(lock), pid_line(::getpid()));
    c.take_over();
    ASSERT_TRUE(port_->set_PortOpen(false).ok());
    ASSERT_TRUE(std::filesystem::exists(lock));
    EXPECT_EQ(content_of(lock), theirs);
  }
}

TEST_F(TtySerialPortTest, ADeviceNodeWithNoPortBehindItDoesNotExist) {
  // /dev/ttyS nodes often outnumber the UARTs; opening one without a port
  // fails with ENXIO or EIO, which Qt passes on as an unnamed error.
  QTemporaryDir dir;
  const std::string node = dir.filePath("ttyS191").toStdString();
  if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(4, 255)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  store_.set("COM1", node);
  CommResult opened = port_->set_PortOpen(true);
  EXPECT_EQ(opened.error, kCommErrorPortNotFound) << opened.description;
  EXPECT_FALSE(port_->PortOpen());
}

TEST_F(TtySerialPortTest, ADeviceWithoutPermissionSaysSoAndIsNotInUse) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any device; run as an ordinary user";
  ASSERT_EQ(::chmod(pty_->slave_path().c_str(), 0), 0);
  ASSERT_TRUE(port_->set_CommPort(1).ok());
  CommResult opened = port_->set_PortOpen(true);
  EXPECT_EQ(opened.error, kCommErrorNoPermission);
  EXPECT_NE(opened.description.find(pty_->slave_path() + " を開く権限がありません"),
            std::string::npos)
      << opened.description;
}

TEST_F(TtySerialPortTest, TheComKeyIsReadAtEveryOpen) {
  Result<std::unique_ptr<test::PtyPair>> other = test::PtyPair::create();
  ASSERT_TRUE(other.is_ok());
  open(*port_);
  EXPECT_EQ(port_->device(), pty_->slave_path());
  ASSERT_TRUE(port_->set_PortOpen(false).ok());
  store_.set("COM1", other.value()->slave_path());
  open(*port_);
  EXPECT_EQ(port_->device(), other.value()->slave_path());
}

TEST_F(TtySerialPortTest, AHangUpClosesThePortAndIsReportedOnceWithTheBytesKept) {
  const std::string sent = binary_pattern(300, 20261220);
  open(*port_, 1, static_cast<int>(sent.size()));
  std::jthread writer = write_in_background(sent);
  ASSERT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  writer.join();

  pty_->close_master();
  EXPECT_TRUE(run_events_until([&] { return events_.size() >= 2; }, 5000));
  run_events_for(100);  // Qt would repeat its read error here if the port stayed open
  EXPECT_EQ(events_, (std::vector<int>{comEvReceive, comEvDeviceLost}));
  EXPECT_FALSE(port_->PortOpen());
  // The hang-up in words, not the text of whatever call failed after it.
  EXPECT_EQ(port_->LostReason(),
            pty_->slave_path() + " との接続が切れました (回線が切断されました)");
  ASSERT_TRUE(port_->set_PortOpen(false).ok());  // as init_port(kClose) may do
  EXPECT_TRUE(port_->Input() == sent);
}

TEST_F(TtySerialPortTest, TheHandlerIsNeverEnteredWhileItRuns) {
  open(*port_, 1, 1);
  int depth = 0, deepest = 0;
  std::string received;
  std::vector<int> events_at_return;
  on_event_ = [&] {
    deepest = std::max(deepest, ++depth);
    received += port_->Input();
    if (events_.size() == 1) {
      // Yield while more bytes arrive, as a handler that shows progress does.
      ASSERT_TRUE(pty_->write_all("more").is_ok());
      run_events_for(100);
    }
    events_at_return.push_back(static_cast<int>(events_.size()));
    --depth;
  };
  ASSERT_TRUE(pty_->write_all("first").is_ok());
  EXPECT_TRUE(run_events_until([&] { return received == "firstmore"; }, 5000)) << received;
  EXPECT_EQ(deepest, 1);
  // The second event waited for the first to return and was raised after it.
  ASSERT_GE(events_at_return.size(), 2u);
  EXPECT_EQ(events_at_return[0], 1);
}

TEST_F(TtySerialPortTest, LoweringTheThresholdRaisesOneQueuedEventForWhatWaits) {
  open(*port_);
  ASSERT_TRUE(pty_->write_all(std::string(100, 'x')).is_ok());
  run_events_for(100);
  ASSERT_TRUE(events_.empty());

  ASSERT_TRUE(port_->set_RThreshold(1).ok());
  EXPECT_TRUE(events_.empty()) << "raised from inside set_RThreshold";
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  run_events_for(50);
  EXPECT_EQ(events_, (std::vector<int>{comEvReceive}));
  EXPECT_EQ(port_->Input(), std::string(100, 'x'));
}

TEST_F(TtySerialPortTest, InBufferCountZeroDiscardsWhatWaits) {
  open(*port_, 1, 0);
  ASSERT_TRUE(pty_->write_all("stale").is_ok());
  run_events_for(100);
  port_->set_InBufferCount(0);
  EXPECT_EQ(port_->Input(), "");
  ASSERT_TRUE(pty_->write_all("fresh").is_ok());
  run_events_for(100);
  EXPECT_EQ(port_->Input(), "fresh");
  EXPECT_TRUE(events_.empty()) << "threshold 0 raises no receive events";
}

// Root passes the exclusive open that keeps other users out, and reads what
// the handheld sends: whoever opens the device while the port is open is
// noticed. The other program is a real process opening the real pty; the
// processes it is looked for among are the system's, or a played /proc
// that hides it or shows nobody.
TEST_F(TtySerialPortTest, AnotherProgramThatOpensTheDeviceIsNoticed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open the port past its exclusive open";
  enum class Proc { kSystem, kHidingIt, kShowingNobody };
  const struct {
    const char* name;
    Proc proc;
    PortOpener::Seen seen;
  } cases[] = {
      {"seen with it open: named", Proc::kSystem, PortOpener::Seen::kNamed},
      {"other users' processes hidden", Proc::kHidingIt, PortOpener::Seen::kOtherUser},
      {"every process seen, none with it", Proc::kShowingNobody, PortOpener::Seen::kGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeKernel kernel;
    kernel.process(4'000'001, "bash", {{"/dev/zero"}});
    if (c.proc == Proc::kHidingIt) kernel.process(4'000'002, "systemd", std::nullopt);
    std::unique_ptr<TtySerialPort> port = make_port();
    if (c.proc != Proc::kSystem) port->set_kernel_folders(kernel.folders());
    open(*port);
    run_events_for(20);  // the look at the start
    ASSERT_TRUE(openers_once_looked(*port).empty());

    test::OtherProgram prober("bt-prober", pty_->slave_path());
    ASSERT_TRUE(prober.ready());
    PortOpener expected{c.seen, 0, {}, {}};
    if (c.seen == PortOpener::Seen::kNamed) expected = {c.seen, prober.pid(), "bt-prober", {}};
    EXPECT_EQ(openers_once_looked(*port, some), std::vector<PortOpener>{expected});

    // Told after the close too; a new open starts afresh.
    ASSERT_TRUE(port->set_PortOpen(false).ok());
    EXPECT_EQ(port->OtherOpeners(), std::vector<PortOpener>{expected});
  }
  // A program that had it open before the port opened is one as well.
  test::OtherProgram before("bt-before", pty_->slave_path());
  ASSERT_TRUE(before.ready());
  open(*port_);
  EXPECT_EQ(openers_once_looked(*port_, some),
            (std::vector<PortOpener>{{PortOpener::Seen::kNamed, before.pid(), "bt-before", {}}}));
}

TEST_F(TtySerialPortTest, ThisProcesssOwnOpensOfTheDeviceAreNotAnotherPrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open the port past its exclusive open";
  const std::string& device = pty_->slave_path();
  auto open_and_close = [&] {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  open(*port_);
  // Held while the watch looks: this process has one more descriptor of it.
  const int held = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  run_events_for(50);
  ::close(held);
  // Gone before the look, as the listing of the serial devices does it.
  port_->own_opens(open_and_close);
  run_events_for(50);
  EXPECT_EQ(openers_once_looked(*port_), std::vector<PortOpener>{});
  // An open port closed and opened again opens the device anew.
  ASSERT_TRUE(port_->set_PortOpen(false).ok());
  open(*port_);
  run_events_for(50);
  EXPECT_EQ(openers_once_looked(*port_), std::vector<PortOpener>{});

  // The same open outside own_opens is told: it could be anybody's, another
  // user's where this one cannot look at every process.
  open_and_close();
  struct stat st {};
  ASSERT_EQ(::stat(device.c_str(), &st), 0);
  const PortOpener::Seen seen =
      device_users(st.st_rdev).hidden ? PortOpener::Seen::kOtherUser : PortOpener::Seen::kGone;
  EXPECT_EQ(openers_once_looked(*port_, some), (std::vector<PortOpener>{{seen, 0, {}, {}}}));
}

// A busy port whose holder this user cannot see: another user's process
// holds it, said as such and not guessed at.
TEST_F(TtySerialPortTest, ABusyPortWhoseHolderIsHiddenIsAnotherUsersProcesss) {
  test::OtherProgram holder("bt-root-holder", pty_->slave_path());
  ASSERT_TRUE(holder.ready());
  test::FakeKernel kernel;
  kernel.process(4'000'002, "ModemManager", std::nullopt);
  port_->set_kernel_folders(kernel.folders());
  test::AsAnOrdinaryUser exclusive_open_binds;
  ASSERT_TRUE(port_->set_CommPort(1).ok());
  CommResult opened = port_->set_PortOpen(true);
  EXPECT_EQ(opened.error, kCommErrorPortInUse);
  // ModemManager runs, but it does not take a pseudo-terminal: not named.
  EXPECT_EQ(opened.description, "他のﾕｰｻﾞｰのﾌﾟﾛｾｽが " + pty_->slave_path() +
                                    " を開いています (どのﾌﾟﾛｾｽかは、このﾕｰｻﾞｰには見えません)");
}

// Naming the holder looks at every descriptor of every process, which takes
// seconds on a crowded system and may hang on a look at /proc. The open waits
// for it only so long, with the description of what it met; the lines that
// name the holder come afterwards to whoever asks for them. The played
// /proc's holder can be named only once the test lets its name go.
TEST_F(TtySerialPortTest, AHolderNamedAfterTheOpenHasFailedIsToldThen) {
  using namespace std::chrono_literals;
  constexpr long kPid = 4'000'001;
  const std::string& device = pty_->slave_path();
  test::OtherProgram holder("bt-holder", device);
  ASSERT_TRUE(holder.ready());
  test::FakeKernel kernel;
  kernel.process(kPid, "minicom", {{"/dev/zero", device}});
  kernel.hold_name(kPid);
  port_->set_kernel_folders(kernel.folders());
  test::AsAnOrdinaryUser exclusive_open_binds;
  ASSERT_TRUE(port_->set_CommPort(1).ok());
  {
    // Ends the wait of an open that waits for the name.
    test::LateRelease late(kernel, kPid, "minicom", 3s);
    CommResult opened = port_->set_PortOpen(true);
    EXPECT_FALSE(late.released()) << "the open waited for the holder's name";
    EXPECT_EQ(opened.error, kCommErrorPortInUse);
    EXPECT_EQ(opened.description.find("minicom"), std::string::npos) << opened.description;
    EXPECT_EQ(opened.description.rfind(device + " は他のプログラムが使用中です", 0), 0u)
        << opened.description;
  }
  std::vector<std::string> told;
  port_->set_OnHolderFound([&](const std::string& lines) { told.push_back(lines); });
  EXPECT_TRUE(kernel.release_name(kPid, "minicom"));
  EXPECT_TRUE(run_events_until([&] { return !told.empty(); }));
  EXPECT_EQ(told,
            std::vector<std::string>{"minicom (PID 4000001) が " + device + " を開いています"});
}

// A holder found once nobody asks for it any more is told to nobody: not
// after the port has gone, nor after another open, nor once the handler is
// taken away. The look itself goes on until its name comes, and must touch
// nothing of the port then (the address sanitizer build would see it).
TEST_F(TtySerialPortTest, AHolderFoundWhenNobodyAsksAnyMoreIsNotTold) {
  using namespace std::chrono_literals;
  constexpr long kPid = 4'000'001;
  const std::string& device = pty_->slave_path();
  std::unique_ptr<TtySerialPort> port;
  std::optional<test::OtherProgram> holder;
  test::FakeKernel nobody;  // a /proc where nobody has the device open
  const struct {
    const char* name;
    std::function<void()> then;
  } cases[] = {
      {"the port goes", [&] { port.reset(); }},
      {"the port opens, its holder gone",
       [&] {
         holder.reset();
         port->set_kernel_folders(nobody.folders());
         EXPECT_TRUE(port->set_PortOpen(true).ok());
       }},
      {"the handler is taken away", [&] { port->set_OnHolderFound(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    holder.emplace("bt-holder", device);
    ASSERT_TRUE(holder->ready());
    test::FakeKernel kernel;
    kernel.process(kPid, "minicom", {{device}});
    kernel.hold_name(kPid);
    port = make_port();
    port->set_kernel_folders(kernel.folders());
    int told = 0;
    {
      test::AsAnOrdinaryUser exclusive_open_binds;
      ASSERT_TRUE(port->set_CommPort(1).ok());
      ASSERT_EQ(port->set_PortOpen(true).error, kCommErrorPortInUse);
    }
    port->set_OnHolderFound([&](const std::string&) { ++told; });
    c.then();
    // Where the look had come as far as the name.
    (void)kernel.release_name(kPid, "minicom", 1s);
    run_events_for(100);
    EXPECT_EQ(told, 0);
    port.reset();
  }
}

// brltty takes a CH340 from its driver a moment after it came, and claims it
// a moment after that: the tty hangs up in between. The pty plays the
// adapter's tty, a played /sys puts it on a USB interface.
TEST_F(TtySerialPortTest, AnAdapterThatBrlttyTakesIsLostWithThatCause) {
  constexpr const char* kUsbDevice = "pci0000:00/0000:00:14.0/usb1/1-2";
  const std::string interface = std::string(kUsbDevice) + "/1-2:1.0";
  enum class Claim { kBeforeTheHangUp, kAfterIt, kNever, kNoBrltty };
  const struct {
    const char* name;
    Claim claim;
  } cases[] = {
      {"claimed before the hang-up is read", Claim::kBeforeTheHangUp},
      {"claimed 300 ms after it", Claim::kAfterIt},
      // brltty let it go again at once (it finds no display it knows behind it).
      {"left without a driver, the claim never seen", Claim::kNever},
      {"no brltty", Claim::kNoBrltty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<test::PtyPair>> pty = test::PtyPair::create();
    ASSERT_TRUE(pty.is_ok());
    const std::string device = pty.value()->slave_path();
    store_.set("COM1", device);
    test::FakeKernel kernel;
    kernel.usb_device(kUsbDevice, "1a86", "7523");
    kernel.usb_details(kUsbDevice, "USB Serial", "/dev/zero");
    kernel.usb_interface(interface);
    kernel.bind(interface, "usb", "ch341");
    kernel.tty(device, interface + "/ttyUSB0/tty/ttyUSB0", interface + "/ttyUSB0");
    if (c.claim != Claim::kNoBrltty) kernel.process(4'000'003, "brltty", std::nullopt);

    std::unique_ptr<TtySerialPort> port = make_port();
    port->set_kernel_folders(kernel.folders());
    bool lost = false;
    port->set_OnComm([&] { lost = lost || port->CommEvent() == comEvDeviceLost; });
    open(*port);
    kernel.unbind(interface);
    if (c.claim == Claim::kBeforeTheHangUp) kernel.bind(interface, "usb", "usbfs");
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [&] { kernel.bind(interface, "usb", "usbfs"); });
    if (c.claim == Claim::kAfterIt) later.start(300);
    pty.value()->close_master();

    EXPECT_TRUE(run_events_until([&] { return lost; }, TtySerialPort::kBrlttyClaimWaitMs + 3000));
    const bool brltty = c.claim != Claim::kNoBrltty;
    std::string expected = device + " との接続が切れました (回線が切断されました)";
    if (brltty)
      expected +=
          "\nbrltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が USB 機器 1a86:7523 (USB Serial) を点字ﾃﾞｨｽﾌﾟﾚｲ"
          "と見て取ったため、そのｼﾘｱﾙﾎﾟｰﾄは消えています。";
    EXPECT_EQ(port->LostReason().substr(0, expected.size()), expected);
    EXPECT_EQ(port->LostReason().size() > expected.size(), brltty) << port->LostReason();
  }
}

class TtySerialPortLinesTest : public TtySerialPortTest {
 protected:
  void SetUp() override {
    play_lines_ = true;
    TtySerialPortTest::SetUp();
  }
};

TEST_F(TtySerialPortLinesTest, ALineChangeComesAfterEveryByteSentBeforeIt) {
  open(*port_);
  std::string received;
  std::optional<std::size_t> received_at_cts;
  on_event_ = [&] {
    received += port_->Input();
    if (port_->CommEvent() == comEvCTS) {
      received_at_cts = received.size();
      ASSERT_TRUE(port_->set_PortOpen(false).ok());  // the end of the transfer
    }
  };
  // The handheld's last bytes reach the driver after the event loop last
  // looked at the port, and the line changes before the adapter looks at the
  // lines: nothing but the adapter itself can fetch them first.
  lines_.before_look = [&] {
    ASSERT_TRUE(pty_->write_all(std::string(700, 'd')).is_ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines_.counters.cts += 2;  // a pulse
    lines_.counters.dsr += 1;
  };
  EXPECT_TRUE(run_events_until([&] { return received_at_cts.has_value(); }, 5000));
  run_events_for(50);
  EXPECT_EQ(received_at_cts, 700u);
  // One receive event for the first 512 or more, then CTS; DSR, which changed
  // in the same look, is dropped because the handler closed the port.
  EXPECT_EQ(events_, (std::vector<int>{comEvReceive, comEvCTS}));
}

TEST_F(TtySerialPortLinesTest, EachLineRaisesItsOwnCode) {
  open(*port_);
  lines_.counters.dsr += 1;
  EXPECT_TRUE(run_events_until([&] { return events_.size() == 1; }, 5000));
  lines_.counters.cts += 1;
  EXPECT_TRUE(run_events_until([&] { return events_.size() == 2; }, 5000));
  lines_.counters.cts += 1;
  lines_.counters.dsr += 1;
  EXPECT_TRUE(run_events_until([&] { return events_.size() == 4; }, 5000));
  EXPECT_EQ(events_, (std::vector<int>{comEvDSR, comEvCTS, comEvCTS, comEvDSR}));
}

TEST_F(TtySerialPortLinesTest,
       CountedLineErrorsRaiseOneEventPerKindWithItsCountAheadOfALineChange) {
  open(*port_);
  // All in one look; some kinds counted several times.
  lines_.counters.cts += 1;
  lines_.counters.parity += 1;
  lines_.counters.buf_overrun += 7;
  lines_.counters.frame += 5;
  lines_.counters.overrun += 1;
  lines_.counters.brk += 2;
  EXPECT_TRUE(run_events_until([&] { return events_.size() >= 6; }, 5000));
  lines_.counters.frame += 1;
  EXPECT_TRUE(run_events_until([&] { return events_.size() >= 7; }, 5000));
  run_events_for(50);
  EXPECT_EQ(events_, (std::vector<int>{comEventBreak, comEventFrame, comEventOverrun,
                                       comEventRxOver, comEventRxParity, comEvCTS, comEventFrame}));
  EXPECT_EQ(counts_, (std::vector<int>{2, 5, 1, 7, 1, 1, 1}));
  EXPECT_TRUE(port_->PortOpen());
}

TEST_F(TtySerialPortLinesTest, TheLinesAreWhatTheLastLookSawAndReadingThemAsksNothing) {
  const auto up = LineLevel::kUp, down = LineLevel::kDown, unknown = LineLevel::kUnknown;
  const struct {
    const char* name;
    std::optional<ModemLineLevels> levels;  // at the open
    bool reports_cts;
    ModemLines at_open;
    ModemLines after_dsr_drop;
  } cases[] = {
      {"both lines", ModemLineLevels{true, true}, true, {up, up}, {up, down}},
      {"no CTS in the device's class",
       ModemLineLevels{true, true},
       false,
       {unknown, up},
       {unknown, down}},
      {"counters only: levels unknown, changes still seen", std::nullopt, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    lines_ = test::PlayedLines{};
    lines_.levels = c.levels;
    lines_.reports_cts = c.reports_cts;
    EXPECT_EQ(port_->lines(), ModemLines{});  // closed
    open(*port_);
    EXPECT_EQ(port_->lines(), c.at_open);
    const int reads = lines_.level_reads;
    for (int i = 0; i < 10; ++i) (void)port_->lines();
    EXPECT_EQ(lines_.level_reads, reads);

    if (lines_.levels) lines_.levels->dsr = false;
    lines_.counters.dsr += 1;
    EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
    EXPECT_EQ(events_, (std::vector<int>{comEvDSR}));
    EXPECT_EQ(port_->lines(), c.after_dsr_drop);
    ASSERT_TRUE(port_->set_PortOpen(false).ok());
    EXPECT_EQ(port_->lines(), ModemLines{});
  }
}

TEST_F(TtySerialPortLinesTest, LinesThatCannotBeReadAnyMoreAreALostDevice) {
  open(*port_);
  lines_.fail = true;
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  run_events_for(50);
  EXPECT_EQ(events_, (std::vector<int>{comEvDeviceLost}));
  EXPECT_FALSE(port_->PortOpen());
  // An adapter's lines fail that way when it is unplugged: told as the hang-up is.
  EXPECT_EQ(port_->LostReason(),
            pty_->slave_path() + " との接続が切れました (回線が切断されました)");
}

// The exclusive mode belongs to the terminal and outlasts the descriptor
// while anything else keeps the terminal open: here the master end, with the
// README's scripts/sample-pty its slave as well. Left on, it turns every
// later open but root's away as busy, this program's own next one included.
TEST_F(TtySerialPortLinesTest, EveryWayThePortClosesLeavesTheTerminalToTheNextOpen) {
  const std::string& device = pty_->slave_path();
  auto exclusive = [](int fd) {
    int on = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &on), 0) << std::strerror(errno);
    return on == 1;
  };
  const struct {
    const char* name;
    bool opens;  // else the open fails after the device was made exclusive
    std::function<void(std::unique_ptr<TtySerialPort>&)> close;
  } cases[] = {
      {"closed", true, [](auto& port) { ASSERT_TRUE(port->set_PortOpen(false).ok()); }},
      {"dropped while open", true, [](auto& port) { port.reset(); }},
      {"lost", true,
       [&](auto& port) {
         lines_.fail = true;
         ASSERT_TRUE(run_events_until([&] { return !port->PortOpen(); }, 5000));
       }},
      {"a speed the driver has no name for", false, [](auto&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.fail = false;
    // Another descriptor watches the flag and keeps the terminal as it is.
    const int watch = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    auto port = make_port();
    if (c.opens) {
      open(*port);
      EXPECT_TRUE(exclusive(watch));
    } else {
      ASSERT_TRUE(port->set_Settings("12345,n,8,1").ok());
      ASSERT_EQ(port->set_PortOpen(true).error, kCommErrorNotSerial);
    }
    c.close(port);
    EXPECT_FALSE(exclusive(watch));
    ::close(watch);
    test::AsAnOrdinaryUser exclusive_open_binds;
    const int next = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(next, 0) << std::strerror(errno);
    if (next >= 0) ::close(next);
  }
}

// A flag another program set stays on: it keeps the terminal to itself.
// Root opens it all the same, and must not take it away on closing.
TEST_F(TtySerialPortTest, AnotherProgramsExclusiveModeOutlastsOurClose) {
  const std::string& device = pty_->slave_path();
  const int theirs = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(theirs, 0) << std::strerror(errno);
  ASSERT_EQ(::ioctl(theirs, TIOCEXCL), 0);
  ASSERT_TRUE(port_->set_Settings("115200,n,8,1").ok());
  CommResult opened = port_->set_PortOpen(true);
  if (opened.ok()) {
    ASSERT_TRUE(port_->set_PortOpen(false).ok());
  } else {
    EXPECT_EQ(opened.error, kCommErrorPortInUse) << opened.description;
  }
  int on = 0;
  ASSERT_EQ(::ioctl(theirs, TIOCGEXCL, &on), 0);
  EXPECT_EQ(on, 1) << (opened.ok() ? "cleared by our close" : "cleared by our failed open");
  ::close(theirs);
}

// A reception started again while the port is still open (the stop before
// any byte waits for one) runs the open sequence, which closes the port and
// opens it again; as the start-up's check before it, where the port opens
// and closes at once. Each open follows this program's own close.
TEST_F(TtySerialPortTest, TheOpenSequenceOpensAgainWhatItHasJustClosed) {
  test::AsAnOrdinaryUser exclusive_open_binds;
  test::FakeMainDisplay display;
  test::MemoryFileSystem disk;
  test::FakeClock clock;
  FrmMain form{display, disk, clock};
  port_check(form, display, *port_, store_);
  ASSERT_TRUE(display.messages.empty()) << display.messages.front();
  ASSERT_FALSE(port_->PortOpen());
  for (const char* start : {"the first start", "a start while open"}) {
    SCOPED_TRACE(start);
    EXPECT_TRUE(init_port(form, display, *port_, store_, PortRequest::kOpen));
    EXPECT_TRUE(display.messages.empty()) << display.messages.front();
    EXPECT_TRUE(port_->PortOpen());
  }
  ASSERT_TRUE(port_->set_RThreshold(1).ok());
  ASSERT_TRUE(pty_->write_all("after the reopen").is_ok());
  EXPECT_TRUE(run_events_until([&] { return !events_.empty(); }, 5000));
  EXPECT_EQ(port_->Input(), "after the reopen");
}

TEST_F(TtySerialPortTest, HandshakingSetsTheDriversFlowControl) {
  struct Case {
    int handshaking;
    bool rtscts, xon_xoff;
  } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(port_->set_Handshaking(c.handshaking).ok());
    ASSERT_TRUE(port_->set_PortOpen(true).ok());
    termios t{};
    ASSERT_EQ(::tcgetattr(pty_->master(), &t), 0);  // a pty master shows the slave's settings
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << c.handshaking;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon_xoff) << c.handshaking;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon_xoff) << c.handshaking;
    ASSERT_TRUE(port_->set_PortOpen(false).ok());
  }
}

TEST_F(TtySerialPortTest, InvalidValuesAndOperationsFailWithTheirNumbers) {
  struct Case {
    const char* what;
    std::function<CommResult()> operation;
    int error;
  } closed[] = {
      {"empty speed", [&] { return port_->set_Settings(",n,8,1"); }, kCommErrorInvalidValue},
      {"unknown parity", [&] { return port_->set_Settings("9600,q,8,1"); }, kCommErrorInvalidValue},
      {"1.5 stop bits", [&] { return port_->set_Settings("9600,n,8,1.5"); },
       kCommErrorInvalidValue},
      {"handshaking 4", [&] { return port_->set_Handshaking(4); }, kCommErrorInvalidValue},
      {"threshold -1", [&] { return port_->set_RThreshold(-1); }, kCommErrorInvalidValue},
      {"port 0", [&] { return port_->set_CommPort(0); }, kCommErrorInvalidValue},
  };
  for (const Case& c : closed) {
    CommResult r = c.operation();
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.description.rfind("無効なプロパティ値です: ", 0), 0u) << r.description;
  }
  open(*port_);
  EXPECT_EQ(port_->set_CommPort(2).error, kCommErrorPortOpen);
  EXPECT_EQ(port_->set_PortOpen(true).error, kCommErrorPortOpen);
  EXPECT_TRUE(port_->PortOpen());
  EXPECT_EQ(port_->CommPort(), 1);
}

}  // namespace
}  // namespace bt
