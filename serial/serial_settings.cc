#include "serial/serial_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "serial/port_settings.h"

namespace bt {
namespace {

using Field = std::string SerialSettings::*;

constexpr std::string_view kPorts[] = {"COM1", "COM2", "COM3", "COM4",
                                       "COM5", "COM6", "COM7", "COM8"};
static_assert(std::size(kPorts) == kComPortCount);
constexpr std::string_view kSpeeds[] = {"115200", "57600", "38400", "19200", "9600"};
constexpr std::string_view kDataBits[] = {"8", "7"};
constexpr std::string_view kStopBits[] = {"1", "2"};
constexpr std::string_view kParities[] = {"無", "偶", "奇"};
constexpr std::string_view kYesNo[] = {"有", "無"};

struct Setting {
  Field field;
  std::span<const std::string_view> entries;
};

// The dialog's lists, in the order the settings are written; every table
// below follows it. The defaults are those of SerialSettings.
constexpr std::array<Setting, kSettingCount> kSettings{{
    {&SerialSettings::port, kPorts},
    {&SerialSettings::speed, kSpeeds},
    {&SerialSettings::data, kDataBits},
    {&SerialSettings::stop, kStopBits},
    {&SerialSettings::parity, kParities},
    {&SerialSettings::x, kYesNo},
    {&SerialSettings::cs, kYesNo},
}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal number: an optional sign, then digits with an optional
// fraction ("12", "-3", "1.9", ".5", "5."), blanks before it skipped; nullopt
// when the text does not start with one. No exponent, no locale, none of the
// C library's words: "1e3" and "1,5" are 1, "inf" has no number. Beyond the
// range of a double the value is infinite.
std::optional<double> leading_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t begin = i;
  bool whole_part_nonzero = false;
  for (; i < text.size() && is_digit(text[i]); ++i) whole_part_nonzero |= text[i] != '0';
  std::size_t digits = i - begin;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    digits += i - fraction;
  }
  if (digits == 0) return std::nullopt;

  // The span holds digits and at most one point; from_chars gives the nearest
  // double. It reports overflow and underflow alike as out of range, and only
  // a non-zero whole part can overflow.
  double value = 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + i;
  if (std::from_chars(first, last, value, std::chars_format::fixed).ec ==
      std::errc::result_out_of_range)
    value = whole_part_nonzero ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

bool is_whole(double n) { return std::floor(n) == n; }

}  // namespace

double setting_number(std::string_view text) { return leading_number(text).value_or(0); }

std::int16_t port_number(const SerialSettings& s) {
  const double n = setting_number(s.port);
  // n + 1 rounded half away from zero. Rounding first is exact; adding 1
  // first could round n + 1 onto a half (0.49999999999999994 + 1 is 1.5 as a
  // double). The two orders differ only at the half that adding 1 moves
  // across zero: -0.5 + 1 = 0.5 rounds to 1, whereas -0.5 rounds to -1.
  const double port = n == -0.5 ? 1.0 : std::round(n) + 1.0;
  // The component takes a 16-bit number; anything beyond it is clamped, and
  // set_CommPort then rejects the impossible port.
  constexpr double kMax = std::numeric_limits<std::int16_t>::max();
  constexpr double kMin = std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(std::clamp(port, kMin, kMax));
}

std::string speed_text(const SerialSettings& s) {
  // Only a whole number names an entry: 0.5 is no speed.
  const double n = setting_number(s.speed);
  if (!is_whole(n) || n < 0 || n >= static_cast<double>(std::size(kSpeeds))) return "";
  return std::string(kSpeeds[static_cast<std::size_t>(n)]);
}

std::string settings_text(const SerialSettings& s) {
  std::string text = speed_text(s) + ",";
  // Any other number, 1.5 among them, adds nothing; the component rejects the
  // text that results.
  const double parity = setting_number(s.parity);
  if (parity == 0) {
    text += "n,";
  } else if (parity == 1) {
    text += "e,";
  } else if (parity == 2) {
    text += "o,";
  }
  // These two are compared as text: " 0" is not "0".
  text += s.data == "0" ? "8," : "7,";
  text += s.stop == "0" ? "1" : "2";
  return text;
}

int handshaking(const SerialSettings& s) { return (s.x == "0" ? 1 : 0) + (s.cs == "0" ? 2 : 0); }

const std::array<SettingList, kSettingCount>& setting_lists() {
  static const std::array<SettingList, kSettingCount> lists = [] {
    const SerialSettings defaults;
    std::array<SettingList, kSettingCount> made{};
    for (std::size_t i = 0; i < kSettingCount; ++i) {
      const Setting& k = kSettings[i];
      const int size = static_cast<int>(k.entries.size());
      made[i] = {line_key(k.field), k.entries, dialog_index(defaults.*k.field, size, 0)};
    }
    return made;
  }();
  return lists;
}

int dialog_index(std::string_view text, int list_size, int default_index) {
  std::optional<double> n = leading_number(text);
  if (!n || !is_whole(*n) || *n < 0 || *n >= list_size) return default_index;
  return static_cast<int>(*n);
}

SettingIndices dialog_indices(const SerialSettings& s) {
  SettingIndices indices{};
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const SettingList& list = setting_lists()[i];
    indices[i] = dialog_index(s.*kSettings[i].field, static_cast<int>(list.entries.size()),
                              list.default_index);
  }
  return indices;
}

SerialSettings settings_from_indices(const SettingIndices& indices) {
  SerialSettings s;
  for (std::size_t i = 0; i < kSettingCount; ++i)
    s.*kSettings[i].field = std::to_string(indices[i]);
  return s;
}

}  // namespace bt
