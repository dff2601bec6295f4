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

// An XDG base directory: the value of `variable` when it is an absolute path
// (relative ones are to be ignored), else $HOME + `under_home`; nullopt when
// neither gives an absolute path. Qt's QStandardPaths would take a relative
// value as it stands and make "//.config" of a missing HOME, so the two
// per-user places of the program (below and the settings store) both come
// from here.
using EnvLookup = std::optional<std::string> (*)(const char* name);
std::optional<std::string> xdg_base_dir(EnvLookup getenv, const char* variable,
                                        std::string_view under_home);

// Linux has no writable program directory, so the per-user data directory
// stands in for it: $XDG_DATA_HOME/Vantorel, else $HOME/.local/share/Vantorel.
// `getenv` is injected so tests need no environment. nullopt when neither
// variable gives an absolute path.
std::optional<std::string> user_data_dir(EnvLookup getenv);

// The process environment, for user_data_dir.
std::optional<std::string> process_env(const char* name);

}  // namespace bt
