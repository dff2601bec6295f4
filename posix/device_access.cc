#include "posix/device_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/error_text.h"
#include "posix/comm_errors.h"

namespace bt {
namespace {

// The name in a group or user entry, through getgrgid_r or getpwuid_r, which
// need a caller's buffer; empty when unknown.
template <typename Entry, typename Id>
std::string entry_name(Id id, int (*lookup)(Id, Entry*, char*, std::size_t, Entry**),
                       char* Entry::*name) {
  std::vector<char> buffer(16384);
  Entry entry{};
  Entry* found = nullptr;
  if (lookup(id, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return found->*name;
}

std::string group_name(gid_t gid) { return entry_name(gid, ::getgrgid_r, &group::gr_name); }
std::string user_name(uid_t uid) { return entry_name(uid, ::getpwuid_r, &passwd::pw_name); }

// Whether this process holds `gid` now. A user added to the group since
// logging in does not, and must log in again.
bool in_group(gid_t gid) {
  if (::getegid() == gid) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

// Whether the group database puts `uid` in `gid`: as a member, or as the
// user's own group. A member added since this process began is listed but
// not held.
bool listed_in_group(gid_t gid, uid_t uid) {
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* found_user = nullptr;
  if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found_user) != 0 || !found_user)
    return false;
  if (found_user->pw_gid == gid) return true;
  const std::string name = found_user->pw_name;
  std::vector<char> group_buffer(65536);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, group_buffer.data(), group_buffer.size(), &found) != 0 || !found)
    return false;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (name == *member) return true;
  }
  return false;
}

bool program_on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry of PATH is the current folder.
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string mode_text(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
  return text;
}

}  // namespace

std::string permission_text(const PermissionFacts& f) {
  const std::string text = f.path + " を開く権限がありません。";
  const std::string user = f.user_name.empty() ? "ユーザー名" : f.user_name;
  const std::string owner = f.owner_name.empty() ? std::to_string(f.owner) : f.owner_name;
  const std::string group = f.group_name.empty() ? std::to_string(f.group) : f.group_name;
  const mode_t read_write = S_IRGRP | S_IWGRP;

  // Joining helps only someone the group bits apply to: not the owner, and
  // not a process that is in the group already.
  if ((f.mode & read_write) == read_write && !f.group_name.empty() && f.group != 0 &&
      f.owner != f.user && !f.holds_group) {
    if (f.listed_in_group) {
      return text + "ログインし直してください（" + group +
             " グループへの追加は、ログインし直すと有効になります）。";
    }
    const std::string command = "usermod -aG " + group + " " + user;
    return text + "このユーザーを " + group + " グループに加えて、ログインし直してください（" +
           (f.has_sudo ? "sudo " + command : "root として " + command + " を実行") + "）。";
  }
  const std::string facts = "（" + owner + ":" + group + " " + mode_text(f.mode) + "）";
  // Only root may open it: no group or user but root can be given it by a
  // membership; udev sets owner and mode as the device appears.
  const bool root_only = f.owner == 0 && f.user != 0 &&
                         (f.group == 0 || (f.mode & read_write) != read_write) &&
                         (f.mode & (S_IROTH | S_IWOTH)) != (S_IROTH | S_IWOTH);
  if (root_only) {
    const std::string name = f.path.substr(f.path.find_last_of('/') + 1);
    return text + "この装置は root だけが開けます" + facts +
           "。root として udev の規則を加え、dialout グループが読み書きできるようにしてください"
           "（例：/etc/udev/rules.d/70-serial.rules に KERNEL==\"" +
           name + "\", GROUP=\"dialout\", MODE=\"0660\" と書き、udevadm trigger を実行）。";
  }
  return text + "装置の所有者とアクセス権を確認してください" + facts + "。";
}

std::string permission_description(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return path + " を開く権限がありません。装置のアクセス権を確認してください。";
  }
  PermissionFacts facts;
  facts.path = path;
  facts.owner = st.st_uid;
  facts.group = st.st_gid;
  facts.mode = st.st_mode;
  facts.owner_name = user_name(st.st_uid);
  facts.group_name = group_name(st.st_gid);
  facts.user = ::geteuid();
  facts.user_name = user_name(facts.user);
  facts.holds_group = in_group(st.st_gid);
  facts.listed_in_group = listed_in_group(st.st_gid, facts.user);
  facts.has_sudo = program_on_path("sudo");
  return permission_text(facts);
}

bool no_port_behind(int open_error) {
  return open_error == ENXIO || open_error == ENODEV || open_error == EIO || open_error == ENOENT;
}

CheckedDevice check_device(const std::string& name) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
  if (!real) {
    int error = errno;
    switch (error) {
      case ENOENT:
      case ENOTDIR:
        return {
            CommResult::failure(kCommErrorPortNotFound,
                                name + " がありません" +
                                    (error == ENOENT ? std::string() : error_in_brackets(error))),
            {}};
      case EACCES:
        return {CommResult::failure(kCommErrorNoPermission, permission_description(name)), {}};
      default:
        return {CommResult::failure(kCommErrorOpenFailed,
                                    name + " を開けません" + error_in_brackets(error)),
                {}};
    }
  }
  std::string path = real.get();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int error = errno;
    return {CommResult::failure(kCommErrorPortNotFound,
                                path + " がありません" + error_in_brackets(error)),
            {}};
  }
  if (!S_ISCHR(st.st_mode))
    return {CommResult::failure(kCommErrorNotSerial, path + "はｼﾘｱﾙﾎﾟｰﾄではありません"), {}};

  // Effective ids, as open() will use. Other failures are left to the open.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM))
    return {CommResult::failure(kCommErrorNoPermission, permission_description(path)), {}};

  return {CommResult::success(), path};
}

}  // namespace bt
