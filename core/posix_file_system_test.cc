#include <gtest/gtest.h>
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

}  // namespace
}  // namespace bt
