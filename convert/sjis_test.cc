#include "convert/sjis.h"

#include <gtest/gtest.h>

#include <string>

namespace bt {
namespace {

TEST(Sjis, CharacterLengths) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", 0, 1},        {"\x83\x41", 0, 2},  // ア
      {"\x83z", 0, 2},                         // a trail byte that looks like a letter
      {"\xE0\xFC", 0, 2},                      // the ends of both ranges
      {"\x9F\x40", 0, 2}, {"\x83", 0, 1},      // a lead byte at the end stands alone
      {"\x83,", 0, 1},  // comma, quotation mark, CR and LF are never trail bytes
      {"\x83\"", 0, 1},   {"\x83\r", 0, 1},
      {"\x83\n", 0, 1},   {"\x83\x30", 0, 1},  // below the trail range
      {"\x83\x7F", 0, 1}, {"\x80\x41", 0, 1},  // not lead bytes
      {"\xA0\x41", 0, 1}, {"\xDF\x41", 0, 1},  // half-width katakana are one byte
      {"\xFD\x41", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sjis::char_length(c.text, c.pos), c.length) << ::testing::PrintToString(c.text);
  }
}

struct FindCase {
  std::string text;
  std::string needle;
  std::size_t at;
};

const auto npos = std::string_view::npos;
const FindCase kFindCases[] = {
    {"ZWWWPAGE.BOX", "ZWWWPAGE.BOX", 0},
    {"\x83ZWWWPAGE.BOX", "ZWWWPAGE.BOX", npos},  // Z is the trail of 83 5A
    {"\x83\x41ZWWWPAGE.BOX", "ZWWWPAGE.BOX", 2},
    {"\x83ZZZ", "ZZ", 2},  // first candidate is a trail
    {"\x83\x83\x75\x83\x62\x83\x4E", "\x83\x75\x83\x62\x83\x4E", npos},
    {"\x83\x41\x83\x75\x83\x62\x83\x4E", "\x83\x75\x83\x62\x83\x4E", 2},
    {"abc", "x", npos},
    {"", "x", npos},
    // A lead byte that pairs with what follows it, then a match.
    {"\x83\x83\x83\x75\x83\x62\x83\x4E", "\x83\x75\x83\x62\x83\x4E", 2},
    {"ab\x83\x41\x83ZWWWPAGE.BOXZWWWPAGE.BOX", "ZWWWPAGE.BOX", 17},
};

TEST(Sjis, FindsOnlyAtBoundaries) {
  for (const FindCase& c : kFindCases) {
    EXPECT_EQ(sjis::find_at_boundary(c.text, 0, c.needle), c.at)
        << ::testing::PrintToString(c.text);
  }
}

// The same texts in two pieces, split at every byte, and a byte at a time.
TEST(Sjis, FindsAcrossPiecesAsInTheWholeText) {
  for (const FindCase& c : kFindCases) {
    const bool expected = c.at != npos;
    for (std::size_t split = 0; split <= c.text.size(); ++split) {
      sjis::StreamFinder finder(c.needle);
      (void)finder.feed(std::string_view(c.text).substr(0, split));
      EXPECT_EQ(finder.feed(std::string_view(c.text).substr(split)), expected)
          << ::testing::PrintToString(c.text) << " split at " << split;
    }
    sjis::StreamFinder finder(c.needle);
    for (char b : c.text) (void)finder.feed(std::string_view(&b, 1));
    EXPECT_EQ(finder.found(), expected) << ::testing::PrintToString(c.text) << " bytewise";
  }
  // A new text after a restart knows nothing of the one before.
  sjis::StreamFinder finder("ZZ");
  EXPECT_FALSE(finder.feed("Z"));
  finder.restart();
  EXPECT_FALSE(finder.feed("Z"));
  EXPECT_TRUE(finder.feed("Z"));
  finder.restart();
  EXPECT_FALSE(finder.found());
  EXPECT_FALSE(finder.feed("\x83"));
  EXPECT_FALSE(finder.feed("ZZ"));  // the first Z is the trail of 83 5A
  EXPECT_TRUE(finder.feed("Z"));
}

}  // namespace
}  // namespace bt
