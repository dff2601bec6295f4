/*
 * Runs the lock file code in a scratch folder in place of the system's, so no real device or lock
 * is involved. The LockFile tests check the naming and parsing functions alone. The DeviceLockTest
 * ones plant a file as another program would, call take or clear_foreign_lock, and compare the
 * bytes left on disk. Real process IDs decide the outcome: this process's own, or its parent's as
 * a live stranger.
 */
#include "platform/device_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/comm_errors.h"
#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

TEST(LockFile, NameIsTheDeviceBelowDev) {
  EXPECT_EQ(lock_file_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(lock_file_name("/dev/pts/3"), "LCK..pts_3");
}

TEST(LockFile, PidIsReadInEveryUsualForm) {
  std::int32_t binary = 4321;
  // Copied in the machine's byte order, the way lock_file_pid copies it back. 4321 is 0x10E1, and
  // the byte 0xE1 is neither digit nor blank, so the four bytes are not taken for text.
  std::string binary_form(4, '\0');
  std::memcpy(binary_form.data(), &binary, 4);
  const struct {
    std::string content;
    std::optional<long> pid;
  } cases[] = {
      {"      4321\n", 4321},  // the convention: ten characters, right-aligned
      {"      4321", 4321},
      {"4321\n", 4321},
      {"4321", 4321},  // four bytes, but text
      {binary_form, 4321},
      {"4321\nbrenvik-tolvane\nhost\n", 4321},  // QLockFile's lines after it
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"pid\n", std::nullopt},
      {"12ab\n", std::nullopt},
      {"0\n", std::nullopt},
      {std::string("\0\0\0\0", 4), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_file_pid(c.content), c.pid) << c.content;
}

class DeviceLockTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path().string(); }
  // Has to be the name lock_file_name gives for device_, or the helpers would look at a different
  // file than the code under test.
  std::string path() const { return dir_.file("LCK..ttyUSB7"); }
  std::string content() const {
    std::ifstream in(path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  static std::string own_line() {
    char line[16];
    // Process ID 4321 gives six spaces, four digits and a newline: 11 characters, which with the
    // terminator fit in 16.
    std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(::getpid()));
    return line;
  }

  testing::ScratchFolder dir_{"bt-lock"};
  const std::string device_ = "/dev/ttyUSB7";
};

TEST_F(DeviceLockTest, AFileOfItsOwnIsWrittenInTheUsualFormAndRemovedAfter) {
  {
    // The inner scope ends the lock's life, so its destructor has run before the check that the
    // file is gone.
    std::optional<DeviceLock> lock;
    ASSERT_TRUE(DeviceLock::take(folder(), device_, lock).ok());
    EXPECT_EQ(content(), own_line());
  }
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(DeviceLockTest, QSerialPortsFileGetsThePidFirstAndIsLeftToIt) {
  // The ID starts out left-aligned, so the rewrite to ten characters shows. take finds its own ID
  // there, keeps what follows the first newline and holds no path, which is why the destructor
  // leaves the file.
  write(std::to_string(::getpid()) + "\nbrenvik-tolvane\nhost\n");
  {
    std::optional<DeviceLock> lock;
    ASSERT_TRUE(DeviceLock::take(folder(), device_, lock).ok());
    EXPECT_EQ(content(), own_line() + "brenvik-tolvane\nhost\n");
  }
  EXPECT_TRUE(fs::exists(path())) << "QSerialPort removes its own file when it closes";
}

TEST_F(DeviceLockTest, ALiveLockFoundAfterTheOpenIsNeverTouched) {
  const std::string other = std::to_string(::getppid()) + "\n";
  write(other);
  std::optional<DeviceLock> lock;
  CommResult taken = DeviceLock::take(folder(), device_, lock);
  EXPECT_EQ(taken.error, kCommErrorPortInUse);
  EXPECT_EQ(content(), other);
  EXPECT_EQ(clear_foreign_lock(folder(), device_).error, kCommErrorPortInUse);
  EXPECT_EQ(content(), other);
}

TEST_F(DeviceLockTest, ALockWithoutAPidIsNamedAndLeftAlone) {
  // Seven bytes rule out the binary form, and without a leading digit the text form yields no ID
  // either.
  write("garbage");
  CommResult cleared = clear_foreign_lock(folder(), device_);
  EXPECT_EQ(cleared.error, kCommErrorOpenFailed);
  EXPECT_NE(cleared.description.find(path()), std::string::npos) << cleared.description;
  EXPECT_EQ(content(), "garbage");
}

}  // namespace
}  // namespace bt
