/*
 * Walks from a path up through its parents until lstat finds an entry, and lets that entry alone
 * decide the answer.
 */
#include "posix/folder_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace bt {
namespace {

std::string link_target(const std::string& link) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  return error ? std::string("?") : target.string();
}

}  // namespace

std::string folder_path_problem(const std::string& dir, std::string* existing) {
  std::filesystem::path path(dir.empty() ? "." : dir);
  for (;;) {
    const std::string p = path.string();
    struct stat link_st {
    }, st{};
    // lstat sees a link itself, so a link to nothing stops the walk here instead of counting as a
    // missing part.
    if (::lstat(p.c_str(), &link_st) == 0) {
      if (::stat(p.c_str(), &st) != 0) {
        if (S_ISLNK(link_st.st_mode) && errno == ENOENT)
          return p + " は存在しない " + link_target(p) + " へのリンクです。";
        return "";
      }
      if (!S_ISDIR(st.st_mode)) return p + " はフォルダではありません。";
      if (existing != nullptr) *existing = p;
      return "";
    }
    if (errno != ENOENT && errno != ENOTDIR) return "";
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    // The root is its own parent, and "." becomes so above; without this check the loop would not
    // end.
    if (parent == path) return "";
    path = parent;
  }
}

}  // namespace bt
