// Where the program keeps its working files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bt {

struct AppPaths {
  std::string app_dir;       // always ends in the separator
  std::string tmp_dir;       // app_dir + "tmp"
  std::string receive_path;  // tmp_dir + separator + "getdata.txt"
};

// Pure: the paths for a program directory and a separator. Windows form:
// ("C:\\", '\\') gives C:\tmp\getdata.txt; ("C:\\Tools", '\\') gives
// C:\Tools\tmp\getdata.txt.
AppPaths make_app_paths(std::string_view program_dir, char separator);

// Looks up an environment variable: the process's own (posix/user_folders.h)
// or, in tests, one they make up.
using EnvLookup = std::optional<std::string> (*)(const char* name);

}  // namespace bt
