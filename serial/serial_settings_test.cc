/*
 * Checks the stored serial settings from raw text to the values handed to the port and the dialog.
 * The number parser and the index rule are called directly with literal texts. The other tests put
 * keys into an in-memory store, read them back with read_serial_settings and pass the result on,
 * so the key names and the defaults of absent keys are covered too. The last test also goes the
 * other way, turning edited selections into text and comparing the exact writes.
 */
#include "serial/serial_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "serial/port_settings.h"
#include "tests/fakes/memory_settings_store.h"

namespace bt {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SettingNumber, ReadsTheLeadingDecimalNumberWithItsFraction) {
  // 400 nines exceed the largest double, about 1.8e308, and the whole part is not zero, so the
  // result is infinite.
  const std::string many_digits(400, '9');
  // Out of range at the other end: about 1e-401 is too small for a double, and its zero whole part
  // makes the result 0 rather than infinity.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const struct {
    std::string text;
    double number;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"12", 12},
      {"  7", 7},
      {"\t3", 3},
      {"7 8", 7},
      {"4abc", 4},
      {"1.9", 1.9},
      {" -2.5x", -2.5},
      {".5", 0.5},
      {"5.", 5},
      {"-.25", -0.25},
      {"1.2.3", 1.2},
      {".", 0},
      {"-.", 0},
      {"1e3", 1},  // no exponent
      {"1,5", 1},  // no locale: a comma is not a decimal point
      {"inf", 0},  // nor the words of the C library
      {"nan", 0},
      {"0x10", 0},  // nor hexadecimal
      {"abc", 0},
      {"x1", 0},
      {"+5", 5},
      {"+.5", 0.5},
      {"-5", -5},
      {"- 5", 0},
      {"１", 0},  // a full-width digit is not a decimal digit
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {many_digits, kInf},
      {"-" + many_digits, -kInf},
      {tiny, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Exact equality is intended: the parser gives the nearest double, which is also what the
    // literal in the table stands for.
    EXPECT_EQ(setting_number(c.text), c.number);
  }
}

struct LineParameters {
  std::int16_t port;
  std::string speed;
  std::string settings;
  int handshaking;
};

TEST(SerialSettings, StoredTextsBecomeLineParameters) {
  const struct {
    const char* name;
    // Only the keys that matter to a case are listed; the rest stay absent and take their
    // defaults. Handshaking is therefore 1 in most rows: X defaults to "0", which adds 1, and CS
    // to "1", which adds nothing.
    std::map<std::string, std::string> stored;
    LineParameters expected;
  } cases[] = {
      {"empty store", {}, {1, "115200", "115200,n,8,1", 1}},
      {"7 data bits, 2 stop bits, odd",
       {{"DATA", "1"}, {"STOP", "1"}, {"PARITY", "2"}},
       {1, "115200", "115200,o,7,2", 1}},
      {"even parity", {{"PARITY", "1"}}, {1, "115200", "115200,e,8,1", 1}},
      {"parity is a number", {{"PARITY", " 1"}}, {1, "115200", "115200,e,8,1", 1}},
      {"unknown parity adds nothing", {{"PARITY", "3"}}, {1, "115200", "115200,8,1", 1}},
      {"RTS/CTS only", {{"X", "1"}, {"CS", "0"}}, {1, "115200", "115200,n,8,1", 2}},
      {"both handshakes", {{"X", "0"}, {"CS", "0"}}, {1, "115200", "115200,n,8,1", 3}},
      {"no handshake", {{"X", "1"}}, {1, "115200", "115200,n,8,1", 0}},
      {"X is text: blank-0 is not 0", {{"X", " 0"}}, {1, "115200", "115200,n,8,1", 0}},
      {"DATA is text: blank-0 means 7 bits", {{"DATA", " 0"}}, {1, "115200", "115200,n,7,1", 1}},
      {"STOP is text", {{"STOP", "00"}}, {1, "115200", "115200,n,8,2", 1}},
      {"COM3 at 9600", {{"PORT", "2"}, {"SPEED", "4"}}, {3, "9600", "9600,n,8,1", 1}},
      {"speed 57600", {{"SPEED", "1"}}, {1, "57600", "57600,n,8,1", 1}},
      {"speed outside the list", {{"SPEED", "7"}}, {1, "", ",n,8,1", 1}},
      {"negative speed", {{"SPEED", "-1"}}, {1, "", ",n,8,1", 1}},
      {"huge speed", {{"SPEED", "99999999999999999999"}}, {1, "", ",n,8,1", 1}},
      {"port is a number", {{"PORT", " 2x"}}, {3, "115200", "115200,n,8,1", 1}},
      {"port without a number", {{"PORT", "abc"}}, {1, "115200", "115200,n,8,1", 1}},
      {"negative port", {{"PORT", "-1"}}, {0, "115200", "115200,n,8,1", 1}},
      {"largest 16-bit port", {{"PORT", "32766"}}, {32767, "115200", "115200,n,8,1", 1}},
      {"port clamped high", {{"PORT", "32767"}}, {32767, "115200", "115200,n,8,1", 1}},
      {"port clamped from a huge number",
       {{"PORT", "99999999999999999999"}},
       {32767, "115200", "115200,n,8,1", 1}},
      {"port clamped low", {{"PORT", "-40000"}}, {-32768, "115200", "115200,n,8,1", 1}},
      {"port with a fraction: 1.9 + 1 rounds to 3",
       {{"PORT", "1.9"}},
       {3, "115200", "115200,n,8,1", 1}},
      {"port below a half rounds down", {{"PORT", "1.4"}}, {2, "115200", "115200,n,8,1", 1}},
      {"port on a half rounds away from zero", {{"PORT", "1.5"}}, {3, "115200", "115200,n,8,1", 1}},
      {"negative port on a half", {{"PORT", "-1.5"}}, {-1, "115200", "115200,n,8,1", 1}},
      {"port -0.5 + 1 is a half above zero", {{"PORT", "-0.5"}}, {1, "115200", "115200,n,8,1", 1}},
      // Adding 1 before rounding would round 1.49999999999999994 onto 1.5.
      {"port just below a half",
       {{"PORT", "0.49999999999999994"}},
       {1, "115200", "115200,n,8,1", 1}},
      {"port clamped after rounding", {{"PORT", "32766.5"}}, {32767, "115200", "115200,n,8,1", 1}},
      {"speed with a fraction has no entry", {{"SPEED", "0.5"}}, {1, "", ",n,8,1", 1}},
      {"speed just below a whole number", {{"SPEED", "3.9"}}, {1, "", ",n,8,1", 1}},
      {"speed as a whole number with a point", {{"SPEED", "1.0"}}, {1, "57600", "57600,n,8,1", 1}},
      {"parity with a fraction adds nothing", {{"PARITY", "1.5"}}, {1, "115200", "115200,8,1", 1}},
      {"parity as a whole number with a point",
       {{"PARITY", "2.00"}},
       {1, "115200", "115200,o,8,1", 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so that no key set by an earlier row is still there.
    test::MemorySettingsStore store;
    for (const auto& [key, value] : c.stored) store.set(key, value);
    SerialSettings s = read_serial_settings(store);
    // The clamp comes last: "32766.5" rounds to 32767, adding 1 gives 32768, and that is cut to
    // 32767.
    EXPECT_EQ(port_number(s), c.expected.port);
    EXPECT_EQ(speed_text(s), c.expected.speed);
    // PARITY is read as a number but DATA and STOP as exact text, so " 1" still gives even parity
    // while " 0" for DATA gives 7 bits.
    EXPECT_EQ(settings_text(s), c.expected.settings);
    EXPECT_EQ(handshaking(s), c.expected.handshaking);
  }
}

TEST(DialogIndex, UnusableValuesSelectTheDefault) {
  const struct {
    const char* text;
    // Rows with a default of 1 tell a fallback from a real index 0: in a list of two, "abc" gives
    // 1 but "0" gives 0.
    int list_size, default_index, expected;
  } cases[] = {
      {"2", 8, 0, 2},   {"7", 8, 0, 7},
      {"8", 8, 0, 0},   {"-1", 3, 0, 0},
      {" 1", 2, 0, 1},  {"1abc", 2, 0, 1},
      {"abc", 2, 1, 1}, {"", 2, 1, 1},
      {"0", 2, 1, 0},   {"99999999999999999999", 5, 0, 0},
      {"1.5", 2, 0, 0},  // a fraction is no list index
      {"0.5", 2, 1, 1}, {"1.0", 2, 0, 1},
      {"1e1", 8, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dialog_index(c.text, c.list_size, c.default_index), c.expected);
  }
}

// The entry each list shows for a set of selections.
std::vector<std::string> shown_entries(const SettingIndices& indices) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    // The span does not check its index, so each selection must lie inside its list, as those from
    // dialog_indices do. emplace_back is needed because a string_view does not convert to a string
    // implicitly.
    shown.emplace_back(setting_lists()[i].entries[indices[i]]);
  }
  return shown;
}

TEST(DialogIndex, AnEmptyStoreShowsTheStandardLine) {
  test::MemorySettingsStore store;
  SettingIndices indices = dialog_indices(read_serial_settings(store));
  // The two yes/no lists differ here because X defaults to entry 0 and CS to entry 1.
  EXPECT_EQ(shown_entries(indices),
            (std::vector<std::string>{"COM1", "115200", "8", "1", "無", "有", "無"}));
}

TEST(DialogIndex, GarbageInTheStoreShowsDefaultsAndOkWritesCleanIndices) {
  test::MemorySettingsStore store;
  // "COM3" does not start with a number, so it counts as unusable and does not select the third
  // port.
  store.set("PORT", "COM3");
  store.set("SPEED", "9");
  store.set("DATA", "1");
  store.set("PARITY", "-2");
  // CS shows that the fallback is the key's own default: "x" selects entry 1, not entry 0.
  store.set("CS", "x");
  SettingIndices indices = dialog_indices(read_serial_settings(store));
  EXPECT_EQ(shown_entries(indices),
            (std::vector<std::string>{"COM1", "115200", "7", "1", "無", "有", "無"}));

  indices[0] = 2;  // COM3
  indices[1] = 4;  // 9600
  // An assertion that stops the test, since the list of writes means little if the save failed.
  ASSERT_TRUE(write_port_settings(store, {.lines = settings_from_indices(indices)}).is_ok());
  // All seven keys are written, STOP and X included although the store never held them. The
  // unusable "-2" and "x" are replaced by the defaults 0 and 1, while the usable DATA keeps its 1.
  EXPECT_EQ(store.writes, (std::vector<std::string>{"PORT=2", "SPEED=4", "DATA=1", "STOP=0",
                                                    "PARITY=0", "X=0", "CS=1"}));
}

}  // namespace
}  // namespace bt
