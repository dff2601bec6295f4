#include "platform/device_access.h"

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
#include "platform/comm_errors.h"

namespace bt {
namespace {

std::string system_text(int error) { return "（" + error_text(error) + "）"; }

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

std::string mode_text(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
  return text;
}

}  // namespace

std::string permission_description(const std::string& path) {
  std::string text = path + " を開く権限がありません。";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return text + "装置のアクセス権を確認してください。";

  // Joining helps only someone the group bits apply to: not the owner, and
  // not a process that is in the group already.
  std::string group = group_name(st.st_gid);
  bool group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (group_may_use && !group.empty() && st.st_gid != 0 && st.st_uid != ::geteuid() &&
      !in_group(st.st_gid)) {
    std::string user = user_name(::geteuid());
    if (user.empty()) user = "ユーザー名";
    return text + "このユーザーを " + group + " グループに加えて (sudo usermod -aG " + group + " " +
           user + ")、ログインし直してください。";
  }
  std::string owner = user_name(st.st_uid);
  if (owner.empty()) owner = std::to_string(st.st_uid);
  if (group.empty()) group = std::to_string(st.st_gid);
  return text + "装置の所有者とアクセス権を確認してください (" + owner + ":" + group + " " +
         mode_text(st.st_mode) + ")。";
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
        return {CommResult::failure(kCommErrorPortNotFound,
                                    name + " がありません" +
                                        (error == ENOENT ? std::string() : system_text(error))),
                {}};
      case EACCES:
        return {CommResult::failure(kCommErrorNoPermission, permission_description(name)), {}};
      default:
        return {
            CommResult::failure(kCommErrorOpenFailed, name + " を開けません" + system_text(error)),
            {}};
    }
  }
  std::string path = real.get();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int error = errno;
    return {
        CommResult::failure(kCommErrorPortNotFound, path + " がありません" + system_text(error)),
        {}};
  }
  if (!S_ISCHR(st.st_mode))
    return {CommResult::failure(kCommErrorNotSerial, path + " はシリアルポートではありません"), {}};

  // Effective ids, as open() will use. Other failures are left to the open.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM))
    return {CommResult::failure(kCommErrorNoPermission, permission_description(path)), {}};

  return {CommResult::success(), path};
}

}  // namespace bt
