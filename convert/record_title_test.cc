#include "convert/record_title.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"

namespace bt {
namespace {

using namespace std::string_literals;

TEST(RecordTitle, TheInnerTextOfTheNumberedFieldInUtf8) {
  test::FakeMainDisplay display;
  test::FakeClock clock;
  YieldPacer pacer(display, clock);
  const std::string guide = "\x94\xD4\x91\x67\x95\x5C";  // 番組表
  const std::string long_title = "\"" + std::string(600, 'a') + "\"";
  struct Case {
    std::string line;
    std::int64_t column;
    std::string title;
  };
  const Case cases[] = {
      {"\"D\",\"" + guide + "\",\"z01l\"", 2, "番組表"},
      {"\"D\",\"" + guide + "\",\"z01l\"", 1, "D"},
      {"\"D\",\"x\",\"" + guide + "\"", 3, "番組表"},  // the last field
      {"\"D\",\"x\"", 0, ""},
      {"\"D\",\"x\"", 3, ""},  // fewer fields
      {"\"D\",,\"x\"", 2, ""},
      {"\"D\",\"\xB6\xC5\"", 2, "ｶﾅ"},
      // Any bytes give UTF-8: a lead byte without its trail, a byte of no
      // character.
      {"\"D\",\"a\x83\",\"x\"", 2, "a\xEF\xBF\xBD"},
      {"\"D\",\"\xFD" + guide + "\"", 2, "\xEF\xBF\xBD番組表"},
      {"\"D\",\"\x7F\x1B\"", 2, "  "},
      // Cut at a character, not in the middle of one.
      {"\"D\"," + long_title, 2, std::string(511, 'a') + "…"},
      {"\"D\",\"" + std::string(509, 'a') + guide + "\"", 2, std::string(509, 'a') + "番…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_title(c.line, c.column, pacer), c.title) << c.line << " @" << c.column;
  }
}

}  // namespace
}  // namespace bt
