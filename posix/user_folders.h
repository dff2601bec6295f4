// The per-user folders of the program, from the environment of a POSIX
// login: $HOME and the XDG base directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_paths.h"
#include "core/status.h"

namespace bt {

// $HOME when it is a home the program may keep its folders in: an absolute
// path to a folder that is there (a link to one counts). Otherwise a
// failure (kNotFound) whose message says what is wrong with it, in the
// user's words: "HOME が設定されていません", that it is empty, not absolute,
// missing or no folder. Without this check, root without HOME (Qt then
// takes "/") would make .local/share and .config at the root of the file
// system, and a HOME that is gone would be made anew.
Result<std::string> home_folder(EnvLookup getenv);

// An XDG base directory: the value of `variable` when it is an absolute path
// (relative ones are to be ignored), else home_folder() + `under_home`;
// nullopt when neither gives one. Qt's QStandardPaths would take a relative
// value as it stands and make "//.config" of a missing HOME, so the two
// per-user places of the program (below and the settings store) both come
// from here.
std::optional<std::string> xdg_base_dir(EnvLookup getenv, const char* variable,
                                        std::string_view under_home);

// Linux has no writable program directory, so the per-user data directory
// stands in for it: $XDG_DATA_HOME/Vantorel, else $HOME/.local/share/Vantorel.
// `getenv` is injected so tests need no environment. nullopt when neither
// variable gives one (home_folder() tells why).
std::optional<std::string> user_data_dir(EnvLookup getenv);

// The process environment, for user_data_dir.
std::optional<std::string> process_env(const char* name);

}  // namespace bt
