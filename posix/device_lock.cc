#include "posix/device_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/error_text.h"
#include "posix/comm_errors.h"
#include "posix/posix_io.h"

namespace bt {
namespace {

constexpr std::string_view kDevPrefix = "/dev/";
// Linux allows no process ID above this (PID_MAX_LIMIT).
constexpr long kMostPids = long{1} << 22;

std::string lock_path(const std::string& folder, const std::string& device) {
  return folder + "/" + lock_file_name(device);
}

CommResult in_use(const std::string& device, long pid, const std::string& path) {
  return CommResult::failure(
      kCommErrorPortInUse,
      device + " は他のプログラム (PID " + std::to_string(pid) + ") が使用中です (" + path + ")");
}

CommResult unreadable_lock(const std::string& path) {
  return CommResult::failure(
      kCommErrorOpenFailed,
      "ロックファイル " + path +
          " にプロセスIDがありません。他のプログラムがちょうどこのポートを開いているところかも"
          "しれません。しばらくしてからもう一度試してください。" +
          std::to_string(kUnreadableLockAge.count()) +
          " 分たっても残っているものは、使われていないものとして取り除きます");
}

CommResult not_a_lock(const std::string& path, const std::string& why) {
  return CommResult::failure(kCommErrorOpenFailed,
                             "ロックファイル " + path + " は" + why +
                                 "。このポートを使っているプログラムがなければ、これを削除して"
                                 "ください");
}

std::string pid_line() {
  char line[16];
  std::snprintf(line, sizeof line, "%10ld\n", static_cast<long>(::getpid()));
  return line;
}

bool write_all(int fd, const std::string& content) {
  return ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
}

// What lies at a lock file's name: nothing, or a regular file and what it
// holds. Anything else is a failure naming it.
struct Found {
  bool exists = false;
  std::string content;
  struct stat st {};
};

CommResult look(const std::string& path, Found& found) {
  found = Found();
  // Nothing but a regular file is opened: opening a device has effects of
  // its own. The open then neither follows a link nor waits on a named pipe
  // that took the file's place meanwhile.
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode))
    return not_a_lock(
        path, S_ISLNK(seen.st_mode) ? "シンボリックリンクです" : "通常のファイルではありません");
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return CommResult::success();
    if (error == ELOOP) return not_a_lock(path, "シンボリックリンクです");
    return CommResult::failure(kCommErrorOpenFailed, "ロックファイル " + path + " を読めません" +
                                                         error_in_brackets(error));
  }
  std::optional<std::string> content;
  const bool stat_ok = ::fstat(fd, &found.st) == 0;
  if (stat_ok && S_ISREG(found.st.st_mode)) content = read_small_file(fd);
  const int error = errno;
  ::close(fd);
  if (stat_ok && !S_ISREG(found.st.st_mode))
    return not_a_lock(path, "通常のファイルではありません");
  if (!stat_ok || !content)
    return CommResult::failure(kCommErrorOpenFailed, "ロックファイル " + path + " を読めません" +
                                                         error_in_brackets(error));
  found.exists = true;
  found.content = std::move(*content);
  return CommResult::success();
}

// The usual temporary name of lock makers, with this process's ID: one left
// by a process gone before with the same ID is no one's.
std::string own_temporary(const std::string& folder) {
  return folder + "/LTMP." + std::to_string(::getpid());
}

// Back under `path`, never over what another program made there meanwhile:
// a lock away from its name serves nobody, and is dropped then.
void put_back(const std::string& aside, const std::string& path) {
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
  // A file system without the flag: a link fails as well when the name exists.
  if (errno != EEXIST && ::link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST) return;
  ::unlink(aside.c_str());
}

enum class Removal { kRemoved, kPutBack };

// Between the look and the removal another program may have cleared the lock
// and made its own, or written its ID into it; a check of the name just
// before an unlink leaves that instant open, and a new file may even get the
// freed inode's number. So the lock is moved out of everyone's way first, in
// one step, and what was moved is judged again: only a left-over lock is
// deleted.
CommResult remove_left_over(const std::string& folder, const std::string& path, Removal& removal) {
  removal = Removal::kRemoved;
  const std::string aside = own_temporary(folder);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return CommResult::success();  // cleared by another program
    return CommResult::failure(
        kCommErrorOpenFailed,
        "使われていないロックファイル " + path + " を削除できません" + error_in_brackets(errno));
  }
  Found moved;
  if (look(aside, moved).ok() && moved.exists &&
      judge_lock(moved.content, moved.st.st_mtim).kind == LockVerdict::kLeftOver) {
    ::unlink(aside.c_str());
    return CommResult::success();
  }
  put_back(aside, path);
  removal = Removal::kPutBack;
  return CommResult::success();
}

enum class Made { kMade, kTaken, kNoLockHere };

bool no_lock_here(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
         error == ENOTDIR || error == ENOSPC || error == EDQUOT;
}

// A file with `content` under `path`, made in one step: written whole under
// no name (or a name of this process's own) and then linked, which fails
// when the name exists. `made` is its identity.
Made make_whole(const std::string& folder, const std::string& path, const std::string& content,
                struct stat& made) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool written =
        ::fchmod(fd, 0644) == 0 && write_all(fd, content) && ::fstat(fd, &made) == 0;
    const int linked =
        written ? ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) : -1;
    const int error = errno;
    ::close(fd);
    if (linked == 0) return Made::kMade;
    if (written && error == EEXIST) return Made::kTaken;
    if (!written && no_lock_here(error)) return Made::kNoLockHere;
    // No /proc to link through: by a name of this process's own instead.
  } else if (no_lock_here(errno)) {
    return Made::kNoLockHere;
  }

  const std::string temporary = own_temporary(folder);
  ::unlink(temporary.c_str());
  fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Made::kNoLockHere;
  const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, content) && ::fstat(fd, &made) == 0;
  ::close(fd);
  const int linked = written ? ::link(temporary.c_str(), path.c_str()) : -1;
  const int error = errno;
  ::unlink(temporary.c_str());
  if (linked == 0) return Made::kMade;
  return written && error == EEXIST ? Made::kTaken : Made::kNoLockHere;
}

std::chrono::seconds age_of(const timespec& changed, ProcessView& view) {
  const timespec now = view.real_time();
  return std::chrono::seconds(static_cast<std::int64_t>(now.tv_sec) -
                              static_cast<std::int64_t>(changed.tv_sec) -
                              (now.tv_nsec < changed.tv_nsec ? 1 : 0));
}

}  // namespace

std::string lock_file_name(const std::string& device) {
  std::string name = device;
  if (name.rfind(kDevPrefix, 0) == 0) {
    name.erase(0, kDevPrefix.size());
  } else if (std::size_t slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

std::optional<long> lock_file_pid(std::string_view content) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Four bytes that are not all text are the binary form. Text read as
  // binary is a number far above any process ID, so the two forms cannot be
  // mistaken for each other.
  if (content.size() == 4) {
    bool text = true;
    for (char c : content) text = text && (is_digit(c) || is_blank(c));
    if (!text) {
      std::int32_t pid = 0;
      std::memcpy(&pid, content.data(), sizeof pid);
      if (pid > 0 && pid <= kMostPids) return pid;
      return std::nullopt;
    }
  }
  std::size_t at = 0;
  while (at < content.size() && is_blank(content[at]) && content[at] != '\n') ++at;
  long pid = 0;
  std::size_t digits = 0;
  for (; at < content.size() && is_digit(content[at]) && digits < 10; ++at, ++digits)
    pid = pid * 10 + (content[at] - '0');
  if (digits == 0 || pid <= 0 || pid > kMostPids) return std::nullopt;
  // The number ends the line (or the file); what follows it is not ours to
  // judge (some programs write their name and host after it).
  if (at < content.size() && !is_blank(content[at])) return std::nullopt;
  return pid;
}

LockVerdict judge_lock(std::string_view content, const timespec& changed, ProcessView& view) {
  if (std::optional<long> pid = lock_file_pid(content))
    return {program_runs(*pid, view) ? LockVerdict::kHeld : LockVerdict::kLeftOver, *pid};
  return {age_of(changed, view) >= kUnreadableLockAge ? LockVerdict::kLeftOver
                                                      : LockVerdict::kUnreadable,
          0};
}

std::optional<long> lock_holder(const std::string& folder, const std::string& device) {
  Found found;
  if (!look(lock_path(folder, device), found).ok() || !found.exists) return std::nullopt;
  const LockVerdict verdict = judge_lock(found.content, found.st.st_mtim);
  if (verdict.kind != LockVerdict::kHeld) return std::nullopt;
  return verdict.pid;
}

CommOr<DeviceLock> DeviceLock::take(const std::string& folder, const std::string& device,
                                    const Pause& pause) {
  const std::string path = lock_path(folder, device);
  // A lock that reappears after every removal is being fought over; a few
  // rounds settle any honest race.
  for (int round = 0; round < 3; ++round) {
    Found found;
    if (CommResult r = look(path, found); !r.ok()) return r;
    if (round == 0 && pause) pause();
    if (found.exists) {
      const LockVerdict verdict = judge_lock(found.content, found.st.st_mtim);
      switch (verdict.kind) {
        case LockVerdict::kHeld:
          return in_use(device, verdict.pid, path);
        case LockVerdict::kUnreadable:
          return unreadable_lock(path);
        case LockVerdict::kLeftOver: {
          Removal removal;
          if (CommResult r = remove_left_over(folder, path, removal); !r.ok()) return r;
          if (removal == Removal::kPutBack) continue;  // someone's own: judged afresh
          break;
        }
      }
    }

    struct stat made {};
    switch (make_whole(folder, path, pid_line(), made)) {
      case Made::kMade:
        return CommOr<DeviceLock>(DeviceLock(path, made.st_dev, made.st_ino));
      case Made::kNoLockHere:
        return CommOr<DeviceLock>(DeviceLock(std::string(), 0, 0));
      case Made::kTaken:
        break;  // made by another program in this instant: judged afresh
    }
  }
  return CommResult::failure(kCommErrorPortInUse,
                             device + " のロックファイル " + path + " が作り直され続けています");
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), dev_(other.dev_), ino_(other.ino_) {}

DeviceLock::~DeviceLock() {
  if (path_.empty()) return;
  // Only the file made here, and only while it holds this process's ID: a
  // program that put its own lock in its place, or wrote its ID into this
  // one, keeps it.
  struct stat now {};
  if (::lstat(path_.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != dev_ ||
      now.st_ino != ino_)
    return;
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  std::optional<std::string> content = read_small_file(fd);
  ::close(fd);
  if (content && lock_file_pid(*content) == static_cast<long>(::getpid())) ::unlink(path_.c_str());
}

}  // namespace bt
