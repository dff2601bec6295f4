#include "convert/convert_4to3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "convert/yield_pacer.h"

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

using ::testing::ElementsAreArray;
using namespace std::string_literals;

constexpr const char* kPath = "/t/tmp/out.mpf";

struct ConvertFixture : ::testing::Test {
  test::FakeMainDisplay display;
  test::MemoryFileSystem fs;
  test::FakeClock clock;
  FrmMain form{display, fs, clock};
  void SetUp() override { fs.directories.insert("/t/tmp"); }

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
  // However slow the work, a record this short is no reason to yield: the
  // scan's yield after the line draws the bar.
  clock.reading_step = std::chrono::seconds(1);
  for (const Case& c : cases) {
    display = test::FakeMainDisplay();
    convert("\"D\",\"" + std::string(c.body, 'a') + "\"", 2);

    std::vector<std::string> expected = {"pmin:0", "pmax:" + std::to_string(c.body), "pval:0"};
    for (int off = 0; off < c.body; off += c.every)
      expected.push_back("pval:" + std::to_string(off));
    expected.push_back("pval:" + std::to_string(c.body));
    EXPECT_THAT(display.calls, ElementsAreArray(expected)) << c.body;
    EXPECT_EQ(display.yields, 0) << c.body;
  }
}

TEST_F(ConvertFixture, ShortBodyStartsAtZeroAndEndsAtTheMaximum) {
  convert("\"D\",\"" + std::string(98, 'a') + "\"", 2);  // body 96, step 0
  EXPECT_THAT(display.calls, ElementsAreArray({"pmin:0", "pmax:96", "pval:0", "pval:96"}));
  EXPECT_EQ(fs.files[kPath].size(), 73u);
}

TEST_F(ConvertFixture, LongPayloadYieldsByTimeNotByProgressPoint) {
  using std::chrono::milliseconds;
  // 4 MiB, 100 progress points: 64 clock checks in the look for two-byte
  // characters, and 64 in the decoding.
  const std::size_t body = 4u << 20;
  const std::size_t checks = 2 * body / YieldPacer::kBytesPerCheck;
  struct Case {
    milliseconds per_check;  // how long the work between two clock readings takes
    std::size_t min_yields, max_yields;
  };
  const Case cases[] = {
      // A fast machine: the whole record within a frame, so no yield at all.
      {milliseconds(0), 0, 0},
      // 4 ms a check: a yield about every second check.
      {milliseconds(4), checks / 3, checks / 2 + 1},
      // Slower than a frame a check: a yield at every check, never more.
      {milliseconds(20), checks, checks},
  };
  for (const Case& c : cases) {
    display = test::FakeMainDisplay();
    clock.monotonic_time = {};
    clock.reading_step = c.per_check;
    std::vector<std::chrono::nanoseconds> at_yield;
    display.on_yield = [&] { at_yield.push_back(clock.monotonic_time); };

    ASSERT_EQ(convert("\"D\",\"" + repeat("z01l", body / 4) + "\"", 2),
              repeat("\xFF\x00\x41"s, body / 4));
    EXPECT_GE(at_yield.size(), c.min_yields) << c.per_check.count();
    EXPECT_LE(at_yield.size(), c.max_yields) << c.per_check.count();
    // The window waits at most a frame plus the work of one check.
    std::chrono::nanoseconds before{0};
    for (std::chrono::nanoseconds t : at_yield) {
      EXPECT_LE(t - before, YieldPacer::kFrame + 2 * c.per_check) << c.per_check.count();
      before = t;
    }
    // The progress points are still set (step 41943: every 167772), and the
    // bar ends full.
    EXPECT_EQ(display.calls_starting_with("pval:").size(), 1u + (body + 167771) / 167772 + 1u);
    EXPECT_EQ(display.progress_value, static_cast<float>(body));
  }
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
