#include "tools/output_folder.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "posix/folder_path.h"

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

}  // namespace

std::string output_folder_refusal(const std::string& dir) {
  std::string existing;
  if (std::string why = folder_path_problem(dir, &existing); !why.empty()) return why;
  struct stat st {};
  if (existing.empty() || ::stat(existing.c_str(), &st) != 0) return "";
  if (on_a_device_file_system(existing, st))
    return existing + " はデバイスのファイルシステム (/dev, /proc, /sys など) にあります。";
  return "";
}

}  // namespace bt
