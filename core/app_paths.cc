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

std::optional<std::string> user_data_dir(EnvLookup getenv) {
  auto absolute = [](const std::optional<std::string>& v) {
    return v && !v->empty() && (*v)[0] == '/';
  };
  if (auto xdg = getenv("XDG_DATA_HOME"); absolute(xdg)) return *xdg + "/Vantorel";
  if (auto home = getenv("HOME"); absolute(home)) return *home + "/.local/share/Vantorel";
  return std::nullopt;
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace bt
