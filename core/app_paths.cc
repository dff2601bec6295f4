#include "core/app_paths.h"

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

}  // namespace bt
