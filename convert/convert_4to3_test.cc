#include "convert/convert_4to3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

using ::testing::ElementsAreArray;
using namespace std::string_literals;

constexpr const char* kPath = "/t/tmp/out.mpf";

struct ConvertFixture : ::testing::Test {
  testing::FakeMainDisplay display;
  testing::MemoryFileSystem fs;
  testing::FakeClock clock;
  FrmMain form{display, fs, clock};

  std::string convert(const std::string& line, std::int64_t column) {
    EXPECT_TRUE(convert_4to3(form, line, column, kPath).is_ok()) << line;
    return fs.files[kPath];
  }
};

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(ConvertFixture, PayloadPositionAndNegativeLengths) {
  struct Case {
    std::string line;
    std::int64_t column;
    std::string bytes;
  };
  const std::string z01l = "\xFF\x00\x41"s;
  const Case cases[] = {
      {R"("D","z01l")", 2, z01l},
      {R"("D","x","z01l")", 3, z01l},
      // The payload runs to the end of the line, commas and all.
      {R"("D","z01l","z01l")", 2, z01l + "\xE2\xEC\xE2\xC0\x01"s},
      // Columns 0 and 1, and too few commas: the whole line less its ends.
      {R"("z01l")", 0, z01l},
      {R"("z01l")", 1, z01l},
      {R"(_z01l")", 7, z01l},
      // Nothing left, or less than nothing: an empty file.
      {R"("D",)", 2, ""},
      {R"("D",")", 2, ""},
      {R"("D","")", 2, ""},
      {R"(")", 0, ""},
      {"", 0, ""},
      {"", 5, ""},
      {",", 2, ""},
      {",,", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.line, c.column), c.bytes) << c.line;
}

TEST_F(ConvertFixture, OutputLengthFollowsTheTail) {
  struct Case {
    std::size_t payload;
    std::size_t bytes;
  };
  const Case cases[] = {{400, 300}, {401, 300}, {402, 301}, {403, 302},
                        {0, 0},     {1, 0},     {2, 1},     {3, 2}};
  for (const Case& c : cases) {
    const std::string line = "\"D\",\"" + std::string(c.payload, 'a') + "\"";
    EXPECT_EQ(convert(line, 2).size(), c.bytes) << c.payload;
  }
}

TEST_F(ConvertFixture, TwoByteCharactersCountOnceWithTheirLeadByte) {
  struct Case {
    std::string line;
    std::string bytes;
  };
  const Case cases[] = {
      // "z0" + ア (83 41) + "l": the group is z, 0, 0x83, l.
      {"\"D\",\"z0\x83\x41l\"", "\xFF\x00\xC3"s},
      // A two-byte last character is dropped whole.
      {"\"D\",\"z01l\x83\x41", "\xFF\x00\x41"s},
      // A two-byte character where the opening quotation mark belongs.
      {"\"D\",\x83\x41z01l\"", "\xFF\x00\x41"s},
      // Trail bytes that look like letters are not characters of their own:
      // three characters and the quote, so a tail of three.
      {"\"D\",\"\x83z\x83z\x83z\"", "\x83\x83"s},
      // A lead byte without a valid trail is a character alone.
      {"\"D\",\"\x83\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.line, 2), c.bytes) << c.line;
}

TEST_F(ConvertFixture, ProgressIsSetAtEveryStepAndEndsAtTheMaximum) {
  struct Case {
    int body;
    int every;  // group offsets that are multiples of the step B / 100
  };
  // 400: step 4, every group. 600: step 6, so offsets 0, 12, 24 ... only.
  const Case cases[] = {{400, 4}, {600, 12}, {1000, 20}};
  for (const Case& c : cases) {
    display = testing::FakeMainDisplay();
    std::vector<float> at_yield;
    display.on_yield = [&] { at_yield.push_back(display.progress_value); };
    convert("\"D\",\"" + std::string(c.body, 'a') + "\"", 2);

    std::vector<std::string> expected = {"pmin:0", "pmax:" + std::to_string(c.body), "pval:0"};
    std::vector<float> expected_yields;
    for (int off = 0; off < c.body; off += c.every) {
      expected.push_back("pval:" + std::to_string(off));
      expected_yields.push_back(static_cast<float>(off));
    }
    expected.push_back("pval:" + std::to_string(c.body));
    EXPECT_THAT(display.calls, ElementsAreArray(expected)) << c.body;
    // Every progress point lets the window repaint.
    EXPECT_THAT(at_yield, ElementsAreArray(expected_yields)) << c.body;
  }
}

TEST_F(ConvertFixture, ShortBodyStartsAtZeroAndEndsAtTheMaximum) {
  convert("\"D\",\"" + std::string(98, 'a') + "\"", 2);  // body 96, step 0
  EXPECT_THAT(display.calls, ElementsAreArray({"pmin:0", "pmax:96", "pval:0", "pval:96"}));
  EXPECT_EQ(fs.files[kPath].size(), 73u);
}

TEST_F(ConvertFixture, LongPayloadYieldsOftenButNotPerGroup) {
  const std::size_t body = 4u << 20;  // 4 MiB, step 41943: progress every 167772
  std::vector<float> values;
  convert("\"D\",\"" + repeat("z01l", body / 4) + "\"", 2);
  for (const auto& call : display.calls_starting_with("pval:"))
    values.push_back(std::stof(call.substr(5)));
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.back(), static_cast<float>(body));
  EXPECT_LE(values.size(), 102u + 2u);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]);
  // At least one yield per 64 KiB, and nowhere near one per group.
  EXPECT_GE(display.yields, static_cast<int>(body / 65536));
  EXPECT_LE(display.yields, static_cast<int>(body / 65536 + 102));
  EXPECT_EQ(fs.files[kPath], repeat("\xFF\x00\x41"s, body / 4));
}

TEST_F(ConvertFixture, ReplaceModeReplacesAndExclusiveModeRefuses) {
  fs.files[kPath] = "old content that is longer than the new one";
  EXPECT_EQ(convert(R"("D","z01l")", 2), "\xFF\x00\x41"s);

  Status refused = convert_4to3(form, R"("D","zzzz")", 2, kPath, CreateMode::kExclusive);
  EXPECT_EQ(refused.code(), ErrorCode::kAlreadyExists);
  EXPECT_EQ(fs.files[kPath], "\xFF\x00\x41"s);
}

TEST_F(ConvertFixture, OutputFailuresAreReturned) {
  fs.uncreatable.insert(kPath);
  EXPECT_EQ(convert_4to3(form, R"("D","z01l")", 2, kPath).code(), ErrorCode::kPermissionDenied);
  fs.uncreatable.clear();

  fs.space_left = 2;
  EXPECT_EQ(convert_4to3(form, R"("D","z01l")", 2, kPath).code(), ErrorCode::kNoSpace);
  EXPECT_EQ(fs.open_writers, 0);
  // The bar is not claimed to be full when the file was not written.
  EXPECT_EQ(display.calls.back(), "pval:0");
  EXPECT_TRUE(display.messages.empty());
}

}  // namespace
}  // namespace bt
