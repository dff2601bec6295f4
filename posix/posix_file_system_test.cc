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
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_system.h"
#include "posix/posix_file_system.h"
#include "posix/this_machine.h"
#include "tests/support/lock_holders.h"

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

  auto r = disk->open_readable(path("f"), ReadableKind::kRegularFile);
  ASSERT_TRUE(r.is_ok());
  char buf[16];
  auto n = r.value()->read(buf, sizeof buf);
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(std::string(buf, n.value()), bytes);
  EXPECT_EQ(r.value()->read(buf, sizeof buf).value(), 0u);
}

TEST_F(PosixFileSystemTest, SyncsLaterEndInTheOrderGivenWithTheirOwnOutcomes) {
  std::vector<std::unique_ptr<PendingSync>> pending;
  for (const char* name : {"a", "b"}) {
    auto w = disk->create_writable(path(name), CreateMode::kExclusive);
    ASSERT_TRUE(w.is_ok());
    ASSERT_TRUE(w.value()->append(name).is_ok());
    pending.push_back(disk->sync_later(std::move(w.value())));
  }
  pending.push_back(disk->sync_folder_later(dir.string()));
  pending.push_back(disk->sync_folder_later(path("missing")));
  // Waiting for the last one has waited for those before it.
  const std::optional<Status> missing = pending[3]->outcome(std::chrono::seconds(30));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code(), ErrorCode::kNotFound);
  for (int i = 0; i < 3; ++i) {
    const std::optional<Status> done = pending[i]->outcome({});
    ASSERT_TRUE(done.has_value()) << i;
    EXPECT_TRUE(done->is_ok()) << i << ": " << done->message();
  }
  EXPECT_EQ(slurp(path("a")), "a");
  // The files are closed once synced: this process holds no descriptor of b.
  bool b_open = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    b_open |= fs::read_symlink(entry.path(), ec) == path("b");
  }
  EXPECT_FALSE(b_open);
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
  auto missing = disk->open_readable(path("nothing"), ReadableKind::kRegularFile);
  EXPECT_EQ(missing.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(missing.status().message().find("ありません"), std::string::npos);

  for (ReadableKind kind : {ReadableKind::kRegularFile, ReadableKind::kRegularFileOrStream}) {
    EXPECT_EQ(disk->open_readable(dir.string(), kind).status().code(), ErrorCode::kNotRegularFile);
  }
  EXPECT_EQ(disk->create_writable(path("no/such/dir/f"), CreateMode::kReplace).status().code(),
            ErrorCode::kNotFound);

  std::ofstream(path("plain")) << "x";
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
  ASSERT_EQ(::utimensat(AT_FDCWD, path("f").c_str(), times, 0), 0);
  const std::string saved_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
  const bool had_tz = std::getenv("TZ") != nullptr;
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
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

// A temporary file's writer is told by the mark in its name: this process's
// carries its start, so that a later process with its id is not taken for
// it (core/writer_mark.h has the rule).
TEST_F(PosixFileSystemTest, MarksItsTemporariesWithThisProcessAndItsStart) {
  const WriterMark own = disk->writer_mark();
  EXPECT_EQ(own.pid, static_cast<long>(::getpid()));
  EXPECT_EQ(own.start, process_start(::getpid(), this_machine()));
  ASSERT_TRUE(own.start);
  EXPECT_TRUE(disk->writer_runs(own));
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const std::optional<ProcessStart> started = process_start(holders.live, this_machine());
  ASSERT_TRUE(started);
  EXPECT_TRUE(disk->writer_runs({holders.live, started}));
  const ProcessStart earlier{started->ticks - 1, started->boot};
  EXPECT_FALSE(disk->writer_runs({holders.live, earlier}));
  EXPECT_FALSE(disk->writer_runs({holders.dead, std::nullopt}));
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
    int writer = ::open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  Status refused = opened.get();
  EXPECT_FALSE(waited) << "open() waited for the pipe's writer";
  EXPECT_EQ(refused.code(), ErrorCode::kNotRegularFile);
  EXPECT_NE(refused.message().find("通常のファイルではありません"), std::string::npos);
  EXPECT_NE(refused.message().find("パイプ"), std::string::npos);

  EXPECT_EQ(disk->open_readable("/dev/null", ReadableKind::kRegularFile).status().code(),
            ErrorCode::kNotRegularFile);

  // The console scanner's way: the pipe is read, and reads wait for the data.
  std::thread writer([&] { std::ofstream(path("fifo"), std::ios::binary) << "through a pipe"; });
  auto stream = disk->open_readable(path("fifo"), ReadableKind::kRegularFileOrStream);
  std::string got;
  if (stream.is_ok()) {
    char buf[64];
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

// What a reception has open a scan meets under every name of the file: a
// link, a second hard link, /dev/stdin; and a reception cannot empty a file
// that a scan reads.
TEST_F(PosixFileSystemTest, TheLockIsOnTheFileWhateverNameOpensIt) {
  std::ofstream(path("getdata.txt")) << "half a record";
  fs::create_symlink(path("getdata.txt"), path("symlink.txt"));
  fs::create_hard_link(path("getdata.txt"), path("hardlink.txt"));
  {
    auto receiving = disk->create_locked(path("getdata.txt"));
    ASSERT_TRUE(receiving.is_ok()) << receiving.status().message();
    for (const char* name : {"getdata.txt", "symlink.txt", "hardlink.txt"}) {
      auto scan = disk->open_readable(path(name), ReadableKind::kRegularFileOrStream);
      ASSERT_TRUE(scan.is_ok()) << name;
      Status locked = scan.value()->lock();
      EXPECT_EQ(locked.code(), ErrorCode::kBusy) << name;
      EXPECT_EQ(locked.message(), "PID " + std::to_string(::getpid()) + " posix_test") << name;
    }
    // brenvik-scan /dev/stdin < getdata.txt, in a child with that stdin.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int file = ::open(path("hardlink.txt").c_str(), O_RDONLY);
      if (file < 0 || ::dup2(file, STDIN_FILENO) < 0) ::_exit(2);
      auto scan = disk->open_readable("/dev/stdin", ReadableKind::kRegularFileOrStream);
      ::_exit(scan.is_ok() && scan.value()->lock().code() == ErrorCode::kBusy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "/dev/stdin skipped the lock";
  }
  EXPECT_EQ(slurp(path("getdata.txt")), "") << "the reception emptied it";

  std::ofstream(path("getdata.txt")) << "being scanned";
  auto scan = disk->open_readable(path("symlink.txt"), ReadableKind::kRegularFile);
  ASSERT_TRUE(scan.is_ok());
  ASSERT_TRUE(scan.value()->lock().is_ok());
  EXPECT_EQ(disk->create_locked(path("getdata.txt")).status().code(), ErrorCode::kBusy);
  EXPECT_EQ(slurp(path("getdata.txt")), "being scanned") << "emptied under a scan";
  scan.value().reset();
  EXPECT_TRUE(disk->create_locked(path("getdata.txt")).is_ok()) << "the lock went with the scan";
}

// A file whose sync waits until the test lets it end: the disk's thread is
// busy with it meanwhile.
class HeldSyncFile : public WritableFile {
 public:
  HeldSyncFile(std::promise<void>& started, std::shared_future<void> ended)
      : started_(started), ended_(std::move(ended)) {}
  Status append(std::string_view) override { return Status::ok(); }
  std::uint64_t bytes_written() const override { return 0; }
  Status flush() override { return Status::ok(); }
  Status sync() override {
    started_.set_value();
    ended_.wait();
    return Status::ok();
  }
  Status close() override { return Status::ok(); }
  bool still_named(const std::string&) const override { return false; }

 private:
  std::promise<void>& started_;
  std::shared_future<void> ended_;
};

// What this process has open of `file` by the name it had, deleted since.
bool holds_deleted(const std::string& file) {
  bool held = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    held |= fs::read_symlink(entry.path(), ec) == file + " (deleted)";
  }
  return held;
}

// Emptying a large receive file frees its blocks, which takes the disk a
// tenth of a second for a gigabyte: a new reception gets a new empty file
// at once, and the disk's thread lets the old one go.
TEST_F(PosixFileSystemTest, AReceptionGetsAFreshFileAndTheOldOneIsFreedOnTheDiskThread) {
  const std::string receive = path("getdata.txt");
  std::ofstream(receive, std::ios::binary) << std::string(1 << 20, 'x');
  std::unique_ptr<PendingSync> busy;
  // Ends the held sync however the test ends, before `busy` waits for it.
  struct EndSync {
    std::promise<void> promise;
    bool ended = false;
    void now() {
      if (!std::exchange(ended, true)) promise.set_value();
    }
    ~EndSync() { now(); }
  } end_sync;
  std::promise<void> started;
  busy = disk->sync_later(
      std::make_unique<HeldSyncFile>(started, end_sync.promise.get_future().share()));
  started.get_future().wait();

  auto receiving = disk->create_locked(receive);
  ASSERT_TRUE(receiving.is_ok()) << receiving.status().message();
  EXPECT_EQ(fs::file_size(receive), 0u);
  EXPECT_TRUE(receiving.value()->still_named(receive));
  EXPECT_TRUE(holds_deleted(receive)) << "the old file was freed on this thread";
  auto scan = disk->open_readable(receive, ReadableKind::kOwnFile);
  ASSERT_TRUE(scan.is_ok());
  EXPECT_EQ(scan.value()->lock().code(), ErrorCode::kBusy) << "the new file is unlocked";
  scan.value().reset();

  end_sync.now();
  ASSERT_TRUE(busy->outcome(std::chrono::seconds(30)).has_value());
  // A later sync ends after what was handed over before it.
  ASSERT_TRUE(disk->sync_folder_later(dir.string())->outcome(std::chrono::seconds(30)));
  EXPECT_FALSE(holds_deleted(receive));
  ASSERT_TRUE(receiving.value()->append("new").is_ok());
  EXPECT_EQ(slurp(receive), "new");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"getdata.txt"}) << "a temporary stayed behind";
}

// Where a new file would change what the name means, or the folder does not
// allow one, the reception empties the file there in place, on its own
// thread as it always did.
TEST_F(PosixFileSystemTest, AReceiveFileIsEmptiedInPlaceWhereANewOneWouldChangeItsMeaning) {
  const std::string receive = path("getdata.txt");
  const struct {
    const char* name;
    bool needs_root;
    std::function<void()> make;
    std::function<void()> check;
  } cases[] = {
      {"a second hard link", false, [&] { fs::create_hard_link(receive, path("hardlink.txt")); },
       [&] {
         EXPECT_EQ(slurp(path("hardlink.txt")), "") << "the other name kept the old content";
       }},
      {"another user's file", true, [&] { ASSERT_EQ(::chown(receive.c_str(), 65534, 65534), 0); },
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(receive.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 65534u) << "it became this user's";
       }},
      {"a folder at the temporary name", false,
       [&] { fs::create_directory(path(".getdata.txt.fresh")); }, [] {}},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      skipped += std::string(" ") + c.name + " (needs root to give a file another owner);";
      continue;
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(receive, std::ios::binary) << "the transfer before";
    c.make();
    struct stat before {};
    ASSERT_EQ(::stat(receive.c_str(), &before), 0);
    auto receiving = disk->create_locked(receive);
    ASSERT_TRUE(receiving.is_ok()) << receiving.status().message();
    struct stat after {};
    ASSERT_EQ(::stat(receive.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced by a new file";
    EXPECT_EQ(after.st_size, 0);
    EXPECT_TRUE(receiving.value()->still_named(receive));
    EXPECT_FALSE(holds_deleted(receive));
    c.check();
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run:" << skipped;
}

// A temporary left by a crash between its making and its rename is
// removed by the next reception, whatever stands there, and what a link
// there points to is left alone.
TEST_F(PosixFileSystemTest, AReceptionClearsATemporaryLeftByACrash) {
  const std::string receive = path("getdata.txt");
  const std::string temporary = path(".getdata.txt.fresh");
  const struct {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"an empty file", [&] { std::ofstream{temporary}; }},
      {"a file others may read",
       [&] {
         std::ofstream(temporary) << "x";
         fs::permissions(temporary, fs::perms(0644));
       }},
      {"a link to someone's file", [&] { fs::create_symlink(path("someone"), temporary); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(path("someone")) << "someone's file";
    std::ofstream(receive) << "the transfer before";
    c.leave();
    auto receiving = disk->create_locked(receive);
    ASSERT_TRUE(receiving.is_ok()) << receiving.status().message();
    EXPECT_EQ(fs::file_size(receive), 0u);
    EXPECT_EQ(fs::status(receive).permissions(), fs::perms(0600));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << "the temporary stayed";
    EXPECT_EQ(slurp(path("someone")), "someone's file");
    EXPECT_TRUE(receiving.value()->still_named(receive));
  }
}

// The receive file and the working folder's lock file are the program's own:
// what someone else put under their names is neither followed, nor waited
// on, nor written.
TEST_F(PosixFileSystemTest, OwnFilesAreNeverOpenedThroughALinkNorWaitedOn) {
  std::ofstream(path("target")) << "someone's file";
  fs::create_symlink(path("target"), path("link"));
  fs::create_symlink("/dev/null", path("to-null"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("folder"));
  const struct {
    const char* name;
    const char* told;
  } cases[] = {
      {"link", "シンボリックリンク"},
      {"to-null", "シンボリックリンク"},
      {"fifo", "名前付きパイプ"},
      {"folder", "フォルダ"},
  };
  const struct {
    const char* as;
    std::function<Status(const std::string&)> open;
  } opens[] = {
      {"the receive file", [&](const std::string& p) { return disk->create_locked(p).status(); }},
      {"the lock file",
       [&](const std::string& p) { return disk->lock_file(p, "PID 1\n").status(); }},
      {"the receive file scanned",
       [&](const std::string& p) {
         return disk->open_readable(p, ReadableKind::kOwnFile).status();
       }},
  };
  for (const auto& c : cases) {
    for (const auto& o : opens) {
      SCOPED_TRACE(std::string(c.name) + " as " + o.as);
      // Were an open to wait for the pipe's other end, the watchdog plays it.
      auto opened = std::async(std::launch::async, [&] { return o.open(path(c.name)); });
      if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waited";
        int other_end = ::open(path("fifo").c_str(), O_RDWR | O_NONBLOCK);
        opened.wait();
        ::close(other_end);
      }
      Status refused = opened.get();
      EXPECT_EQ(refused.code(), ErrorCode::kNotRegularFile);
      EXPECT_NE(refused.message().find(c.told), std::string::npos) << refused.message();
    }
  }
  EXPECT_EQ(slurp(path("target")), "someone's file");
  // A file of its own is read, and a file named by the user through a link.
  EXPECT_TRUE(disk->open_readable(path("target"), ReadableKind::kOwnFile).is_ok());
  EXPECT_TRUE(disk->open_readable(path("link"), ReadableKind::kRegularFile).is_ok());
}

TEST_F(PosixFileSystemTest, AFileKnowsWhetherItsNameStillLeadsToIt) {
  fs::create_directory(path("work"));
  const struct {
    const char* name;
    std::function<void()> act;
    bool still_named;
  } cases[] = {
      {"left alone", [] {}, true},
      {"deleted", [&] { fs::remove(path("work/getdata.txt")); }, false},
      {"its folder deleted", [&] { fs::remove_all(path("work")); }, false},
      {"its folder moved away", [&] { fs::rename(path("work"), path("moved")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("moved"));
    fs::create_directories(path("work"));
    auto file = disk->create_locked(path("work/getdata.txt"));
    ASSERT_TRUE(file.is_ok());
    c.act();
    EXPECT_EQ(file.value()->still_named(path("work/getdata.txt")), c.still_named);
  }
}

TEST_F(PosixFileSystemTest, AFolderThatCannotBeMadeSaysWhatStandsInItsWay) {
  std::ofstream(path("file")) << "x";
  fs::create_symlink(path("gone"), path("dangling"));
  const struct {
    const char* folder;
    std::string told;
  } cases[] = {
      {"file", path("file") + " はフォルダではありません。"},
      {"file/tmp", path("file") + " はフォルダではありません。"},
      {"dangling", path("dangling") + " は存在しない " + path("gone") + " へのリンクです。"},
  };
  for (const auto& c : cases) {
    Status made = disk->create_directories(path(c.folder));
    EXPECT_FALSE(made.is_ok()) << c.folder;
    EXPECT_EQ(made.message(), c.told) << c.folder;
  }
}

// The handheld's library is personal data, and a file another user may open
// is one they may lock: every file and folder the program makes is its
// user's alone, whatever the umask lets through. A folder that is there
// keeps its mode; the program's own files of an earlier version are made
// its user's alone at their next use.
TEST_F(PosixFileSystemTest, WhatItMakesIsItsUsersAlone) {
  struct NoUmask {
    mode_t before = ::umask(0);
    ~NoUmask() { ::umask(before); }
  } no_umask;
  fs::create_directory(path("shared"));
  fs::permissions(path("shared"), fs::perms(0755));
  std::ofstream(path("old-receive")) << "from an earlier version";
  std::ofstream(path("old-lock")) << "";
  fs::permissions(path("old-receive"), fs::perms(0644));
  fs::permissions(path("old-lock"), fs::perms(0666));
  const auto mode = [&](const char* name) {
    struct stat st {};
    return ::stat(path(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  };
  const struct {
    const char* made;
    std::function<bool()> make;
    mode_t mode;
  } cases[] = {
      {"shared/a/b", [&] { return disk->create_directories(path("shared/a/b")).is_ok(); }, 0700},
      {"shared/a", [] { return true; }, 0700},
      {"shared", [] { return true; }, 0755},
      {"mpf.part",
       [&] { return disk->create_writable(path("mpf.part"), CreateMode::kExclusive).is_ok(); },
       0600},
      {"index", [&] { return disk->create_writable(path("index"), CreateMode::kReplace).is_ok(); },
       0600},
      {"receive", [&] { return disk->create_locked(path("receive")).is_ok(); }, 0600},
      {"lock", [&] { return disk->lock_file(path("lock"), "PID 1\n").is_ok(); }, 0600},
      {"old-receive", [&] { return disk->create_locked(path("old-receive")).is_ok(); }, 0600},
      {"old-lock", [&] { return disk->lock_file(path("old-lock"), "PID 1\n").is_ok(); }, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    ASSERT_TRUE(c.make());
    EXPECT_EQ(mode(c.made), c.mode);
  }
}

// Names inside a held folder are found in that very folder, also after it
// was moved away and a new one of its name made: what was begun there ends
// there.
TEST_F(PosixFileSystemTest, AHeldFolderKeepsItsNamesWhenItIsMovedAway) {
  fs::create_directory(path("work"));
  const std::string work = path("work");
  auto held = disk->hold_folder(work);
  ASSERT_TRUE(held.is_ok());
  EXPECT_EQ(disk->hold_folder(work).status().code(), ErrorCode::kBusy) << "one at a time";
  auto part = disk->create_writable(work + "/.a.part-1", CreateMode::kExclusive);
  ASSERT_TRUE(part.is_ok());
  ASSERT_TRUE(part.value()->append("whole").is_ok());
  ASSERT_TRUE(part.value()->close().is_ok());
  std::ofstream(path("work/.b.part-1")) << "left by a killed writer";
  EXPECT_TRUE(held.value()->still_named());

  fs::rename(work, path("moved"));
  fs::create_directory(work);  // made again by whoever looks for it
  EXPECT_FALSE(held.value()->still_named());
  ASSERT_TRUE(disk->rename_no_replace(work + "/.a.part-1", work + "/a.mpf").is_ok());
  ASSERT_TRUE(disk->remove(work + "/.b.part-1").is_ok());
  auto names = disk->list_folder(work);
  ASSERT_TRUE(names.is_ok());
  EXPECT_EQ(names.value(), std::vector<std::string>{"a.mpf"});
  auto info = disk->file_info(work + "/a.mpf");
  ASSERT_TRUE(info.is_ok());
  EXPECT_EQ(info.value().size, 5u);
  std::unique_ptr<PendingSync> synced = disk->sync_folder_later(work);
  EXPECT_TRUE(
      synced->outcome(std::chrono::seconds(30)).value_or(Status::error(ErrorCode::kIo, "")));
  EXPECT_EQ(slurp(path("moved/a.mpf")), "whole");
  EXPECT_TRUE(fs::is_empty(work));

  held.value().reset();  // let go: the names are found by path again
  EXPECT_EQ(disk->list_folder(work).value(), std::vector<std::string>{});
  EXPECT_TRUE(disk->hold_folder(path("moved")).is_ok());
}

}  // namespace
}  // namespace bt
