// The real disk through POSIX file descriptors: no user-space buffer, so every
// successful append is in the OS's hands at once and survives the program.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/error_text.h"
#include "core/file_system.h"
#include "core/visible_text.h"
#include "posix/disk_waiter.h"
#include "posix/folder_path.h"
#include "posix/posix_file_system.h"
#include "posix/posix_io.h"
#include "posix/this_machine.h"

namespace bt {
namespace {

ErrorCode code_for_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorCode::kNotFound;
    case EEXIST:
      return ErrorCode::kAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorCode::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorCode::kNoSpace;
    case EBUSY:
      return ErrorCode::kBusy;
    default:
      return ErrorCode::kIo;
  }
}

// The user reads these in a message box, in Japanese whatever the locale.
Status errno_status(int err) { return Status::error(code_for_errno(err), error_text(err)); }

// Ok for a regular file; otherwise says in the user's words what it is.
Status regular_file_status(mode_t mode) {
  if (S_ISREG(mode)) return Status::ok();
  const char* what = "特殊なファイル";
  if (S_ISDIR(mode)) {
    what = "フォルダ";
  } else if (S_ISFIFO(mode)) {
    what = "名前付きパイプ";
  } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
    what = "デバイス";
  } else if (S_ISSOCK(mode)) {
    what = "ソケット";
  } else if (S_ISLNK(mode)) {
    what = "シンボリックリンク";
  }
  return Status::error(ErrorCode::kNotRegularFile,
                       std::string("通常のファイルではありません (") + what + ")");
}

// Blocking again once the open has been done without waiting: the reader
// and the writer expect read() and write() to wait, not to fail with EAGAIN.
Status blocking_again(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_status(errno);
  return Status::ok();
}

// `fd`, when what it has open is a regular file; closed otherwise.
Result<int> keep_if_regular(int fd) {
  struct stat st {};
  Status regular = ::fstat(fd, &st) == 0 ? regular_file_status(st.st_mode) : errno_status(errno);
  if (regular.is_ok()) regular = blocking_again(fd);
  if (!regular.is_ok()) {
    ::close(fd);
    return regular;
  }
  return fd;
}

// Opens `path` for reading without ever waiting: a pipe without a writer
// would block open() until one comes, and a device is not even opened when
// the name already shows it is one. fstat on the open descriptor settles what
// the name pointed to at the moment of opening.
Result<int> open_regular_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_status(errno);
  if (Status regular = regular_file_status(st.st_mode); !regular.is_ok()) return regular;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno_status(errno);
  return keep_if_regular(fd);
}

// What the program creates is its user's alone: the handheld's library is
// personal data, and a file that another user may open is one they may also
// lock, which would refuse every reception.
constexpr mode_t kOwnFileMode = 0600;
constexpr mode_t kOwnFolderMode = 0700;

// Opens the program's own file `path` with `flags` (O_CREAT among them): a
// regular file only, never through a symbolic link in its last part (a link
// planted there would have the program write wherever it points), never
// waiting for a pipe's other end, and a device is not even opened. Opened to
// be created, an earlier one that others may read or write (made by an
// earlier version) becomes its owner's alone; one of another owner keeps its
// mode, which only that owner may change, and is used as before.
Result<int> open_own_file(const std::string& path, int flags) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (Status regular = regular_file_status(st.st_mode); !regular.is_ok()) return regular;
  } else if (errno != ENOENT) {
    return errno_status(errno);
  }
  int fd =
      ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kOwnFileMode);
  if (fd < 0) {
    // Made a link since the look above.
    if (errno == ELOOP) return regular_file_status(S_IFLNK);
    return errno_status(errno);
  }
  Result<int> kept = keep_if_regular(fd);
  if ((flags & O_CREAT) != 0 && kept.is_ok() && ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 &&
      st.st_uid == ::geteuid())
    (void)::fchmod(fd, st.st_mode & 0700);
  return kept;
}

// Who holds the flock of the file `st` describes, as /proc/locks and
// /proc/PID/comm tell it: "PID 1234 brenvik-tolvane"; "" when they do not.
std::string flock_holder(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->".
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, device_inode;
    long pid = 0;
    if (!(fields >> number >> kind >> advisory >> mode >> pid >> device_inode) || kind != "FLOCK")
      continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device_inode.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) !=
            3 ||
        major_number != major(st.st_dev) || minor_number != minor(st.st_dev) || inode != st.st_ino)
      continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    // Any program may name itself with characters that would act in the
    // message rather than show.
    std::string holder = "PID " + std::to_string(pid);
    if (!name.empty()) (holder += ' ') += visible_text(name);
    return holder;
  }
  return "";
}

// The lock of the file itself. flock belongs to the open file, so every name
// and link of the file meets the same lock, and unlike a process's fcntl lock
// it is not dropped when this process closes another descriptor of the file.
Status lock_whole_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Status::ok();  // a pipe: nothing to share
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Status::ok();
  if (errno == EWOULDBLOCK) return Status::error(ErrorCode::kBusy, flock_holder(st));
  // A file system without locks (ENOLCK, EOPNOTSUPP; EBADF where NFS takes a
  // write lock for it on a file open for reading): nobody can be kept out
  // there, and refusing would make the file unusable.
  return Status::ok();
}

// A pipe or a device is fine, and opening a pipe waits for its writer.
Result<int> open_file_or_stream(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno_status(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return regular_file_status(st.st_mode);
  }
  return fd;
}

// Whether the name `path` leads to another file now than the regular file
// open on `fd`: a reception that began put a fresh one there. Not when it
// leads nowhere: a deleted file is read and written as it is.
bool named_another(int fd, const std::string& path) {
  struct stat open_st {
  }, named_st{};
  if (::fstat(fd, &open_st) != 0 || !S_ISREG(open_st.st_mode)) return false;
  if (::stat(path.c_str(), &named_st) != 0) return false;
  return named_st.st_dev != open_st.st_dev || named_st.st_ino != open_st.st_ino;
}

// How often a lock is taken again on the file that came under the name
// meanwhile. Each time takes a reception that began in between, whose file
// is then refused as busy; the bound only keeps a loop from spinning.
constexpr int kLockTries = 4;

class PosixReadableFile : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::string path, ReadableKind kind)
      : fd_(fd), path_(std::move(path)), kind_(kind) {}
  ~PosixReadableFile() override { ::close(fd_); }

  // A reception that begins gives the name to a fresh file and lets the old
  // one go a moment later: a scan that opened the old one just before would
  // take its lock then and read the transfer before. The lock taken is
  // checked against the name, and the file there opened in its place.
  Status lock() override {
    for (int tries = 1;; ++tries) {
      Status locked = lock_whole_file(fd_);
      if (tries == kLockTries || !named_another(fd_, path_)) return locked;
      // Never waiting: the name held a regular file a moment ago.
      Result<int> again = kind_ == ReadableKind::kOwnFile ? open_own_file(path_, O_RDONLY)
                                                          : open_regular_file(path_);
      if (!again.is_ok()) return again.status();
      ::close(fd_);
      fd_ = again.value();
    }
  }

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return errno_status(errno);
    }
  }

 private:
  int fd_;
  std::string path_;  // the name that opened it
  ReadableKind kind_;
};

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status append(std::string_view data) override {
    if (fd_ < 0) return Status::error(ErrorCode::kIo, "closed");
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_status(errno);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return Status::ok();
  }

  std::uint64_t bytes_written() const override { return written_; }

  // Nothing is held back in user space: append() has already handed every byte
  // to the OS.
  Status flush() override { return fd_ < 0 ? Status::error(ErrorCode::kIo, "closed") : Status(); }

  Status sync() override {
    if (fd_ < 0) return Status::error(ErrorCode::kIo, "closed");
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return errno_status(errno);
    }
    return Status::ok();
  }

  Status close() override {
    if (fd_ < 0) return Status::ok();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return errno_status(errno);
    return Status::ok();
  }

  bool still_named(const std::string& path) const override {
    struct stat open_st {
    }, named_st{};
    if (fd_ < 0 || ::fstat(fd_, &open_st) != 0 || open_st.st_nlink == 0) return false;
    return ::stat(path.c_str(), &named_st) == 0 && named_st.st_dev == open_st.st_dev &&
           named_st.st_ino == open_st.st_ino;
  }

 private:
  int fd_;
  std::uint64_t written_ = 0;
};

// Emptied before it is let go, so a copy refused a moment later names no
// holder that has gone. Closing the descriptor releases the lock.
class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override {
    if (fd_ < 0) return;
    (void)!::ftruncate(fd_, 0);
    ::close(fd_);
  }

 private:
  int fd_;
};

// An open file description lock where there is one: unlike a process lock
// it is not dropped by closing another descriptor of the same file, and two
// requests of one process exclude each other, as two copies would.
int try_lock(int fd) {
#ifdef F_OFD_SETLK
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return 0;
  if (errno != EINVAL) return errno == EACCES ? EAGAIN : errno;
#endif
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EAGAIN : errno;
}

// A descriptor closed when it goes, unless let go of.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A folder's descriptor, closed when the last of its users lets it go: the
// held folder and the syncs of it still queued.
using FolderFd = OwnedFd;

// Puts the entries of the folder open on `fd` on the disk.
Status sync_folder(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a folder; their names are as safe as
    // they make them.
    if (errno == EINVAL || errno == EROFS) return Status::ok();
    return errno_status(errno);
  }
  return Status::ok();
}

class PosixFileSystem;

class PosixHeldFolder : public HeldFolder {
 public:
  PosixHeldFolder(PosixFileSystem& fs, std::string path, std::shared_ptr<FolderFd> fd)
      : fs_(fs), path_(std::move(path)), fd_(std::move(fd)) {}
  ~PosixHeldFolder() override;

  bool still_named() const override {
    struct stat held {
    }, named{};
    return ::fstat(fd_->get(), &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

 private:
  PosixFileSystem& fs_;
  std::string path_;
  std::shared_ptr<FolderFd> fd_;
};

// Where a new receive file waits for its name, beside it. One reception at
// a time gets here for a name: it holds the lock of the file under the name.
std::string fresh_name(const std::string& name) { return "." + name + ".fresh"; }

// Gives `name` in the open folder `folder` to a new empty file of this
// user's alone, locked as lock_whole_file() does, in place of the file there
// and in one step: a crash at any moment leaves the old file or the new one
// under the name, never none, and at most an empty temporary that the next
// call removes. The new file's descriptor, or -1 when the folder refuses
// (the caller then empties the old file in place).
int replace_with_empty_file(int folder, const std::string& name) {
  const std::string temporary = fresh_name(name);
  (void)::unlinkat(folder, temporary.c_str(), 0);  // a crash's leftover
  OwnedFd fresh(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                         kOwnFileMode));
  if (fresh.get() < 0) return -1;
  // Locked before it has the name: a scan that opens it there is refused.
  // Nobody else knows the file yet, so only a file system without locks
  // says no here, and there lock_whole_file() keeps nobody out either.
  const bool locked = ::flock(fresh.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  if (!locked || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    (void)::unlinkat(folder, temporary.c_str(), 0);
    return -1;
  }
  return fresh.release();
}

class PosixFileSystem : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> open_readable(const std::string& path,
                                                      ReadableKind kind) override {
    Result<int> fd = kind == ReadableKind::kRegularFile ? open_regular_file(path)
                     : kind == ReadableKind::kOwnFile   ? open_own_file(path, O_RDONLY)
                                                        : open_file_or_stream(path);
    if (!fd.is_ok()) return fd.status();
    return std::unique_ptr<ReadableFile>(new PosixReadableFile(fd.value(), path, kind));
  }

  Result<std::unique_ptr<WritableFile>> create_writable(const std::string& path,
                                                        CreateMode mode) override {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= mode == CreateMode::kExclusive ? O_EXCL : O_TRUNC;
    const At where = at(path);
    int fd = ::openat(where.folder, where.name.c_str(), flags, kOwnFileMode);
    if (fd < 0) return errno_status(errno);
    return std::unique_ptr<WritableFile>(new PosixWritableFile(fd));
  }

  Result<std::unique_ptr<WritableFile>> create_locked(const std::string& path) override {
    for (int tries = 1;; ++tries) {
      Result<int> opened = open_own_file(path, O_WRONLY | O_CREAT);
      if (!opened.is_ok()) return opened.status();
      OwnedFd fd(opened.value());
      if (Status locked = lock_whole_file(fd.get()); !locked.is_ok()) return locked;
      // Another copy's reception gave the name to its fresh file between
      // the open and the lock: that one is the receive file now.
      if (tries < kLockTries && named_another(fd.get(), path)) continue;
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return errno_status(errno);
      if (st.st_size > 0 && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
        const std::size_t slash = path.rfind('/');
        OwnedFd folder(open_folder(slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash)));
        const int fresh =
            folder.get() < 0 ? -1 : replace_with_empty_file(folder.get(), path.substr(slash + 1));
        if (fresh >= 0) {
          // The old file's blocks are freed when its last descriptor closes,
          // which takes as long as the file was large (a tenth of a second
          // for a gigabyte): on the disk's thread, as the syncs are. The new
          // name goes onto the disk first, so that once the new file's bytes
          // are synced a crash cannot bring the old content back under it.
          waiter_.queue_unwatched([old = fd.release(), folder = folder.release()] {
            (void)sync_folder(folder);
            ::close(folder);
            ::close(old);
          });
          return std::unique_ptr<WritableFile>(new PosixWritableFile(fresh));
        }
      }
      // Emptied in place where a new file would change what the name means
      // (another name of the file would keep the old content, another
      // owner's file would become this user's), or where the folder refuses
      // one.
      if (st.st_size > 0 && ::ftruncate(fd.get(), 0) != 0) return errno_status(errno);
      return std::unique_ptr<WritableFile>(new PosixWritableFile(fd.release()));
    }
  }

  Status create_directories(const std::string& path) override {
    // Part by part, each one that is missing made for this user alone (as
    // the XDG base directories are to be made); one that is there keeps its
    // mode.
    int failed = 0;
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      const std::string part = path.substr(0, end);
      const int made = ::mkdir(part.c_str(), kOwnFolderMode) == 0 ? 0 : errno;
      std::error_code ignored;
      // EACCES for a folder that is there, in a parent this user may not
      // write (a home below /home), is no failure.
      if (made != 0 && made != EEXIST && !std::filesystem::is_directory(part, ignored)) {
        failed = made;
        break;
      }
      if (end == std::string::npos) break;
    }
    std::error_code ec;
    if (failed == 0 && std::filesystem::is_directory(path, ec)) return Status::ok();
    // A file or a link to nothing where a folder should be: said as such,
    // naming that part of the path.
    if (std::string why = folder_path_problem(path); !why.empty())
      return Status::error(ErrorCode::kAlreadyExists, why);
    return errno_status(failed != 0 ? failed : ec ? ec.value() : ENOTDIR);
  }

  Status rename_no_replace(const std::string& from, const std::string& to) override {
    const At old_name = at(from), new_name = at(to);
    if (::renameat2(old_name.folder, old_name.name.c_str(), new_name.folder, new_name.name.c_str(),
                    RENAME_NOREPLACE) == 0)
      return Status::ok();
    // NFS and some FUSE file systems refuse the flag; a hard link refuses an
    // existing name just as well, and the temporary name is dropped after.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno_status(errno);
    if (::linkat(old_name.folder, old_name.name.c_str(), new_name.folder, new_name.name.c_str(),
                 0) != 0)
      return errno_status(errno);
    // The file is whole under its name; a temporary name that stays behind is
    // cleared by the next scan.
    (void)::unlinkat(old_name.folder, old_name.name.c_str(), 0);
    return Status::ok();
  }

  std::unique_ptr<PendingSync> sync_later(std::unique_ptr<WritableFile> file) override {
    return waiter_.queue(
        [file = std::shared_ptr<WritableFile>(std::move(file))] { return sync_and_close(*file); });
  }

  std::unique_ptr<PendingSync> sync_folder_later(const std::string& path) override {
    // The held folder through its own descriptor, so that a scan whose
    // files waiting for the disk use up the descriptors allowed still gets
    // its names there. Another opened now, so that the folder synced is the
    // one named now.
    std::shared_ptr<FolderFd> folder = held_ && path == held_path_ ? held_ : nullptr;
    int open_error = 0;
    if (!folder) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0)
        open_error = errno;
      else
        folder = std::make_shared<FolderFd>(fd);
    }
    return waiter_.queue([folder = std::move(folder), open_error] {
      return folder ? sync_folder(folder->get()) : errno_status(open_error);
    });
  }

  Status remove(const std::string& path) override {
    const At where = at(path);
    return ::unlinkat(where.folder, where.name.c_str(), 0) == 0 ? Status::ok()
                                                                : errno_status(errno);
  }

  Result<std::vector<std::string>> list_folder(const std::string& path) override {
    const int fd = open_folder(path);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      return errno_status(err);
    }
    ::rewinddir(dir);  // a descriptor shared with the held one shares its position
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return errno_status(err);
    return names;
  }

  Result<FileInfo> file_info(const std::string& path) override {
    struct stat st {};
    const At where = at(path);
    if (::fstatat(where.folder, where.name.c_str(), &st, 0) != 0) return errno_status(errno);
    std::tm local{};
    if (localtime_r(&st.st_mtime, &local) == nullptr) return errno_status(errno);
    return FileInfo{static_cast<std::uint64_t>(st.st_size),
                    {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec}};
  }

  Result<std::unique_ptr<HeldFolder>> hold_folder(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_status(errno);
    auto folder = std::make_shared<FolderFd>(fd);
    if (held_) return Status::error(ErrorCode::kBusy, "別のフォルダを開いたままです");
    held_path_ = path;
    held_ = folder;
    return std::unique_ptr<HeldFolder>(new PosixHeldFolder(*this, path, std::move(folder)));
  }

  // The held folder goes: its names are found by path again. Its descriptor
  // stays open for the syncs of it still queued.
  void let_go(const std::shared_ptr<FolderFd>& folder) {
    if (folder != held_) return;
    held_.reset();
    held_path_.clear();
  }

  WriterMark writer_mark() override { return own_writer_mark(this_machine()); }

  bool writer_runs(const WriterMark& writer) override {
    return bt::writer_runs(writer, this_machine());
  }

  Result<std::unique_ptr<FileLock>> lock_file(const std::string& path,
                                              std::string_view holder) override {
    Result<int> opened = open_own_file(path, O_RDWR | O_CREAT);
    if (!opened.is_ok()) return opened.status();
    const int fd = opened.value();
    if (int err = try_lock(fd); err != 0) {
      if (err == EAGAIN) {
        std::string held_by = read_small_file(fd).value_or("");
        ::close(fd);
        return Status::error(ErrorCode::kBusy, held_by);
      }
      ::close(fd);
      // A file system without locks (some network shares): nobody can be
      // kept out there, and refusing would make the folder unusable.
      if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL)
        return std::unique_ptr<FileLock>(new FileLock());
      return errno_status(err);
    }
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
      Status failed = errno_status(errno);
      ::close(fd);
      return failed;
    }
    return std::unique_ptr<FileLock>(new PosixFileLock(fd));
  }

 private:
  // Where the name `path` is found: through the held folder's descriptor
  // when it names an entry directly inside that folder; else as it stands.
  struct At {
    int folder;
    std::string name;
  };
  At at(const std::string& path) const {
    const std::size_t n = held_path_.size();
    if (held_ && path.size() > n + 1 && path.compare(0, n, held_path_) == 0 && path[n] == '/' &&
        path.find('/', n + 1) == std::string::npos)
      return {held_->get(), path.substr(n + 1)};
    return {AT_FDCWD, path};
  }
  // A descriptor of its own for the folder `path` (the held one when it is
  // that one), or -1 with errno set.
  int open_folder(const std::string& path) const {
    if (held_ && path == held_path_) return ::fcntl(held_->get(), F_DUPFD_CLOEXEC, 0);
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }

  std::string held_path_;
  std::shared_ptr<FolderFd> held_;
  // Last, so that it is destroyed first: the syncs still queued end before
  // anything else of the object goes.
  DiskWaiter waiter_;
};

PosixHeldFolder::~PosixHeldFolder() { fs_.let_go(fd_); }

}  // namespace

std::unique_ptr<FileSystem> make_posix_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace bt
