/*
 * Runs tables of texts through parse_line_settings, comparing accepted ones as whole LineSettings
 * values and rejected ones by error code and a fragment of the message.
 */
#include "posix/line_settings.h"

#include <gtest/gtest.h>

namespace bt {
namespace {

TEST(ParseLineSettings, TakesEveryFormTheProgramAndTheComponentUse) {
  struct Case {
    const char* text;
    LineSettings want;
  } cases[] = {
      {"115200,n,8,1", {115200, Parity::kNone, 8, StopBits::kOne}},
      {"115200,o,7,2", {115200, Parity::kOdd, 7, StopBits::kTwo}},
      {"9600,E,8,1", {9600, Parity::kEven, 8, StopBits::kOne}},
      {"300,m,5,1.5", {300, Parity::kMark, 5, StopBits::kOneAndHalf}},
      {"2400,s,6,1", {2400, Parity::kSpace, 6, StopBits::kOne}},
  };
  for (const Case& c : cases) {
    Result<LineSettings> got = parse_line_settings(c.text);
    // An ASSERT, not an EXPECT, since value() below needs a success; it also ends the test at the
    // first refused text.
    ASSERT_TRUE(got.is_ok()) << c.text << ": " << got.status().message();
    EXPECT_EQ(got.value(), c.want) << c.text;
  }
}

TEST(ParseLineSettings, RejectsMalformedTextNamingTheField) {
  // 99999999999 is past the 32-bit limit of 2147483647, and the leading blank fails because
  // from_chars skips no white space.
  struct Case {
    const char* text;
    const char* names;  // part of the message
  } cases[] = {
      {",n,8,1", "通信速度"},  // an unknown speed index leaves the speed empty
      {"0,n,8,1", "通信速度"},
      {"-9600,n,8,1", "通信速度"},
      {"96x0,n,8,1", "通信速度"},
      {"99999999999,n,8,1", "通信速度"},
      {"115200,,8,1", "パリティ"},
      {"115200,x,8,1", "パリティ"},
      {"115200,no,8,1", "パリティ"},
      {"115200,n,9,1", "データビット"},
      {"115200,n,4,1", "データビット"},
      {"115200,n,8,3", "ストップビット"},
      {"115200,n,8,", "ストップビット"},
      {"115200,n,8", "の形ではありません"},
      {"115200,n,8,1,1", "の形ではありません"},
      {"", "の形ではありません"},
      {" 115200,n,8,1", "通信速度"},
  };
  for (const Case& c : cases) {
    Result<LineSettings> got = parse_line_settings(c.text);
    ASSERT_FALSE(got.is_ok()) << c.text;
    EXPECT_EQ(got.status().code(), ErrorCode::kInvalidArgument);
    // Finding the fragment shows which check refused the text, which the code cannot, being the
    // same for all rows.
    EXPECT_NE(got.status().message().find(c.names), std::string::npos)
        << c.text << ": " << got.status().message();
  }
}

}  // namespace
}  // namespace bt
