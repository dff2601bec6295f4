// The behaviour every FileSystem keeps, run against the real disk and the
// memory one the logic's tests use: a case where the fake answered otherwise
// than the disk would let those tests pass on a program that fails for real.
// The cases reach the disk only through the interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "posix/posix_file_system.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

// A folder of its own on the real disk, removed with it.
class RealDisk {
 public:
  // The folder name joins the process id and the running test's name, so test programs running
  // side by side don't share a root. current_test_info() is null outside a test, so a RealDisk
  // must be made while one runs, as the fixture's member is.
  RealDisk()
      : root_(std::filesystem::temp_directory_path() /
              ("bt-contract-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Clears what an earlier process with the same id may have left, since several tests count on
    // an empty root.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~RealDisk() { std::filesystem::remove_all(root_); }
  FileSystem& fs() { return *fs_; }
  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
  std::unique_ptr<FileSystem> fs_ = make_posix_file_system();
};

// Offers the same fs() and root() as RealDisk. The fixture is a template over the two, so they
// need no common base, only matching calls.
class MemoryDisk {
 public:
  // The root is put straight into the fake's set of directories, the counterpart of RealDisk's
  // create_directories, so that files made directly under it have a parent.
  MemoryDisk() { fs_.directories.insert(root()); }
  FileSystem& fs() { return fs_; }
  std::string root() const { return "/contract"; }

 private:
  test::MemoryFileSystem fs_;
};

// GoogleTest builds a new fixture, and with it a new Disk, for each test, so no test sees
// another's files. The base class depends on the template parameter, which is why the test bodies
// reach these helpers through `this->`.
template <class Disk>
class FileSystemContract : public ::testing::Test {
 protected:
  FileSystem& fs() { return disk_.fs(); }
  std::string root() const { return disk_.root(); }
  std::string path(const std::string& name) const { return disk_.root() + "/" + name; }

  // Returns the first failure among create, append and close, so a test can check the code of a
  // refused create directly, as with kExclusive on a taken name.
  Status write(const std::string& name, std::string_view content,
               CreateMode mode = CreateMode::kReplace) {
    auto file = fs().create_writable(path(name), mode);
    if (!file.is_ok()) return file.status();
    if (Status appended = file.value()->append(content); !appended.is_ok()) return appended;
    return file.value()->close();
  }

  // The whole content, read in pieces of `piece` bytes.
  Result<std::string> read(const std::string& name, std::size_t piece = 4096) {
    auto file = fs().open_readable(path(name), ReadableKind::kRegularFile);
    if (!file.is_ok()) return file.status();
    std::string content;
    std::vector<char> buffer(piece);
    for (;;) {
      // `piece` must be above zero, because a count of zero is taken as the end of the file. A
      // short read does not end the loop: 5006 bytes in pieces of 4096 may come as 4096, then 910,
      // then 0.
      Result<std::size_t> n = file.value()->read(buffer.data(), buffer.size());
      if (!n.is_ok()) return n.status();
      if (n.value() == 0) return content;
      // Appends by count and not as a C string, so zero bytes in the content survive.
      content.append(buffer.data(), n.value());
    }
  }

  // The content, or what stopped its reading.
  std::string content(const std::string& name, std::size_t piece = 4096) {
    Result<std::string> got = read(name, piece);
    // A failed read becomes a text of its own, so a test expecting "" can't pass on a file that
    // could not be opened, and the mismatch prints the reason.
    return got.is_ok() ? got.value() : "(unreadable: " + got.status().message() + ")";
  }

  std::vector<std::string> listed(const std::string& folder) {
    auto names = fs().list_folder(folder);
    EXPECT_TRUE(names.is_ok()) << names.status().message();
    // A failed listing has already been recorded above. The empty list stands in so that value()
    // isn't called on an error and the test can go on.
    std::vector<std::string> sorted = names.is_ok() ? names.value() : std::vector<std::string>{};
    // Sorted so that tests can compare with a fixed list, whatever order the folder gives its
    // names in.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  static Status waited(std::unique_ptr<PendingSync> sync) {
    // outcome() gives nothing when the time runs out, which becomes a kIo failure here. The limit
    // covers this call only: a PendingSync like DiskWaiter's waits in its destructor until the job
    // has ended.
    return sync->outcome(std::chrono::seconds(30))
        .value_or(Status::error(ErrorCode::kIo, "the sync did not end"));
  }

 private:
  Disk disk_;
};

using Disks = ::testing::Types<RealDisk, MemoryDisk>;
class DiskNames {
 public:
  template <class Disk>
  static std::string GetName(int) {
    // Whatever isn't RealDisk is called "Memory", so a third disk type needs a branch here as well
    // as a place in Disks.
    return std::is_same_v<Disk, RealDisk> ? "Real" : "Memory";
  }
};
TYPED_TEST_SUITE(FileSystemContract, Disks, DiskNames);

TYPED_TEST(FileSystemContract, BytesWrittenAreReadBackWholeInPiecesOfAnySize) {
  // The length 6 is needed: without it the string would end at the zero byte, after "a". The line
  // ends and 0xff would show up a text conversion, and the 5006 bytes in total don't fit one read
  // of 4096.
  const std::string bytes = std::string("a\0b\r\n\xff", 6) + std::string(5000, 'z');
  auto file = this->fs().create_writable(this->path("f"), CreateMode::kExclusive);
  ASSERT_TRUE(file.is_ok());
  ASSERT_TRUE(file.value()->append(bytes).is_ok());
  EXPECT_EQ(file.value()->bytes_written(), bytes.size());
  ASSERT_TRUE(file.value()->flush().is_ok());
  // Visible to a reader once flushed, before the close.
  EXPECT_EQ(this->content("f", 3), bytes);
  ASSERT_TRUE(file.value()->close().is_ok());
  EXPECT_FALSE(file.value()->append("late").is_ok()) << "an append after the close";
  // The sizes are one byte at a time, a buffer smaller than the file, and one of 5007 bytes, which
  // is larger than the file.
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, bytes.size() + 1})
    EXPECT_EQ(this->content("f", piece), bytes) << piece;
  Result<FileInfo> info = this->fs().file_info(this->path("f"));
  ASSERT_TRUE(info.is_ok());
  EXPECT_EQ(info.value().size, bytes.size());
}

TYPED_TEST(FileSystemContract, ReplaceEmptiesAFileAndExclusiveLeavesItAlone) {
  ASSERT_TRUE(this->write("f", "old content").is_ok());
  // The refusal comes from the create, so write() returns before it appends anything.
  EXPECT_EQ(this->write("f", "new", CreateMode::kExclusive).code(), ErrorCode::kAlreadyExists);
  EXPECT_EQ(this->content("f"), "old content");
  // The new content is shorter on purpose: written over the old without emptying it, "new" would
  // leave "new content".
  ASSERT_TRUE(this->write("f", "new", CreateMode::kReplace).is_ok());
  EXPECT_EQ(this->content("f"), "new");
}

TYPED_TEST(FileSystemContract, ARenameGivesANameOnlyWhenItIsFree) {
  ASSERT_TRUE(this->write("part", "new").is_ok());
  ASSERT_TRUE(this->write("taken", "someone else's").is_ok());
  EXPECT_EQ(this->fs().rename_no_replace(this->path("part"), this->path("taken")).code(),
            ErrorCode::kAlreadyExists);
  // A refused rename must leave both files as they were, the one in the way and the one to be
  // moved.
  EXPECT_EQ(this->content("taken"), "someone else's");
  EXPECT_EQ(this->content("part"), "new");

  ASSERT_TRUE(this->fs().rename_no_replace(this->path("part"), this->path("free")).is_ok());
  EXPECT_EQ(this->content("free"), "new");
  EXPECT_EQ(this->read("part").status().code(), ErrorCode::kNotFound);
}

TYPED_TEST(FileSystemContract, AFolderListsWhatIsDirectlyInItFilesAndFolders) {
  ASSERT_TRUE(this->write("a", "x").is_ok());
  ASSERT_TRUE(this->write(".hidden", "x").is_ok());
  ASSERT_TRUE(this->fs().create_directories(this->path("sub/deeper")).is_ok());
  ASSERT_TRUE(this->write("sub/deeper/f", "x").is_ok());
  // Names starting with a dot are listed, "." and ".." are not, and the file two levels down
  // doesn't appear. ".hidden" comes first because '.' sorts before letters.
  EXPECT_EQ(this->listed(this->root()), (std::vector<std::string>{".hidden", "a", "sub"}));
  EXPECT_EQ(this->listed(this->path("sub")), (std::vector<std::string>{"deeper"}));

  ASSERT_TRUE(this->fs().remove(this->path(".hidden")).is_ok());
  EXPECT_EQ(this->listed(this->root()), (std::vector<std::string>{"a", "sub"}));
}

TYPED_TEST(FileSystemContract, WhatIsNotThereIsNotFound) {
  FileSystem& fs = this->fs();
  const std::string missing = this->path("missing");
  // Each call is reduced to its Status so that one loop can check them. The lambdas capture by
  // reference, which holds because they run within this test.
  const struct {
    const char* call;
    std::function<Status()> run;
  } cases[] = {
      {"open_readable",
       [&] { return fs.open_readable(missing, ReadableKind::kRegularFile).status(); }},
      {"create_writable in a missing folder",
       [&] { return fs.create_writable(missing + "/f", CreateMode::kReplace).status(); }},
      {"rename_no_replace", [&] { return fs.rename_no_replace(missing, this->path("to")); }},
      {"remove", [&] { return fs.remove(missing); }},
      {"list_folder", [&] { return fs.list_folder(missing).status(); }},
      {"file_info", [&] { return fs.file_info(missing).status(); }},
      {"hold_folder", [&] { return fs.hold_folder(missing).status(); }},
      {"sync_folder_later", [&] { return this->waited(fs.sync_folder_later(missing)); }},
      {"lock_file in a missing folder",
       [&] { return fs.lock_file(missing + "/lock", "PID 1\n").status(); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run().code(), ErrorCode::kNotFound) << c.call;
}

TYPED_TEST(FileSystemContract, FoldersAreMadeWithTheirParentsButNeverOverAFile) {
  EXPECT_TRUE(this->fs().create_directories(this->path("a/b/c")).is_ok());
  EXPECT_TRUE(this->fs().create_directories(this->path("a/b/c")).is_ok()) << "a second time";
  EXPECT_TRUE(this->write("a/b/c/f", "x").is_ok());
  ASSERT_TRUE(this->write("plain", "x").is_ok());
  // Only the failure is checked here, not its code: first with a file where the folder should be,
  // then with a file in the middle of the path.
  EXPECT_FALSE(this->fs().create_directories(this->path("plain")).is_ok());
  EXPECT_FALSE(this->fs().create_directories(this->path("plain/below")).is_ok());
  EXPECT_EQ(this->content("plain"), "x");
}

TYPED_TEST(FileSystemContract, AnOpenFileKnowsWhetherItsNameStillLeadsToIt) {
  // An ASSERT inside one of these lambdas leaves only the lambda; the loop below carries on with
  // its own checks.
  const struct {
    const char* name;
    std::function<void()> act;
    bool still_named;
  } cases[] = {
      {"left alone", [] {}, true},
      {"removed", [&] { ASSERT_TRUE(this->fs().remove(this->path("f")).is_ok()); }, false},
      {"replaced by another of its name",
       [&] {
         // Afterwards "f" exists again but is a different file, so an answer based on the name's
         // existence alone would be wrong.
         ASSERT_TRUE(this->fs().remove(this->path("f")).is_ok());
         ASSERT_TRUE(this->write("f", "another").is_ok());
       },
       false},
      {"renamed away",
       [&] {
         ASSERT_TRUE(this->fs().rename_no_replace(this->path("f"), this->path("g")).is_ok());
         ASSERT_TRUE(this->fs().remove(this->path("g")).is_ok());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = this->fs().create_writable(this->path("f"), CreateMode::kReplace);
    ASSERT_TRUE(file.is_ok());
    c.act();
    EXPECT_EQ(file.value()->still_named(this->path("f")), c.still_named);
    ASSERT_TRUE(file.value()->close().is_ok());
    // False even for the case left alone, where "f" is still in the folder: a closed file no
    // longer answers for any name.
    EXPECT_FALSE(file.value()->still_named(this->path("f"))) << "once closed";
    (void)this->fs().remove(this->path("f"));
  }
}

// The receive file: a reception keeps a scan out, and a scan keeps its file
// whole against a reception that would empty it.
TYPED_TEST(FileSystemContract, TheReceiveFilesLockKeepsOutAScanAndAScanKeepsItsFileWhole) {
  const std::string receive = this->path("getdata.txt");
  {
    auto receiving = this->fs().create_locked(receive);
    ASSERT_TRUE(receiving.is_ok()) << receiving.status().message();
    ASSERT_TRUE(receiving.value()->append("half a record").is_ok());
    // Opening succeeds while the reception holds its lock. Only lock() tells the scan that the
    // file is busy, so a scan has to call it before it relies on the content.
    auto scan = this->fs().open_readable(receive, ReadableKind::kOwnFile);
    ASSERT_TRUE(scan.is_ok());
    EXPECT_EQ(scan.value()->lock().code(), ErrorCode::kBusy);
    EXPECT_EQ(this->fs().create_locked(receive).status().code(), ErrorCode::kBusy);
  }
  auto scan = this->fs().open_readable(receive, ReadableKind::kOwnFile);
  ASSERT_TRUE(scan.is_ok());
  ASSERT_TRUE(scan.value()->lock().is_ok()) << "the lock went with the reception";
  EXPECT_TRUE(scan.value()->lock().is_ok()) << "a second look of the holder";
  // create_locked has to be refused before it empties the file; the next line checks that the half
  // record is still there.
  EXPECT_EQ(this->fs().create_locked(receive).status().code(), ErrorCode::kBusy);
  EXPECT_EQ(this->content("getdata.txt"), "half a record") << "emptied under a scan";
  // Destroys the open file inside the Result, which releases the scan's lock before the next
  // reception asks for it.
  scan.value().reset();
  auto next = this->fs().create_locked(receive);
  ASSERT_TRUE(next.is_ok()) << "the lock went with the scan";
  EXPECT_EQ(this->content("getdata.txt"), "") << "a reception starts empty";
}

// A scan that opened the receive file just before a reception began, and
// takes the lock once that reception has let go of the file before it,
// reads what the name holds: the reception's own file, locked while it
// receives, then what it wrote. Never the transfer before.
TYPED_TEST(FileSystemContract, AScanOpenedBeforeAReceptionReadsWhatThatReceptionWrote) {
  const std::string receive = this->path("getdata.txt");
  for (ReadableKind kind : {ReadableKind::kOwnFile, ReadableKind::kRegularFile}) {
    SCOPED_TRACE(kind == ReadableKind::kOwnFile ? "the window's scan" : "brenvik-scan");
    ASSERT_TRUE(this->write("getdata.txt", "the transfer before").is_ok());
    auto scan = this->fs().open_readable(receive, kind);
    ASSERT_TRUE(scan.is_ok());
    auto receiving = this->fs().create_locked(receive);
    ASSERT_TRUE(receiving.is_ok()) << receiving.status().message();
    // What the reception handed to the disk's thread is done once a later
    // sync has ended.
    ASSERT_TRUE(this->waited(this->fs().sync_folder_later(this->root())).is_ok());
    // The scan was opened before this reception began, yet its lock() meets the reception's lock,
    // so it must go by the file that the name leads to now.
    EXPECT_EQ(scan.value()->lock().code(), ErrorCode::kBusy);
    ASSERT_TRUE(receiving.value()->append("this transfer").is_ok());
    ASSERT_TRUE(receiving.value()->close().is_ok());
    ASSERT_TRUE(scan.value()->lock().is_ok()) << "the lock went with the reception";
    std::string got;
    char buffer[64];
    // The 0 only gives `n` a starting value; the condition replaces it before the first use. The
    // loop stops at the end or on an error, and an error before the end leaves `got` short, so the
    // comparison below fails.
    for (Result<std::size_t> n = 0;
         (n = scan.value()->read(buffer, sizeof buffer)).is_ok() && n.value() > 0;)
      got.append(buffer, n.value());
    EXPECT_EQ(got, "this transfer");
  }
}

TYPED_TEST(FileSystemContract, AFileLockIsRefusedWithItsHoldersTextUntilReleased) {
  const std::string lock = this->path("getdata.lock");
  {
    auto held = this->fs().lock_file(lock, "PID 42 brenvik-tolvane\n");
    ASSERT_TRUE(held.is_ok()) << held.status().message();
    // Refused although the same process asks, so the lock belongs to the object that holds it and
    // not to the process.
    auto refused = this->fs().lock_file(lock, "PID 7 another\n");
    EXPECT_EQ(refused.status().code(), ErrorCode::kBusy);
    EXPECT_EQ(refused.status().message(), "PID 42 brenvik-tolvane\n");
    EXPECT_EQ(this->listed(this->root()), std::vector<std::string>{"getdata.lock"});
  }
  EXPECT_EQ(this->content("getdata.lock"), "") << "a released lock names no holder";
  // The lock returned here is a temporary, released at the end of the statement.
  EXPECT_TRUE(this->fs().lock_file(lock, "PID 7 another\n").is_ok());
}

TYPED_TEST(FileSystemContract, OneFolderIsHeldAtATime) {
  ASSERT_TRUE(this->fs().create_directories(this->path("work")).is_ok());
  ASSERT_TRUE(this->fs().create_directories(this->path("other")).is_ok());
  {
    auto held = this->fs().hold_folder(this->path("work"));
    ASSERT_TRUE(held.is_ok());
    EXPECT_TRUE(held.value()->still_named());
    // A different folder is refused too: the limit is one held folder at a time, not one holder
    // for each folder.
    EXPECT_EQ(this->fs().hold_folder(this->path("other")).status().code(), ErrorCode::kBusy);
    ASSERT_TRUE(this->write("work/.a.part", "whole").is_ok());
    ASSERT_TRUE(
        this->fs().rename_no_replace(this->path("work/.a.part"), this->path("work/a.mpf")).is_ok());
    EXPECT_EQ(this->listed(this->path("work")), std::vector<std::string>{"a.mpf"});
  }
  EXPECT_TRUE(this->fs().hold_folder(this->path("other")).is_ok()) << "let go with its holder";
}

TYPED_TEST(FileSystemContract, ASyncHandedOverEndsWithTheFileWholeAndClosed) {
  auto file = this->fs().create_writable(this->path("a.mpf"), CreateMode::kExclusive);
  ASSERT_TRUE(file.is_ok());
  ASSERT_TRUE(file.value()->append("whole").is_ok());
  // The file is moved into the sync, so the test must not use it from here on and reads the
  // content back by name.
  EXPECT_TRUE(this->waited(this->fs().sync_later(std::move(file.value()))).is_ok());
  EXPECT_TRUE(this->waited(this->fs().sync_folder_later(this->root())).is_ok());
  EXPECT_EQ(this->content("a.mpf"), "whole");
}

TYPED_TEST(FileSystemContract, ThisProcessesMarkIsAWriterThatRuns) {
  EXPECT_TRUE(this->fs().writer_runs(this->fs().writer_mark()));
}

}  // namespace
}  // namespace bt
