#include "serial/quiet_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/memory_settings_store.h"

namespace bt {
namespace {

using ::testing::HasSubstr;

// Only a whole number of seconds, as the dialog writes it, turns the end by
// quiet on: a text read by its front would end a transfer at its first
// pause. Anything else is off and is told, but for the dialog's own off and
// an absent key.
TEST(QuietEnd, OnlyAWholeNumberOfSecondsTurnsItOnAnythingElseIsOffAndTold) {
  const struct {
    const char* stored;
    int seconds;
    bool told;
    const char* quoted = nullptr;  // as the message shows it, when not as stored
  } cases[] = {
      {"1", 1, false},
      {"10", 10, false},
      {"3600", 3600, false},
      {"0010", 10, false},
      {"0", 0, false},
      {"00", 0, false},
      {"", 0, false},
      {"3601", 0, true},
      {"99999999999999999999", 0, true},
      {"1e9", 0, true},
      {"1,5", 0, true},
      {"+1", 0, true},
      {"1.0", 0, true},
      {"1 # comment", 0, true},
      {" 10", 0, true},
      {"10 ", 0, true},
      {"10\r", 0, true, "10\\x0d"},
      {"-5", 0, true},
      {"abc", 0, true},
      {"٣", 0, true},     // ARABIC-INDIC DIGIT THREE
      {"１０", 0, true},  // full-width digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.stored + "\"");
    EXPECT_EQ(quiet_end_seconds(c.stored), c.seconds);
    test::MemorySettingsStore store;
    store.set("COM2_QUIET", c.stored);
    const QuietEnd read = read_quiet_end(store, 2);
    EXPECT_EQ(read.seconds, c.seconds);
    EXPECT_EQ(quiet_end_seconds(store, 2), c.seconds);
    if (c.told) {
      const std::string quoted = c.quoted != nullptr ? c.quoted : c.stored;
      EXPECT_THAT(read.problem, HasSubstr("COM2_QUIETの「" + quoted + "」"));
    } else {
      EXPECT_EQ(read.problem, "");
    }
  }
  test::MemorySettingsStore empty;
  EXPECT_EQ(read_quiet_end(empty, 1).problem, "") << "an absent key is off, and nothing to tell";
}

// The message quotes what is stored as it reads, not as it would act, and
// not at any length.
TEST(QuietEnd, TheMessageQuotesTheStoredTextVisiblyAndShort) {
  const struct {
    std::string stored;
    std::string quoted;
  } cases[] = {
      {"\x1b[2J9", "「\\x1b[2J9」"},
      {"\xe2\x80\xae"
       "01",
       "「\\u202e01」"},
      {std::string(38, '9') + "ああ", "「" + std::string(38, '9') + "…」"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    test::MemorySettingsStore store;
    store.set("COM1_QUIET", c.stored);
    EXPECT_THAT(read_quiet_end(store, 1).problem, HasSubstr("COM1_QUIETの" + c.quoted));
  }
}

}  // namespace
}  // namespace bt
