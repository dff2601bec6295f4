/*
 * Runs the file system from make_posix_file_system() against the real disk, each test in a
 * temporary folder of its own. Results are checked through the standard library where possible, so
 * an error in the tested code cannot hide itself. Child processes stand in where a test needs a
 * second process or a limit that must not touch the test program; they report through exit
 * statuses or pipes, and the parent waits for them before it goes on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/file_system.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

// The folder's name joins the process id and the test's name, so tests that run at the same time
// in separate processes do not share files.
struct PosixFileSystemTest : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("bt-fs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that was killed may have left a folder under the same process id.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  // Reads through a stream of its own, not through `disk`. A missing file gives an empty string
  // too, so a test that expects "" does not prove that the file exists.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
  std::unique_ptr<FileSystem> disk = make_posix_file_system();
};

TEST_F(PosixFileSystemTest, WritesAndReadsBackBinaryBytes) {
  // The length is given because the text holds a zero byte, at which the constructor without a
  // length would stop after "a".
  const std::string bytes("a\0b\r\n\xff", 6);
  auto w = disk->create_writable(path("f"), CreateMode::kReplace);
  ASSERT_TRUE(w.is_ok());
  ASSERT_TRUE(w.value()->append(bytes).is_ok());
  ASSERT_TRUE(w.value()->flush().is_ok());
  // Visible to a reader before close: nothing is held back.
  EXPECT_EQ(slurp(path("f")), bytes);
  ASSERT_TRUE(w.value()->close().is_ok());

  auto r = disk->open_readable(path("f"), ReadableKind::kRegularFile);
  ASSERT_TRUE(r.is_ok());
  char buf[16];
  auto n = r.value()->read(buf, sizeof buf);
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(std::string(buf, n.value()), bytes);
  // The first read took all 6 bytes; at the end a read succeeds with 0 and is no error.
  EXPECT_EQ(r.value()->read(buf, sizeof buf).value(), 0u);
}

TEST_F(PosixFileSystemTest, ReplaceTruncatesAndExclusiveRefuses) {
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before the next line looks at it.
  std::ofstream(path("f")) << "old content";
  {
    auto w = disk->create_writable(path("f"), CreateMode::kExclusive);
    ASSERT_FALSE(w.is_ok());
    EXPECT_EQ(w.status().code(), ErrorCode::kAlreadyExists);
  }
  // The refused creation must not have emptied the file on its way.
  EXPECT_EQ(slurp(path("f")), "old content");
  auto w = disk->create_writable(path("f"), CreateMode::kReplace);
  ASSERT_TRUE(w.is_ok());
  ASSERT_TRUE(w.value()->append("new").is_ok());
  ASSERT_TRUE(w.value()->close().is_ok());
  EXPECT_EQ(slurp(path("f")), "new");
}

TEST_F(PosixFileSystemTest, FailuresCarryCodesAndJapaneseReasons) {
  auto missing = disk->open_readable(path("nothing"), ReadableKind::kRegularFile);
  EXPECT_EQ(missing.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(missing.status().message().find("ありません"), std::string::npos);

  for (ReadableKind kind : {ReadableKind::kRegularFile, ReadableKind::kRegularFileOrStream}) {
    EXPECT_EQ(disk->open_readable(dir.string(), kind).status().code(), ErrorCode::kNotRegularFile);
  }
  EXPECT_EQ(disk->create_writable(path("no/such/dir/f"), CreateMode::kReplace).status().code(),
            ErrorCode::kNotFound);

  std::ofstream(path("plain")) << "x";
  // A plain file in the folder's place is a failure, while a folder that already exists, as in the
  // second "a/b/c" call, is a success.
  EXPECT_FALSE(disk->create_directories(path("plain")).is_ok());
  EXPECT_TRUE(disk->create_directories(path("a/b/c")).is_ok());
  EXPECT_TRUE(disk->create_directories(path("a/b/c")).is_ok());
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
}

TEST_F(PosixFileSystemTest, RenameNeverReplacesAnExistingFile) {
  std::ofstream(path("part")) << "new";
  std::ofstream(path("taken")) << "someone else's";
  Status refused = disk->rename_no_replace(path("part"), path("taken"));
  EXPECT_EQ(refused.code(), ErrorCode::kAlreadyExists);
  // After the refusal both files must be as they were: the target not overwritten, the source not
  // lost.
  EXPECT_EQ(slurp(path("taken")), "someone else's");
  EXPECT_EQ(slurp(path("part")), "new");

  ASSERT_TRUE(disk->rename_no_replace(path("part"), path("free")).is_ok());
  EXPECT_EQ(slurp(path("free")), "new");
  EXPECT_FALSE(fs::exists(path("part")));
  EXPECT_EQ(disk->rename_no_replace(path("part"), path("other")).code(), ErrorCode::kNotFound);
}

TEST_F(PosixFileSystemTest, ListsAndRemovesFiles) {
  for (const char* name : {"a", ".hidden"}) std::ofstream(path(name)) << "x";
  fs::create_directories(path("sub"));
  auto names = disk->list_folder(dir.string());
  ASSERT_TRUE(names.is_ok());
  // A folder is listed in no fixed order, so the names are sorted before they are compared. Hidden
  // files and subfolders belong to the list; "." and ".." do not.
  std::sort(names.value().begin(), names.value().end());
  EXPECT_EQ(names.value(), (std::vector<std::string>{".hidden", "a", "sub"}));

  ASSERT_TRUE(disk->remove(path(".hidden")).is_ok());
  EXPECT_FALSE(fs::exists(path(".hidden")));
  EXPECT_EQ(disk->remove(path(".hidden")).code(), ErrorCode::kNotFound);
  EXPECT_EQ(disk->list_folder(path("missing")).status().code(), ErrorCode::kNotFound);
}

TEST_F(PosixFileSystemTest, FileInfoIsTheSizeAndTheLocalModificationTime) {
  std::ofstream(path("f")) << "12345";
  // 2026-12-19 19:05:06 UTC, which is the next morning in Japan.
  const timespec times[2] = {{0, UTIME_OMIT}, {1797707106, 0}};
  // UTIME_OMIT leaves the access time alone; only the modification time is set.
  ASSERT_EQ(::utimensat(AT_FDCWD, path("f").c_str(), times, 0), 0);
  // Copied before setenv(), which may make the pointer from getenv() invalid.
  const std::string saved_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
  const bool had_tz = std::getenv("TZ") != nullptr;
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  // In a POSIX TZ value "JST-9" means nine hours ahead of UTC, so 19:05:06 becomes 04:05:06 on the
  // next day. The old zone is put back before the first assertion, since a failed one leaves the
  // test at once.
  Result<FileInfo> info = disk->file_info(path("f"));
  had_tz ? (void)::setenv("TZ", saved_tz.c_str(), 1) : (void)::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(info.is_ok()) << info.status().message();
  EXPECT_EQ(info.value().size, 5u);
  const LocalTime& t = info.value().modified;
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
            std::vector<int>({2026, 12, 20, 4, 5, 6}));
  EXPECT_EQ(disk->file_info(path("missing")).status().code(), ErrorCode::kNotFound);
}

TEST_F(PosixFileSystemTest, TellsARunningProcessFromOneThatEnded) {
  EXPECT_TRUE(disk->process_running(disk->process_id()));
  EXPECT_TRUE(disk->process_running(1));  // someone else's: kill() says EPERM
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit() skips the destructors and exit handlers of the test program, of which the child holds
  // a copy.
  if (child == 0) ::_exit(0);
  // Until its status is collected the child would remain as a zombie with its id still taken.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(disk->process_running(child));
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so a
  // bare kill() would take both for running processes.
  EXPECT_FALSE(disk->process_running(0));
  EXPECT_FALSE(disk->process_running(-1));
}

TEST_F(PosixFileSystemTest, AFileIsReadOnlyWhenRegularAndAPipeNeverMakesTheOpenWait) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // A blocking open would wait here for a writer that never comes; the
  // watchdog plays that writer after a while so the test ends either way.
  auto opened = std::async(std::launch::async, [&] {
    return disk->open_readable(path("fifo"), ReadableKind::kRegularFile).status();
  });
  bool waited = false;
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    waited = true;
    // With O_NONBLOCK this open succeeds only if a reader has the pipe open or waits to open it;
    // otherwise it fails at once and the watchdog itself cannot hang.
    int writer = ::open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  // Fetched after the watchdog has acted, because get() waits for the open to return.
  Status refused = opened.get();
  EXPECT_FALSE(waited) << "open() waited for the pipe's writer";
  EXPECT_EQ(refused.code(), ErrorCode::kNotRegularFile);
  EXPECT_NE(refused.message().find("通常のファイルではありません"), std::string::npos);
  EXPECT_NE(refused.message().find("パイプ"), std::string::npos);

  // A device that is no pipe is refused for a regular file as well.
  EXPECT_EQ(disk->open_readable("/dev/null", ReadableKind::kRegularFile).status().code(),
            ErrorCode::kNotRegularFile);

  // The console scanner's way: the pipe is read, and reads wait for the data.
  std::thread writer([&] { std::ofstream(path("fifo"), std::ios::binary) << "through a pipe"; });
  // Opening a pipe for writing waits for a reader, which is why the writer has a thread of its
  // own.
  auto stream = disk->open_readable(path("fifo"), ReadableKind::kRegularFileOrStream);
  std::string got;
  if (stream.is_ok()) {
    char buf[64];
    // The starting 0 is replaced by the first read before it is tested. The loop ends when the
    // writer has closed the pipe and a read returns 0, or when a read fails.
    for (Result<std::size_t> n = 0;
         (n = stream.value()->read(buf, sizeof buf)).is_ok() && n.value() > 0;)
      got.append(buf, n.value());
  }
  writer.join();
  EXPECT_EQ(got, "through a pipe");
}

TEST_F(PosixFileSystemTest, AShortWriteCountsTheBytesThatReachedTheFile) {
  // In a child: a file size limit makes the kernel take part of a write and
  // refuse the rest, as a disk that fills up does.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Set in the child only: a process without privileges cannot raise its hard limit again, and
    // later tests would inherit it.
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto w = disk->create_writable(path("f"), CreateMode::kReplace);
    // The kernel takes 1000 of the 1500 bytes and refuses the other 500 with EFBIG, which arrives
    // as kNoSpace. The count must say 1000, neither 0 nor 1500.
    Status appended = w.value()->append(std::string(1500, 'x'));
    const bool counted = w.value()->bytes_written() == 1000;
    ::_exit(!appended.is_ok() && appended.code() == ErrorCode::kNoSpace && counted ? 0 : 1);
  }
  int status = 0;
  // A failed expectation inside the child would not reach this process, so the child folds its
  // checks into its exit status.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the count is not what the file holds";
  EXPECT_EQ(slurp(path("f")), std::string(1000, 'x'));
}

TEST_F(PosixFileSystemTest, AFileLockKeepsOutAnotherProcessAndNamesItsHolder) {
  // `ready` carries the child's result to the parent, `done` the parent's leave to end. Without
  // them the parent could ask for the lock before it is held or after it is gone.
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
  // Waits until the child has tried to take the lock; 'n' would mean that it failed.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto refused = disk->lock_file(path("getdata.lock"), "PID 7 this copy\n");
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.status().code(), ErrorCode::kBusy);
  // The message is the text the holder gave, not the text of this request.
  EXPECT_EQ(refused.status().message(), "PID 42 other copy\n");

  (void)!::write(done[1], "x", 1);
  // The child ends through _exit(), which runs no destructors, so its lock has to come free by the
  // end of the process alone. Waiting makes sure that this has happened.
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
  // Outside the block, because `taken` releases the lock when it is destroyed there.
  EXPECT_EQ(slurp(path("getdata.lock")), "") << "a released lock names no holder";
}

}  // namespace
}  // namespace bt
