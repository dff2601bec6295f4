/*
 * Table tests of the console text helpers. Language choice is fed from a map instead of the real
 * environment, display widths come from sample strings, and the row layout is compared whole,
 * spaces included.
 */
#include "core/message_language.h"

#include <gtest/gtest.h>

#include <map>

namespace bt {
namespace {

// Global because lookup() is a plain function and has no other way to reach the current case's
// variables.
std::map<std::string, std::string> g_env;
std::optional<std::string> lookup(const char* name) {
  auto it = g_env.find(name);
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

TEST(MessageLanguage, TheFirstSetVariableDecides) {
  const struct {
    std::map<std::string, std::string> env;
    bool japanese;
  } cases[] = {
      {{}, false},
      {{{"LANG", "ja_JP.UTF-8"}}, true},
      {{{"LANG", "ja"}}, true},
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANG", "C"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, true},
      // LC_ALL overrides both; an empty one counts as unset.
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "C"}}, false},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}}, true},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, false},
      {{{"LANG", "jv_ID"}}, false},
  };
  for (const auto& c : cases) {
    // Replaces the whole map, so no variable of the case before stays set.
    g_env = c.env;
    std::string what;
    for (const auto& [k, v] : c.env) what += k + "=" + v + " ";
    EXPECT_EQ(japanese_messages(lookup), c.japanese) << what;
  }
}

TEST(MessageLanguage, WideCharactersTakeTwoColumns) {
  const struct {
    std::string_view text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"--help", 6},
      {"<フォルダ>", 10},
      {"ﾗｲﾌﾞﾗﾘ", 6},  // half-width katakana
      {"漢字ａ", 6},  // full-width Latin
      {"é", 1},
      {"\xE3\x81", 2},  // a cut-off character: each byte one
      {"\xF0\xA0\x80\x8B", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(MessageLanguage, DescriptionsStartInOneColumn) {
  // The wider names take 13 + 10 = 23 columns, so descriptions start after 2 + 23 + 2 = 27; "-h,
  // --help" takes 10 and gets 15 spaces.
  EXPECT_EQ(help_rows({{"-h, --help", "ヘルプ"}, {"--screenshot <フォルダ>", "保存"}}),
            "  -h, --help               ヘルプ\n"
            "  --screenshot <フォルダ>  保存\n");
}

}  // namespace
}  // namespace bt
