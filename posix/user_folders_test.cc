#include "posix/user_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

std::map<std::string, std::string> g_env;
std::optional<std::string> fake_env(const char* name) {
  auto it = g_env.find(name);
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

TEST(UserFoldersTest, UserDataDirPrefersXdgThenHome) {
  test::ScratchFolder scratch("bt-app-paths");
  const std::string home = scratch.file("u");
  std::filesystem::create_directory(home);
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", home}}, "/x/data/Vantorel"},
      {{{"HOME", home}}, home + "/.local/share/Vantorel"},
      // A relative or empty XDG_DATA_HOME is to be ignored.
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", home}}, home + "/.local/share/Vantorel"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", home}}, home + "/.local/share/Vantorel"},
      // The user's own choice of place needs no home.
      {{{"XDG_DATA_HOME", "/x/data"}}, "/x/data/Vantorel"},
      {{}, std::nullopt},
      {{{"HOME", scratch.file("gone")}}, std::nullopt},
  };
  for (const Case& c : cases) {
    g_env = c.env;
    EXPECT_EQ(user_data_dir(fake_env), c.expected);
  }
}

// Without a home to keep them in, the per-user folders are nowhere: not at
// the root of the file system (root without HOME), not made where a home
// is missing, and the reason is said.
TEST(UserFoldersTest, OnlyAnAbsolutePathToAFolderIsAHome) {
  test::ScratchFolder scratch("bt-app-paths");
  const std::string home = scratch.file("u");
  std::filesystem::create_directory(home);
  std::filesystem::create_directory_symlink(home, scratch.file("link"));
  std::ofstream(scratch.file("file")) << "not a folder";
  const struct {
    std::optional<std::string> home;
    std::string why;  // empty: usable
  } cases[] = {
      {home, ""},
      {scratch.file("link"), ""},
      {"/", ""},
      {std::nullopt, "HOME が設定されていません"},
      {"", "HOME が空です"},
      {"home/u", "HOME (home/u) が絶対パスではありません"},
      {scratch.file("gone"), "HOME (" + scratch.file("gone") + ") がありません"},
      {scratch.file("file"), "HOME (" + scratch.file("file") + ") はフォルダではありません"},
      {"/\x1b]0;x", "HOME (/\\x1b]0;x) がありません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    g_env.clear();
    if (c.home) g_env["HOME"] = *c.home;
    const Result<std::string> found = home_folder(fake_env);
    EXPECT_EQ(found.status().message(), c.why);
    if (c.why.empty()) {
      ASSERT_TRUE(found.is_ok());
      EXPECT_EQ(found.value(), *c.home);
      EXPECT_EQ(xdg_base_dir(fake_env, "XDG_CONFIG_HOME", "/.config"), *c.home + "/.config");
    } else {
      EXPECT_EQ(xdg_base_dir(fake_env, "XDG_CONFIG_HOME", "/.config"), std::nullopt);
      EXPECT_EQ(user_data_dir(fake_env), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace bt
