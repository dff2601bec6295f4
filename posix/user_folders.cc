/*
 * Works out per-user folders from an injected environment lookup. user_data_dir() asks
 * xdg_base_dir(), which falls back on home_folder() only when the XDG variable is unusable.
 * Nothing here creates a folder.
 */
#include "posix/user_folders.h"

#include <cstdlib>
#include <filesystem>

#include "core/visible_text.h"

namespace bt {

Result<std::string> home_folder(EnvLookup getenv) {
  const std::optional<std::string> home = getenv("HOME");
  const auto unusable = [](std::string_view why) {
    std::string text = "HOME ";
    text += why;
    return Status::error(ErrorCode::kNotFound, text);
  };
  if (!home) return unusable("が設定されていません");
  if (home->empty()) return unusable("が空です");
  // The path is made printable before it enters a message: an escape byte in HOME shows as \x1b.
  std::string named = "(";
  (named += visible_text(*home)) += ") ";
  if ((*home)[0] != '/') return unusable(named + "が絶対パスではありません");
  std::error_code ec;
  const std::filesystem::file_status found = std::filesystem::status(*home, ec);
  // Tested before ec, which the library may also set for a missing path; the other order could
  // give the wrong reason.
  if (found.type() == std::filesystem::file_type::not_found)
    return unusable(named + "がありません");
  if (ec) return unusable(named + "を調べられません");
  if (!std::filesystem::is_directory(found)) return unusable(named + "はフォルダではありません");
  return *home;
}

std::optional<std::string> xdg_base_dir(EnvLookup getenv, const char* variable,
                                        std::string_view under_home) {
  // The folder need not exist, and HOME is not looked at in this case.
  if (auto xdg = getenv(variable); xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
  if (Result<std::string> home = home_folder(getenv)) return home.value() + std::string(under_home);
  return std::nullopt;
}

std::optional<std::string> user_data_dir(EnvLookup getenv) {
  auto base = xdg_base_dir(getenv, "XDG_DATA_HOME", "/.local/share");
  if (!base) return std::nullopt;
  return *base + "/Vantorel";
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace bt
