#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/error_text.h"
#include "core/posix_io.h"
#include "platform/comm_errors.h"

namespace bt {
namespace {

constexpr std::string_view kDevPrefix = "/dev/";
constexpr std::int32_t kMostPids = std::int32_t{1} << 22;

std::string lock_path(const std::string& folder, const std::string& device) {
  return folder + "/" + lock_file_name(device);
}

CommResult in_use(const std::string& device, long pid, const std::string& path) {
  return CommResult::failure(
      kCommErrorPortInUse,
      device + " は他のプログラム (PID " + std::to_string(pid) + ") が使用中です (" + path + ")");
}

CommResult unreadable_lock(const std::string& path) {
  return CommResult::failure(kCommErrorOpenFailed,
                             "ロックファイル " + path +
                                 " にプロセスIDがありません。このポートを使っているプログラムが"
                                 "なければ、このファイルを削除してください");
}

std::string pid_line() {
  char line[16];
  std::snprintf(line, sizeof line, "%10ld\n", static_cast<long>(::getpid()));
  return line;
}

bool write_all_at_start(int fd, const std::string& content) {
  return ::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
         ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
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
  // binary is a number far above any process ID (Linux allows 2^22 at most),
  // so the two forms cannot be mistaken for each other.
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
  if (digits == 0 || pid <= 0) return std::nullopt;
  // The number ends the line (or the file); what follows it is not ours to
  // judge (QLockFile writes its name and host after it).
  if (at < content.size() && !is_blank(content[at])) return std::nullopt;
  return pid;
}

CommResult clear_foreign_lock(const std::string& folder, const std::string& device) {
  const std::string path = lock_path(folder, device);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return CommResult::success();  // none, or none this user could honour
  struct stat held {};
  std::optional<std::string> content = read_small_file(fd);
  const bool stat_ok = ::fstat(fd, &held) == 0;
  ::close(fd);
  if (!content || !stat_ok) return CommResult::success();

  std::optional<long> pid = lock_file_pid(*content);
  if (!pid) return unreadable_lock(path);
  if (process_alive(*pid)) return in_use(device, *pid, path);

  // Stale. Removed only while the name is still the file just read: another
  // program may have cleared it meanwhile and written its own.
  struct stat now {};
  if (::stat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev &&
      ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return CommResult::failure(
        kCommErrorOpenFailed,
        "使われていないロックファイル " + path + " を削除できません（" + error_text(errno) + "）");
  }
  return CommResult::success();
}

CommResult DeviceLock::take(const std::string& folder, const std::string& device,
                            std::optional<DeviceLock>& taken) {
  taken.reset();
  const std::string path = lock_path(folder, device);
  const long self = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      const bool written = write_all_at_start(fd, pid_line());
      ::close(fd);
      if (!written) {
        ::unlink(path.c_str());
        taken.emplace(DeviceLock(std::string()));
        return CommResult::success();
      }
      taken.emplace(DeviceLock(path));
      return CommResult::success();
    }
    if (errno != EEXIST) {
      // A lock folder this user may not write: the device stays usable, as
      // it is for every other program here.
      taken.emplace(DeviceLock(std::string()));
      return CommResult::success();
    }

    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // gone meanwhile: try to make it again
    std::optional<std::string> content = read_small_file(fd);
    std::optional<long> pid = content ? lock_file_pid(*content) : std::nullopt;
    if (pid && *pid == self) {
      // QSerialPort's file: the process ID first, as everyone reads it, and
      // its own lines after it, so that QLockFile in other programs still
      // knows it for the lock of a running program.
      std::size_t end = content->find('\n');
      std::string rest = end == std::string::npos ? std::string() : content->substr(end + 1);
      (void)write_all_at_start(fd, pid_line() + rest);
      ::close(fd);
      taken.emplace(DeviceLock(std::string()));
      return CommResult::success();
    }
    ::close(fd);
    if (pid && process_alive(*pid)) return in_use(device, *pid, path);
    if (!pid) return unreadable_lock(path);
    // Stale and in the way of this open: it was cleared before the open, so
    // it is a new one of a program that is gone again.
    ::unlink(path.c_str());
  }
  taken.emplace(DeviceLock(std::string()));
  return CommResult::success();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : made_here_(std::exchange(other.made_here_, std::string())) {}

DeviceLock::~DeviceLock() {
  if (made_here_.empty()) return;
  // Never another program's: only while it still holds this process's ID.
  int fd = ::open(made_here_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::optional<std::string> content = read_small_file(fd);
  ::close(fd);
  if (content && lock_file_pid(*content) == static_cast<long>(::getpid()))
    ::unlink(made_here_.c_str());
}

}  // namespace bt
