#include "core/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bt {
namespace {

TEST(VisibleText, WhatWouldActInsteadOfShowingIsWrittenOut) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"minicom", "minicom"},
      {"ｼﾘｱﾙ端末", "ｼﾘｱﾙ端末"},
      {"", ""},
      {"\xe2\x80\xae"
       "exe.txt",
       "\\u202eexe.txt"},  // RIGHT-TO-LEFT OVERRIDE
      {"a\xe2\x81\xa6"
       "b\xe2\x81\xa9",
       "a\\u2066b\\u2069"},                            // isolates
      {"\xe2\x80\x8f\xe2\x80\x8b", "\\u200f\\u200b"},  // a mark, a zero width
      {"\xef\xbb\xbfname", "\\ufeffname"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"two\nlines\r\t", "two\\x0alines\\x0d\\x09"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x85next", "\\u0085next"},  // C1 NEXT LINE
      {"\xe2\x80\xa8", "\\u2028"},      // LINE SEPARATOR
      {"\xf3\xa0\x80\x81tag", "\\U000e0001tag"},
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong slash
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"cut\xe3\x81", "cut\\xe3\\x81"},     // a character cut short
      {"back\\x1b", "back\\\\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(visible_text(c.text), c.shown);
  }
}

}  // namespace
}  // namespace bt
