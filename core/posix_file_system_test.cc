#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/file_system.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

struct PosixFileSystemTest : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("bt-fs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
  std::unique_ptr<FileSystem> disk = make_posix_file_system();
};

TEST_F(PosixFileSystemTest, WritesAndReadsBackBinaryBytes) {
  const std::string bytes("a\0b\r\n\xff", 6);
  auto w = disk->create_writable(path("f"), CreateMode::kReplace);
  ASSERT_TRUE(w.is_ok());
  ASSERT_TRUE(w.value()->append(bytes).is_ok());
  ASSERT_TRUE(w.value()->flush().is_ok());
  // Visible to a reader before close: nothing is held back.
  EXPECT_EQ(slurp(path("f")), bytes);
  ASSERT_TRUE(w.value()->close().is_ok());

  auto r = disk->open_readable(path("f"));
  ASSERT_TRUE(r.is_ok());
  char buf[16];
  auto n = r.value()->read(buf, sizeof buf);
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(std::string(buf, n.value()), bytes);
  EXPECT_EQ(r.value()->read(buf, sizeof buf).value(), 0u);
}

TEST_F(PosixFileSystemTest, ReplaceTruncatesAndExclusiveRefuses) {
  std::ofstream(path("f")) << "old content";
  {
    auto w = disk->create_writable(path("f"), CreateMode::kExclusive);
    ASSERT_FALSE(w.is_ok());
    EXPECT_EQ(w.status().code(), ErrorCode::kAlreadyExists);
  }
  EXPECT_EQ(slurp(path("f")), "old content");
  auto w = disk->create_writable(path("f"), CreateMode::kReplace);
  ASSERT_TRUE(w.is_ok());
  ASSERT_TRUE(w.value()->append("new").is_ok());
  ASSERT_TRUE(w.value()->close().is_ok());
  EXPECT_EQ(slurp(path("f")), "new");
}

TEST_F(PosixFileSystemTest, FailuresCarryCodesAndJapaneseReasons) {
  auto missing = disk->open_readable(path("nothing"));
  EXPECT_EQ(missing.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(missing.status().message().find("ありません"), std::string::npos);

  EXPECT_EQ(disk->open_readable(dir.string()).status().code(), ErrorCode::kIo);
  EXPECT_EQ(disk->create_writable(path("no/such/dir/f"), CreateMode::kReplace).status().code(),
            ErrorCode::kNotFound);

  std::ofstream(path("plain")) << "x";
  EXPECT_FALSE(disk->create_directories(path("plain")).is_ok());
  EXPECT_TRUE(disk->create_directories(path("a/b/c")).is_ok());
  EXPECT_TRUE(disk->create_directories(path("a/b/c")).is_ok());
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
}

TEST_F(PosixFileSystemTest, AShortWriteCountsTheBytesThatReachedTheFile) {
  // In a child: a file size limit makes the kernel take part of a write and
  // refuse the rest, as a disk that fills up does.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto w = disk->create_writable(path("f"), CreateMode::kReplace);
    Status appended = w.value()->append(std::string(1500, 'x'));
    const bool counted = w.value()->bytes_written() == 1000;
    ::_exit(!appended.is_ok() && appended.code() == ErrorCode::kNoSpace && counted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the count is not what the file holds";
  EXPECT_EQ(slurp(path("f")), std::string(1000, 'x'));
}

TEST_F(PosixFileSystemTest, AFileLockKeepsOutAnotherProcessAndNamesItsHolder) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = disk->lock_file(path("getdata.lock"), "PID 42 other copy\n");
    char c = held.is_ok() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);  // holds it until the parent has looked
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto refused = disk->lock_file(path("getdata.lock"), "PID 7 this copy\n");
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.status().code(), ErrorCode::kBusy);
  EXPECT_EQ(refused.status().message(), "PID 42 other copy\n");

  (void)!::write(done[1], "x", 1);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  {
    // The holder has gone: the lock is free, and it names its new holder.
    auto taken = disk->lock_file(path("getdata.lock"), "PID 7 this copy\n");
    ASSERT_TRUE(taken.is_ok()) << taken.status().message();
    EXPECT_EQ(slurp(path("getdata.lock")), "PID 7 this copy\n");
    // A second request of the same process is refused as well.
    EXPECT_EQ(disk->lock_file(path("getdata.lock"), "again").status().code(), ErrorCode::kBusy);
  }
  EXPECT_EQ(slurp(path("getdata.lock")), "") << "a released lock names no holder";
}

}  // namespace
}  // namespace bt
