#include "ui/program_options.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace bt {
namespace {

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

}  // namespace
}  // namespace bt
