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

TEST(Sjis, FindsOnlyAtBoundaries) {
  struct Case {
    std::string text;
    std::string needle;
    std::size_t at;
  };
  const auto npos = std::string_view::npos;
  const Case cases[] = {
      {"ZWWWPAGE.BOX", "ZWWWPAGE.BOX", 0},
      {"\x83ZWWWPAGE.BOX", "ZWWWPAGE.BOX", npos},  // Z is the trail of 83 5A
      {"\x83\x41ZWWWPAGE.BOX", "ZWWWPAGE.BOX", 2},
      {"\x83ZZZ", "ZZ", 2},  // first candidate is a trail
      {"\x83\x83\x75\x83\x62\x83\x4E", "\x83\x75\x83\x62\x83\x4E", npos},
      {"\x83\x41\x83\x75\x83\x62\x83\x4E", "\x83\x75\x83\x62\x83\x4E", 2},
      {"abc", "x", npos},
      {"", "x", npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sjis::find_at_boundary(c.text, 0, c.needle), c.at)
        << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace bt
