#include "posix/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/visible_text.h"
#include "posix/posix_io.h"

namespace bt {
namespace {

struct CloseFolder {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

std::optional<long> pid_of(const char* name) {
  long pid = 0;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (*c - '0');
  }
  return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content = read_small_file(fd);
  ::close(fd);
  return content;
}

std::string process_folder(long pid, const KernelFolders& kernel) {
  return kernel.proc + "/" + std::to_string(pid);
}

}  // namespace

std::vector<long> process_ids(const KernelFolders& kernel) {
  std::vector<long> pids;
  Folder processes(::opendir(kernel.proc.c_str()));
  if (!processes) return pids;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (std::optional<long> pid = pid_of(entry->d_name)) pids.push_back(*pid);
  }
  return pids;
}

// As a message shows it: any program may name itself, with an escape
// sequence or a mark that turns the text of the message around it too.
std::string process_name(long pid, const KernelFolders& kernel) {
  std::string name = read_file(process_folder(pid, kernel) + "/comm").value_or("");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return visible_text(name);
}

std::vector<long> processes_named(std::string_view name, const KernelFolders& kernel) {
  std::vector<long> named;
  for (long pid : process_ids(kernel)) {
    if (process_name(pid, kernel) == name) named.push_back(pid);
  }
  return named;
}

std::vector<std::string> process_arguments(long pid, const KernelFolders& kernel) {
  std::vector<std::string> arguments;
  const std::string line = read_file(process_folder(pid, kernel) + "/cmdline").value_or("");
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find('\0', start);
    if (end == std::string::npos) end = line.size();
    arguments.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::optional<int> descriptors_of(long pid, dev_t rdev, const KernelFolders& kernel) {
  const int folder =
      ::open((process_folder(pid, kernel) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    // A process that ended meanwhile holds nothing; one that is still there
    // keeps its descriptors from this user.
    if (errno == EACCES || errno == EPERM) return std::nullopt;
    if (::access(process_folder(pid, kernel).c_str(), F_OK) == 0) return std::nullopt;
    return 0;
  }
  Folder fds(::fdopendir(folder));
  if (!fds) {
    ::close(folder);
    return 0;
  }
  int count = 0;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    // Follows the descriptor's link to what it has open.
    if (::fstatat(::dirfd(fds.get()), entry->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == rdev)
      ++count;
  }
  return count;
}

DeviceUsers device_users(dev_t rdev, const KernelFolders& kernel, std::stop_token stop) {
  DeviceUsers users;
  const long self = static_cast<long>(::getpid());
  for (long pid : process_ids(kernel)) {
    if (stop.stop_requested()) break;
    std::optional<int> open = descriptors_of(pid, rdev, kernel);
    if (!open) {
      users.hidden = true;
    } else if (pid == self) {
      users.own += *open;
    } else if (*open > 0) {
      users.others.push_back(pid);
    }
  }
  return users;
}

}  // namespace bt
