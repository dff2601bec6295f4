#include "ui/program_options.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "core/app_paths.h"
#include "core/message_language.h"
#include "posix/user_folders.h"

namespace bt {
namespace {

// The table's mark for "the help, in the language of the test's locale".
constexpr const char* kHelp = "(help)";

TEST(MissingDisplay, OnlyWithoutAnyWindowSystemToReach) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<const char*> args;
    const char* says;  // null: no message; else a part of it
  } cases[] = {
      {{}, {}, "DISPLAY も WAYLAND_DISPLAY も"},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {}, "DISPLAY も WAYLAND_DISPLAY も"},
      {{{"DISPLAY", ":0"}}, {}, nullptr},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, nullptr},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, nullptr},
      {{}, {"-platform", "offscreen"}, nullptr},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {}, "DISPLAY が設定"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":99"}}, {}, nullptr},
      // The command line chooses over the environment, as Qt does.
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {"-platform", "xcb"}, "DISPLAY が設定"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("brenvik-tolvane")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    auto getenv = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::optional<std::string> said =
        missing_display(static_cast<int>(argv.size() - 1), argv.data(), getenv);
    std::string what = c.args.empty() ? "" : c.args.back();
    for (const auto& [k, v] : c.env) what += " " + k + "=" + v;
    if (c.says == nullptr) {
      EXPECT_FALSE(said) << what;
    } else {
      ASSERT_TRUE(said) << what;
      EXPECT_NE(said->find(c.says), std::string::npos) << *said;
      EXPECT_EQ(said->find('\n'), std::string::npos);
    }
  }
}

// The help in the user's language, every description in one terminal
// column: kanji take two, so counting characters (as Qt's own help does)
// leaves the rows after "<フォルダ>" out of line.
TEST(ProgramOptions, HelpIsInOneLanguageWithItsColumnsLinedUp) {
  const struct {
    bool japanese;
    const char* starts;
    std::vector<const char*> absent;
  } cases[] = {
      {true, "使用法: brenvik-tolvane [オプション]\n", {"Usage", "Options", "Displays", "print"}},
      {false, "Usage: brenvik-tolvane [OPTION]...\n", {"使", "オプション", "Displays"}},
  };
  for (const auto& c : cases) {
    const std::string text = help_text(c.japanese).toStdString();
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u);
    for (const char* word : c.absent) EXPECT_EQ(text.find(word), std::string::npos) << word;
    std::set<std::size_t> columns;
    std::size_t rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  -", 0) != 0) continue;
      ++rows;
      const std::size_t gap = line.find("  ", 2);
      ASSERT_NE(gap, std::string::npos) << line;
      columns.insert(display_width(line.substr(0, line.find_first_not_of(' ', gap))));
    }
    EXPECT_EQ(rows, 6u);
    EXPECT_EQ(columns.size(), 1u);
  }
}

TEST(ProgramOptions, VersionAndUsageAsBrenvikScanHasThem) {
  struct Case {
    QStringList args;
    const char* text;         // the start of what goes to stdout; null: none
    const char* usage_error;  // null: none
  };
  // The usage errors in the program's words, whether or not Qt's
  // translations are loaded (here they are not).
  const Case cases[] = {
      {{"-V"}, "brenvik-tolvane " BT_VERSION "\n", nullptr},
      {{"--version"}, "brenvik-tolvane " BT_VERSION "\n", nullptr},
      {{"-h"}, kHelp, nullptr},
      {{"--help-all"}, kHelp, nullptr},
      // Qt's own spelling is not this program's.
      {{"-v"}, nullptr, "不明なオプションです: -v"},
      {{"--bogus"}, nullptr, "不明なオプションです: --bogus"},
      {{"--version", "--bogus", "-x"}, nullptr, "不明なオプションです: --bogus, -x"},
      {{"a-file"}, nullptr, "引数は受け付けません: a-file"},  // the window takes none
      {{"--screenshot"}, nullptr, "--screenshot の後にフォルダを指定してください。"},
      {{"--quit-after-show=3"},
       nullptr,
       "--quit-after-show に値は付けられません: --quit-after-show=3"},
      {{"--help-all=x"}, nullptr, "--help-all に値は付けられません: --help-all=x"},
      {{"-V=1"}, nullptr, "-V に値は付けられません: -V=1"},
      {{"-hV=1"}, nullptr, "-hV に値は付けられません: -hV=1"},
      // One dash before a long name is its letters, each told once.
      {{"-screen"}, nullptr, "不明なオプションです: -s, -c, -r, -e, -n"},
      // A value that looks like an option is still the value.
      {{"--screenshot", "--quit-after-show=3"}, nullptr, nullptr},
      {{"--screenshot", "/tmp/x", "--quit-after-show"}, nullptr, nullptr},
      {{"--", "--screenshot"}, nullptr, "引数は受け付けません: --screenshot"},
      {{}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const ProgramOptions options =
        parse_program_options(QStringList{QStringLiteral("brenvik-tolvane")} + c.args);
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(options.usage_error.toStdString(), c.usage_error ? c.usage_error : "") << what;
    if (c.text == nullptr) {
      EXPECT_TRUE(options.text.isEmpty()) << what;
    } else if (c.text == kHelp) {
      EXPECT_EQ(options.text, help_text(japanese_messages(process_env))) << what;
    } else {
      EXPECT_TRUE(options.text.startsWith(QString::fromUtf8(c.text))) << what;
    }
    EXPECT_EQ(options.answers_instead(), c.text != nullptr || c.usage_error != nullptr) << what;
  }
  // Where there is no window system, the platform choice is no usage error.
  std::vector<char*> argv = {const_cast<char*>("brenvik-tolvane"), const_cast<char*>("-platform"),
                             const_cast<char*>("xcb"), const_cast<char*>("--quit-after-show")};
  EXPECT_EQ(arguments_without_platform(static_cast<int>(argv.size()), argv.data()),
            (QStringList{"brenvik-tolvane", "--quit-after-show"}));
  EXPECT_FALSE(
      parse_program_options(arguments_without_platform(static_cast<int>(argv.size()), argv.data()))
          .answers_instead());

  const ProgramOptions help = parse_program_options({"brenvik-tolvane", "--help"});
  EXPECT_TRUE(help.text.contains(QStringLiteral("-V, --version"))) << help.text.toStdString();
  const ProgramOptions shots =
      parse_program_options({"brenvik-tolvane", "--screenshot", "/tmp/x", "--quit-after-show"});
  EXPECT_EQ(shots.screenshot_dir, QStringLiteral("/tmp/x"));
  EXPECT_TRUE(shots.quit_after_show);
}

}  // namespace
}  // namespace bt
