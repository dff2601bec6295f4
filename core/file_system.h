// The disk behind a narrow interface, so it can be mocked out for tests and
// failures (disk full, a folder that vanishes) can be injected without a disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/status.h"
#include "core/writer_mark.h"

namespace bt {

// A file open for sequential reading. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `capacity` bytes into `buffer`; 0 means the end of the file.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
  // Takes the lock of the file itself, held until this object is destroyed:
  // whatever name opened it (a link, a second hard link, /dev/stdin), another
  // open of the same file asking for it is refused with kBusy meanwhile, and
  // so is a reception that would empty it (FileSystem::create_locked); the
  // message then names the holder where the system tells it ("PID 1234
  // brenvik-tolvane"), else it is empty. A pipe or a device has no lock to
  // take, nor does a file system without locks: ok then. Asked before the
  // first read: when the name that opened the file leads to another one by
  // the time the lock is taken (a reception that began meanwhile gave the
  // name to its fresh file), that one is opened and locked in its place, so
  // that what is read is what the name holds.
  virtual Status lock() { return Status::ok(); }
};

// A file open for binary writing from its start. Destroying it closes it; call
// close() to learn whether the last bytes reached the disk.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` or fails; a short write is a failure. A failure may
  // come after part of `data` reached the file: bytes_written() tells.
  virtual Status append(std::string_view data) = 0;
  // Every byte that reached the file since it was created, failed appends
  // included.
  virtual std::uint64_t bytes_written() const = 0;
  // Hands everything appended so far to the OS, so it survives the program.
  virtual Status flush() = 0;
  // Has the OS put everything appended so far on the disk itself, so it
  // survives a crash of the machine as well. Slow: once per finished file.
  virtual Status sync() = 0;
  virtual Status close() = 0;
  // Whether `path` still names this very file: false once it was deleted, or
  // its folder was deleted or moved away, while it was open. Asked before
  // close().
  virtual bool still_named(const std::string& path) const = 0;
};

// Puts the file on the disk and closes it; the sync's failure is told before
// the close's.
inline Status sync_and_close(WritableFile& file) {
  Status synced = file.sync();
  Status closed = file.close();
  return synced.is_ok() ? closed : synced;
}

// A sync that goes on while its caller does other work (FileSystem::
// sync_later). The caller looks at it when it likes and decides what follows
// from the outcome; whatever waits for the disk meanwhile only waits.
class PendingSync {
 public:
  // Waits for the sync when it has not ended yet.
  virtual ~PendingSync() = default;
  // The outcome once the sync has ended, waiting at most `limit` for it
  // (zero: only a look); nullopt while it goes on.
  virtual std::optional<Status> outcome(std::chrono::nanoseconds limit) = 0;
};

// A folder held open by FileSystem::hold_folder, until destroyed.
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;
  // Whether the folder's path still leads to this very folder: false once
  // it was moved away or deleted.
  virtual bool still_named() const = 0;
};

// An exclusive advisory lock on a file, held until destroyed. Other processes
// that ask for it are refused meanwhile, and so is a second request from this
// one.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// What a file manager shows of a file.
struct FileInfo {
  std::uint64_t size = 0;  // bytes
  LocalTime modified;      // the last change of its content, in local time
};

enum class CreateMode {
  kReplace,    // create empty, replacing any file of that name
  kExclusive,  // fail with kAlreadyExists when the name is taken
};

enum class ReadableKind {
  // A regular file only; a folder, a pipe or a device fails with
  // kNotRegularFile without being waited on: a window must never hang in an
  // open() that waits for a pipe's writer.
  kRegularFile,
  // A regular file as kRegularFile, and never through a symbolic link in its
  // last part (kNotRegularFile, as create_locked refuses one): the program's
  // own receive file at its fixed name, which the reception never writes
  // through a link either.
  kOwnFile,
  // Also a pipe or a device, waiting for a pipe's writer as a plain open()
  // does: the console scanner reading standard input or <(command).
  kRegularFileOrStream,
};

// Every file and folder it creates is its user's alone (files 0600, folders
// 0700, whatever the umask would allow): the handheld's library is personal
// data, and a file another user may open is one they may lock, which would
// refuse every reception. A folder that is there keeps its mode.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::unique_ptr<ReadableFile>> open_readable(const std::string& path,
                                                              ReadableKind kind) = 0;
  virtual Result<std::unique_ptr<WritableFile>> create_writable(const std::string& path,
                                                                CreateMode mode) = 0;
  // A file that another program may be reading, opened for writing from its
  // start: created when missing, never through a symbolic link (kNotRegularFile,
  // as for a pipe, a device or a folder, none of which is waited on), then
  // its lock taken as ReadableFile::lock() does, and only then emptied. kBusy
  // while a scan holds the lock: its file stays whole. The lock is held until
  // the file is closed. One that others may open (an earlier version's)
  // becomes its user's alone. The caller does not wait for the disk to free
  // the old content: where nothing else would change by it (a file of this
  // user under one name), a new empty file takes the name in one step, and
  // the old one goes after. A crash meanwhile leaves the old file or the new
  // one under the name.
  virtual Result<std::unique_ptr<WritableFile>> create_locked(const std::string& path) = 0;
  // Creates `path` and any missing parents; success when it already exists.
  virtual Status create_directories(const std::string& path) = 0;

  // Gives the file `from` the name `to` in one step, unless a file of that
  // name exists: kAlreadyExists then, and `from` keeps its name. Both names
  // lie in one folder. This is how a file written under a temporary name
  // appears whole under its own, never over someone else's.
  virtual Status rename_no_replace(const std::string& from, const std::string& to) = 0;
  // Syncs and closes `file` (its sync(), then its close(); the first failure
  // is the outcome) while the caller goes on: the disk takes the file's bytes
  // meanwhile. The file is the file system's until the sync has ended.
  virtual std::unique_ptr<PendingSync> sync_later(std::unique_ptr<WritableFile> file) = 0;
  // Puts the names in the folder `path` on the disk, so that a name given by
  // rename_no_replace survives a crash of the machine; while the caller goes
  // on, as sync_later.
  virtual std::unique_ptr<PendingSync> sync_folder_later(const std::string& path) = 0;
  // Removes the file `path`; kNotFound when there is none.
  virtual Status remove(const std::string& path) = 0;
  // The names (not paths) of the entries of the folder `path`, without "."
  // and "..", in no particular order.
  virtual Result<std::vector<std::string>> list_folder(const std::string& path) = 0;

  // The size and the modification time of the file `path`.
  virtual Result<FileInfo> file_info(const std::string& path) = 0;

  // Holds the folder `path` open. While the returned object lives, the
  // operations above on a name directly inside `path` (create_writable,
  // rename_no_replace, remove, list_folder of `path` itself, file_info,
  // sync_folder_later) act on this very folder through its descriptor, also
  // after it was moved away: a scan then names and clears its own temporary
  // files where it made them, not in a new folder of the same name. One
  // folder at a time (kBusy while another is held); the file system must
  // outlive the returned object.
  virtual Result<std::unique_ptr<HeldFolder>> hold_folder(const std::string& path) = 0;

  // Temporary files carry the mark of the process that writes them
  // (core/writer_mark.h), so that a leftover of a killed writer can be told
  // from a file that another running copy of the program is writing right
  // now.
  virtual WriterMark writer_mark() = 0;
  // Whether the writer of `writer`, the mark in a file's name, may be writing
  // it still (writer_runs): the file of one that has gone is a leftover.
  virtual bool writer_runs(const WriterMark& writer) = 0;
  // Takes the lock of `path`, creating the file when missing, without
  // waiting, and writes `holder` into it for whoever is refused next. Like
  // create_locked it never follows a link there nor waits on a pipe
  // (kNotRegularFile). Fails with kBusy while another holds it; the message
  // is then the holder's text.
  virtual Result<std::unique_ptr<FileLock>> lock_file(const std::string& path,
                                                      std::string_view holder) = 0;
};

}  // namespace bt
