#include <gtest/gtest.h>

#include <string>

#include "convert/column_search.h"
#include "convert/extract_mpf.h"
#include "convert/yield_pacer.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

// Shift_JIS: ブック, ア, and a byte pair 83 83 whose second byte is the same
// lead byte that starts ブ.
const std::string kBook = "\x83\x75\x83\x62\x83\x4E";
const std::string kA = "\x83\x41";

struct BookColumnFixture : ::testing::Test {
  test::FakeMainDisplay display;
  test::MemoryFileSystem fs;
  test::FakeClock clock;
  FrmMain form{display, fs, clock};
};

TEST_F(BookColumnFixture, FindsTheTitleField) {
  struct Case {
    std::string line;
    std::int64_t column;
  };
  const Case cases[] = {
      // The last field matches when it holds the title anywhere.
      {"\"T\",\"x\",\"y\",\"" + kBook + "\"", 4},
      {"\"T\",\"" + kBook + "\"", 2},
      {"\"T\",\"x" + kBook + "y\"", 2},
      {kBook, 1},
      // A field before the last matches by its exact inner text only.
      {"\"T\",\"" + kBook + "\",\"x\"", 2},
      {"\"T\",\"" + kBook + "s\",\"x\"", 0},
      {"\"T\",\"" + kBook + "s\",\"" + kBook + "\"", 3},
      {"\"" + kBook + "\"," + kBook, 1},
      // The characters around the inner text may be anything, two-byte too.
      {kA + kBook + kA + ",\"x\"", 1},
      {"x" + kBook + kA + ",\"x\"", 1},
      // Empty and one-character fields have no inner text.
      {",,\"" + kBook + "\"", 3},
      {"\",\",\"" + kBook + "\"", 3},
      // No title at all.
      {"\"T\",\"x\"", 0},
      {"", 0},
      {",,,", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_book_column(form, c.line), c.column) << c.line;
    // A title record too long to hold comes in pieces, split anywhere: in a
    // field, at a comma, inside a two-byte character.
    for (std::size_t split = 0; split <= c.line.size(); ++split) {
      ColumnSearch search(kBookTitle);
      search.feed(std::string_view(c.line).substr(0, split));
      search.feed(std::string_view(c.line).substr(split));
      EXPECT_EQ(search.column(), c.column) << c.line << " split at " << split;
    }
    ColumnSearch bytewise(kBookTitle);
    for (char b : c.line) bytewise.feed(std::string_view(&b, 1));
    EXPECT_EQ(bytewise.column(), c.column) << c.line << " bytewise";
  }
}

TEST_F(BookColumnFixture, TitleBytesAcrossACharacterDoNotMatch) {
  // 83 83 is one character, so the 83 75 83 62 83 4E after its first byte is
  // not ブック: the characters are [83 83] [75] [83 62] [83 4E].
  const std::string shifted = "\x83\x83\x75\x83\x62\x83\x4E";
  const std::string cases[] = {
      "\"T\",\"" + shifted + "\"",  // in the last field
      shifted + "\",\"x\"",         // inner text one byte off
  };
  for (const std::string& line : cases) EXPECT_EQ(find_book_column(form, line), 0) << line;
  // The same bytes one character later do match.
  EXPECT_EQ(find_book_column(form, "\"T\",\"" + kA + kBook + "\""), 2);
}

TEST_F(BookColumnFixture, ManyFieldsYieldPerBlockNotPerField) {
  // Each block of the search takes a frame, so every block may yield.
  clock.reading_step = YieldPacer::kFrame;
  std::string line;
  for (int i = 0; i < 200000; ++i) line += "\"f\",";
  line += "\"" + kBook + "\"";
  EXPECT_EQ(find_book_column(form, line), 200001);
  EXPECT_GE(display.yields, static_cast<int>(line.size() / 65536) - 1);
  EXPECT_LE(display.yields, static_cast<int>(line.size() / 65536) + 1);
}

}  // namespace
}  // namespace bt
