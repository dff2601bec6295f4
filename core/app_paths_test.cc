/*
 * Checks how make_app_paths joins a program folder with a separator, and which folder
 * user_data_dir picks from environment variables. Each test walks a table of cases. The second
 * hands user_data_dir a lookup function that reads a map, refilled before each case.
 */
#include "core/app_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace bt {
namespace {

TEST(AppPathsTest, FollowsTheProgramDirectory) {
  struct Case {
    const char* program_dir;
    char separator;
    const char* app_dir;
    const char* tmp_dir;
    const char* receive_path;
  };
  const Case cases[] = {
      {"C:\\", '\\', "C:\\", "C:\\tmp", "C:\\tmp\\getdata.txt"},
      {"C:\\Tools", '\\', "C:\\Tools\\", "C:\\Tools\\tmp", "C:\\Tools\\tmp\\getdata.txt"},
      {"C:\\Tools\\", '\\', "C:\\Tools\\", "C:\\Tools\\tmp", "C:\\Tools\\tmp\\getdata.txt"},
      {"/home/u/.local/share/Vantorel", '/', "/home/u/.local/share/Vantorel/",
       "/home/u/.local/share/Vantorel/tmp", "/home/u/.local/share/Vantorel/tmp/getdata.txt"},
      {"/", '/', "/", "/tmp", "/tmp/getdata.txt"},
  };
  for (const Case& c : cases) {
    AppPaths p = make_app_paths(c.program_dir, c.separator);
    EXPECT_EQ(p.app_dir, c.app_dir) << c.program_dir;
    EXPECT_EQ(p.tmp_dir, c.tmp_dir) << c.program_dir;
    EXPECT_EQ(p.receive_path, c.receive_path) << c.program_dir;
  }
}

std::map<std::string, std::string> g_env;
std::optional<std::string> fake_env(const char* name) {
  auto it = g_env.find(name);
  // A missing name gives nullopt but a name set to nothing gives an empty string, so the cases can
  // tell unset from empty.
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

TEST(AppPathsTest, UserDataDirPrefersXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/Vantorel"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/Vantorel"},
      // A relative or empty XDG_DATA_HOME is to be ignored.
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, "/home/u/.local/share/Vantorel"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/Vantorel"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Replaces the whole map, so no variable of the case before is left.
    g_env = c.env;
    EXPECT_EQ(user_data_dir(fake_env), c.expected);
  }
}

}  // namespace
}  // namespace bt
