/*
 * Works out the program's paths by joining strings, without creating or checking a folder. The
 * per-user directory is built on xdg_base_dir, which reads variables only through the lookup it is
 * handed.
 */
#include "core/app_paths.h"

#include <cstdlib>

namespace bt {

AppPaths make_app_paths(std::string_view program_dir, char separator) {
  AppPaths paths;
  paths.app_dir = std::string(program_dir);
  // A drive root (C:\) already ends in the separator.
  if (paths.app_dir.empty() || paths.app_dir.back() != separator) paths.app_dir += separator;
  paths.tmp_dir = paths.app_dir + "tmp";
  paths.receive_path = paths.tmp_dir + separator + "getdata.txt";
  return paths;
}

std::optional<std::string> xdg_base_dir(EnvLookup getenv, const char* variable,
                                        std::string_view under_home) {
  auto absolute = [](const std::optional<std::string>& v) {
    // The empty test must come before the look at the first character.
    return v && !v->empty() && (*v)[0] == '/';
  };
  // With XDG_DATA_HOME "data" and HOME "/home/u", user_data_dir gives
  // "/home/u/.local/share/Vantorel".
  if (auto xdg = getenv(variable); absolute(xdg)) return *xdg;
  if (auto home = getenv("HOME"); absolute(home)) return *home + std::string(under_home);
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
