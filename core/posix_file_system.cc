// The real disk through POSIX file descriptors: no user-space buffer, so every
// successful append is in the OS's hands at once and survives the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/file_system.h"

namespace bt {
namespace {

// Folds errno values into the few codes callers tell apart. EFBIG joins the full disk's codes, so
// a write past the file size limit is reported like one that ran out of space.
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

// The user reads these in a message box: Japanese first, the OS's own words
// after it for anyone who needs to look further.
std::string describe_errno(int err) {
  const char* japanese = nullptr;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      japanese = "ファイルまたはフォルダがありません";
      break;
    case EACCES:
    case EPERM:
      japanese = "アクセスが拒否されました";
      break;
    case EROFS:
      japanese = "読み取り専用の場所です";
      break;
    case ENOSPC:
    case EDQUOT:
      japanese = "ディスクの空きが足りません";
      break;
    case EISDIR:
      japanese = "フォルダです";
      break;
    case EFBIG:
      japanese = "ファイルが大きすぎます";
      break;
    default:
      japanese = "入出力エラーが発生しました";
  }
  return std::string(japanese) + " (" + std::strerror(err) + ")";
}

// Takes the errno as a value, so both helpers see the same error even if a library call in between
// changes errno.
Status errno_status(int err) { return Status::error(code_for_errno(err), describe_errno(err)); }

// Owns the descriptor from construction on and closes it when destroyed.
class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    // A signal may interrupt a read before any byte arrives; only then is it tried again. A count
    // below the capacity is passed on as it is, and 0 means the end of the file.
    for (;;) {
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return errno_status(errno);
    }
  }

 private:
  int fd_;
};

// Owns the descriptor; -1 in fd_ marks a closed file, for which append() and flush() fail. The
// destructor drops an error of ::close, so a caller that wants to know it calls close() first.
class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status append(std::string_view data) override {
    if (fd_ < 0) return Status::error(ErrorCode::kIo, "closed");
    // One write may take only part of the data. With 1500 bytes and room for 1000, the first call
    // returns 1000 and the next, for the remaining 500, fails; the 1000 bytes then stay in the
    // file although append() returns an error.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_status(errno);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::ok();
  }

  // Nothing is held back in user space: append() has already handed every byte
  // to the OS.
  Status flush() override { return fd_ < 0 ? Status::error(ErrorCode::kIo, "closed") : Status(); }

  Status close() override {
    if (fd_ < 0) return Status::ok();
    int fd = fd_;
    // Forgotten before ::close, so neither a second close() nor the destructor can close the
    // number again after the system has given it to another file.
    fd_ = -1;
    // On Linux the descriptor is released even when ::close reports EINTR, so that is no failure
    // and must not be retried.
    if (::close(fd) != 0 && errno != EINTR) return errno_status(errno);
    return Status::ok();
  }

 private:
  int fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> open_readable(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_status(errno);
    struct stat st {};
    // Opening a folder with O_RDONLY succeeds, and only a later read would fail, so it is refused
    // here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      // The constant, not errno, which the calls above need not have set.
      return errno_status(EISDIR);
    }
    return std::unique_ptr<ReadableFile>(new PosixReadableFile(fd));
  }

  Result<std::unique_ptr<WritableFile>> create_writable(const std::string& path,
                                                        CreateMode mode) override {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // O_EXCL makes the check and the creation one step: an existing file gives EEXIST and stays
    // untouched. O_TRUNC empties it instead.
    flags |= mode == CreateMode::kExclusive ? O_EXCL : O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return errno_status(errno);
    return std::unique_ptr<WritableFile>(new PosixWritableFile(fd));
  }

  Status create_directories(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return errno_status(ec.value());
    // A path that exists as something other than a folder must not pass as success.
    if (!std::filesystem::is_directory(path, ec)) return errno_status(ENOTDIR);
    return Status::ok();
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_posix_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace bt
