#include "posix/device_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "posix/comm_errors.h"
#include "posix/this_machine.h"
#include "tests/support/lock_holders.h"
#include "tests/support/process_views.h"
#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

std::string binary(std::int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

TEST(LockFile, NameIsTheDeviceBelowDev) {
  EXPECT_EQ(lock_file_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(lock_file_name("/dev/pts/3"), "LCK..pts_3");
}

TEST(LockFile, PidIsReadInEveryUsualFormAndOnlyInTheRangeOfProcessIds) {
  const struct {
    std::string content;
    std::optional<long> pid;
  } cases[] = {
      {"      4321\n", 4321},  // the convention: ten characters, right-aligned
      {"      4321", 4321},
      {"4321\n", 4321},
      {"4321", 4321},  // four bytes, but text
      {binary(4321), 4321},
      {"4321\nsome-program\nhost\n", 4321},  // lines after it
      {"4194304\n", 4194304},                // the highest process ID Linux allows
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"pid\n", std::nullopt},
      {"12ab\n", std::nullopt},
      {"0\n", std::nullopt},
      {"-4321\n", std::nullopt},
      {"12345678901\n", std::nullopt},
      {"4194305\n", std::nullopt},
      {"2147483648\n", std::nullopt},
      {binary(0), std::nullopt},
      {binary(4194305), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_file_pid(c.content), c.pid) << c.content;
}

// The real-time clock's time `by` ago (ahead of it when negative).
timespec ago(seconds by) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= by.count();
  return now;
}

TEST(LockFile, ContentsAreJudgedByOneRule) {
  test::LockHolders holders;  // started before the files judged below
  ASSERT_TRUE(holders.ok());
  const std::string live = std::to_string(holders.live) + "\n";
  const std::string self = std::to_string(::getpid()) + "\n";
  const std::string dead = std::to_string(holders.dead) + "\n";
  const std::string zombie = std::to_string(holders.zombie) + "\n";
  const seconds just_now = seconds(0);
  const seconds young = seconds(3);
  const seconds almost = kUnreadableLockAge - seconds(1);
  const seconds old = kUnreadableLockAge;
  const seconds ahead = seconds(-3600);  // written by a clock that runs ahead
  const seconds before_this_test = std::chrono::hours(10);
  timespec since_boot{};
  ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &since_boot), 0);
  const seconds before_boot = seconds(since_boot.tv_sec + 60);

  const struct {
    std::string content;
    seconds age;
    LockVerdict::Kind kind;
  } cases[] = {
      // A number in range names a process: the lock holds while it runs,
      // however old the file, and even when, by the file's time, it was
      // written before its process started: the clock may have been set
      // since.
      {live, just_now, LockVerdict::kHeld},
      {binary(holders.live), just_now, LockVerdict::kHeld},
      {self, just_now, LockVerdict::kHeld},
      {"1\n", just_now, LockVerdict::kHeld},  // another user's to a user: kill() says EPERM
      {dead, just_now, LockVerdict::kLeftOver},
      {zombie, just_now, LockVerdict::kLeftOver},
      {live, before_this_test, LockVerdict::kHeld},
      {binary(holders.live), before_this_test, LockVerdict::kHeld},
      {self, before_this_test, LockVerdict::kHeld},
      {"1\n", before_boot, LockVerdict::kHeld},
      // Anything else is left over only once it is old.
      {"", young, LockVerdict::kUnreadable},
      {"", almost, LockVerdict::kUnreadable},
      {"", ahead, LockVerdict::kUnreadable},
      {"", old, LockVerdict::kLeftOver},
      {"garbage", young, LockVerdict::kUnreadable},
      {"garbage", old, LockVerdict::kLeftOver},
      {"0\n", young, LockVerdict::kUnreadable},
      {"-17\n", young, LockVerdict::kUnreadable},
      {"12345678901\n", young, LockVerdict::kUnreadable},
      {"4194305\n", young, LockVerdict::kUnreadable},
      {"4194305\n", old, LockVerdict::kLeftOver},
      {"2147483648\n", young, LockVerdict::kUnreadable},
      {"2147483648\n", old, LockVerdict::kLeftOver},
  };
  for (const auto& c : cases) {
    const LockVerdict verdict = judge_lock(c.content, ago(c.age));
    EXPECT_EQ(verdict.kind, c.kind) << "\"" << c.content << "\", " << c.age.count() << " s";
  }

  // A kernel thread makes no lock: its ID in one is a leftover's, given
  // again (low IDs go to kernel threads early in every boot).
  test::ChosenProcesses machine;
  machine.stats[2] = test::ChosenProcesses::fields('S', machine.kKernelThread, 0);
  machine.stats[300] = test::ChosenProcesses::fields('S', 0, 500);
  EXPECT_EQ(judge_lock("2\n", ago(just_now), machine).kind, LockVerdict::kLeftOver);
  EXPECT_EQ(judge_lock("300\n", ago(just_now), machine).kind, LockVerdict::kHeld);
}

// The lock was written just now by a process that started a moment before
// it, and then the clock was set. Nothing about the holder has changed: a
// live one still holds, one that has ended still does not.
TEST(LockFile, NoStepOfTheClockTurnsALiveLockIntoALeftOverOne) {
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const timespec written = this_machine().real_time();
  const struct {
    const char* holder;
    std::string content;
    LockVerdict::Kind kind;
  } cases[] = {
      {"live", std::to_string(holders.live) + "\n", LockVerdict::kHeld},
      {"live, binary", binary(holders.live), LockVerdict::kHeld},
      {"this process", std::to_string(::getpid()) + "\n", LockVerdict::kHeld},
      {"gone", std::to_string(holders.dead) + "\n", LockVerdict::kLeftOver},
      {"zombie", std::to_string(holders.zombie) + "\n", LockVerdict::kLeftOver},
  };
  for (const seconds step : test::kClockSteps) {
    test::SteppedMachine machine(step);
    for (const auto& c : cases)
      EXPECT_EQ(judge_lock(c.content, written, machine).kind, c.kind)
          << c.holder << ", clock set by " << step.count() << " s";
  }
}

class DeviceLockTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path().string(); }
  std::string path() const { return dir_.file("LCK..ttyUSB7"); }
  std::string content() const { return content_of(path()); }
  static std::string content_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  // As if the lock file had last been written `by` ago.
  void backdate(seconds by) {
    const timespec then = ago(by);
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // The names in the lock folder besides the lock's: nothing may stay there.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path()))
      if (entry.path() != path()) names.push_back(entry.path().filename().string());
    return names;
  }
  static std::string own_line() {
    char line[16];
    std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(::getpid()));
    return line;
  }

  test::ScratchFolder dir_{"bt-lock"};
  const std::string device_ = "/dev/ttyUSB7";
};

TEST_F(DeviceLockTest, AFileOfItsOwnIsWrittenInTheUsualFormAndRemovedAfter) {
  {
    const CommOr<DeviceLock> lock = DeviceLock::take(folder(), device_);
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(content(), own_line());
    // Others must be able to read who holds the device.
    EXPECT_EQ(fs::status(path()).permissions() & fs::perms::others_read, fs::perms::others_read);
  }
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_TRUE(fs::is_empty(dir_.path())) << "a temporary file was left behind";
}

// What lies at the lock's name before the open, and what becomes of it.
TEST_F(DeviceLockTest, WhatLiesThereIsHonouredReplacedOrTold) {
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const std::string target = dir_.file("target");
  bool no_device = false;
  enum Outcome { kInUse, kReplaced, kTold };
  const struct {
    const char* what;
    std::function<void()> make;
    Outcome outcome;
  } cases[] = {
      {"a live process", [&] { write(std::to_string(holders.live) + "\n"); }, kInUse},
      {"a process that has gone", [&] { write(std::to_string(holders.dead) + "\n"); }, kReplaced},
      {"a zombie", [&] { write(std::to_string(holders.zombie) + "\n"); }, kReplaced},
      // By the file's time written before its process started: its ID may
      // have been given again, or the clock set since, and a live lock must
      // never be taken for a leftover.
      {"a live process, by the file's time started after it",
       [&] {
         write(std::to_string(holders.live) + "\n");
         backdate(std::chrono::hours(1));
       },
       kInUse},
      {"this process, by the file's time started after it",
       [&] {
         write(own_line());
         backdate(std::chrono::hours(10));
       },
       kInUse},
      {"no process ID, just written", [&] { write(""); }, kTold},
      {"no process ID, long ago",
       [&] {
         write("garbage");
         backdate(minutes(10));
       },
       kReplaced},
      {"a link to a lock of a process that has gone",
       [&] {
         std::ofstream(target) << holders.dead << "\n";
         fs::create_symlink(target, path());
       },
       kTold},
      {"a link to nothing", [&] { fs::create_symlink(dir_.file("nothing"), path()); }, kTold},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(path().c_str(), 0644), 0); }, kTold},
      {"a folder", [&] { fs::create_directory(path()); }, kTold},
      {"a device (/dev/null's numbers), where this user may make one",
       [&] { no_device = ::mknod(path().c_str(), S_IFCHR | 0644, ::makedev(1, 3)) != 0; }, kTold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path());
    fs::remove(target);
    c.make();
    if (no_device) continue;
    const fs::file_status before = fs::symlink_status(path());
    const std::string held = fs::is_regular_file(before) ? content() : "";

    CommOr<DeviceLock> taken = DeviceLock::take(folder(), device_);
    switch (c.outcome) {
      case kInUse:
        EXPECT_EQ(taken.error, kCommErrorPortInUse) << taken.description;
        break;
      case kReplaced:
        EXPECT_TRUE(taken.ok()) << taken.description;
        EXPECT_EQ(content(), own_line());
        break;
      case kTold:
        EXPECT_EQ(taken.error, kCommErrorOpenFailed);
        EXPECT_NE(taken.description.find(path()), std::string::npos) << taken.description;
        break;
    }
    if (c.outcome != kReplaced) {
      EXPECT_EQ(fs::symlink_status(path()).type(), before.type());
      if (fs::is_regular_file(before)) {
        EXPECT_EQ(content(), held);
      }
      if (fs::exists(target)) {
        EXPECT_EQ(content_of(target), std::to_string(holders.dead) + "\n");
      }
    }
    fs::remove(target);
    EXPECT_EQ(others(), std::vector<std::string>{});
  }
}

// Another program judges the same left-over lock at the same moment, and acts
// on it between this process's look and its removal. Whatever it put there in
// that instant is judged afresh and kept; only the left-over lock goes.
TEST_F(DeviceLockTest, WhatAnotherProgramPutInPlaceOfALeftOverLockIsKept) {
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const std::string theirs = std::to_string(holders.live) + "\n";
  enum Outcome { kInUse, kTold, kTaken };
  const struct {
    const char* what;
    std::function<void()> act;
    Outcome outcome;
    std::string left;  // what the lock file holds after
  } cases[] = {
      // The same file, so the same inode: only its content tells.
      {"its ID written over the left-over one",
       [&] { std::ofstream(path(), std::ios::binary | std::ios::trunc) << theirs; }, kInUse,
       theirs},
      {"cleared and made anew",
       [&] {
         fs::remove(path());
         write(theirs);
       },
       kInUse, theirs},
      {"cleared and made anew, not yet written",
       [&] {
         fs::remove(path());
         write("");
       },
       kTold, ""},
      {"cleared only", [&] { fs::remove(path()); }, kTaken, own_line()},
      {"cleared and made anew by one that ended too",
       [&] {
         fs::remove(path());
         write(std::to_string(holders.dead) + "\n");
       },
       kTaken, own_line()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(std::to_string(holders.dead) + "\n");
    CommOr<DeviceLock> taken = DeviceLock::take(folder(), device_, c.act);
    switch (c.outcome) {
      case kInUse:
        EXPECT_EQ(taken.error, kCommErrorPortInUse) << taken.description;
        break;
      case kTold:
        EXPECT_EQ(taken.error, kCommErrorOpenFailed) << taken.description;
        break;
      case kTaken:
        EXPECT_TRUE(taken.ok()) << taken.description;
        break;
    }
    EXPECT_EQ(content(), c.left);
    EXPECT_EQ(others(), std::vector<std::string>{});
    taken.value.reset();
    fs::remove(path());
  }
}

// Without /proc (a chroot, a container that has none) the lock cannot be
// linked from a file without a name: it is written under the usual temporary
// name of this process's and linked from there, and a file a process gone
// before left under that name is no obstacle.
TEST_F(DeviceLockTest, WithoutProcTheLockIsMadeUnderATemporaryName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc";
  constexpr int kNoNamespace = 2;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // /proc covered by an empty folder, in a mount namespace of the child's
    // own: nothing outside it sees the change.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      ::_exit(kNoNamespace);
    if (::access("/proc/self/fd", F_OK) == 0) ::_exit(3);
    std::ofstream(folder() + "/LTMP." + std::to_string(::getpid())) << "left by another";
    const CommOr<DeviceLock> lock = DeviceLock::take(folder(), device_);
    // Out without the lock's destructor: the file stays to be looked at.
    ::_exit(lock.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "cannot make a mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char line[16];
  std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(child));
  EXPECT_EQ(content(), line);
  EXPECT_EQ(others(), std::vector<std::string>{});
  EXPECT_EQ(fs::status(path()).permissions() & fs::perms::others_read, fs::perms::others_read);
}

}  // namespace
}  // namespace bt
