#include "tools/output_folder.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace bt {
namespace {

// /dev is a devtmpfs, which statfs reports with the magic of a plain tmpfs,
// so it is told by being the file system mounted on /dev itself. Where /dev
// is no mount of its own (a bare chroot) nothing is refused by this test.
bool on_the_dev_mount(const struct stat& folder) {
  struct stat dev, root;
  if (::stat("/dev", &dev) != 0 || ::stat("/", &root) != 0) return false;
  return dev.st_dev != root.st_dev && folder.st_dev == dev.st_dev;
}

bool on_a_device_file_system(const std::string& folder, const struct stat& st) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) == 0) {
    switch (fs.f_type) {
      case PROC_SUPER_MAGIC:
      case SYSFS_MAGIC:
      case DEVPTS_SUPER_MAGIC:
      case DEBUGFS_MAGIC:
      case TRACEFS_MAGIC:
      case SECURITYFS_MAGIC:
      case CGROUP_SUPER_MAGIC:
      case CGROUP2_SUPER_MAGIC:
        return true;
      default:
        break;
    }
  }
  return on_the_dev_mount(st);
}

std::string link_target(const std::string& link) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  return error ? std::string("?") : target.string();
}

}  // namespace

std::string output_folder_refusal(const std::string& dir) {
  // From the folder up to the first part of the path that exists: that part
  // decides whether the folder can be made there.
  std::filesystem::path path(dir.empty() ? "." : dir);
  for (;;) {
    const std::string p = path.string();
    struct stat link_st, st;
    if (::lstat(p.c_str(), &link_st) == 0) {
      if (::stat(p.c_str(), &st) != 0) {
        if (S_ISLNK(link_st.st_mode) && errno == ENOENT) {
          return p + " は存在しない " + link_target(p) + " へのリンクです。";
        }
        return "";  // a loop of links or no permission: the creation says which
      }
      if (!S_ISDIR(st.st_mode)) return p + " はフォルダではありません。";
      if (on_a_device_file_system(p, st)) {
        return p + " はデバイスのファイルシステム (/dev, /proc, /sys など) にあります。";
      }
      return "";
    }
    if (errno != ENOENT && errno != ENOTDIR) return "";
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    if (parent == path) return "";
    path = parent;
  }
}

}  // namespace bt
