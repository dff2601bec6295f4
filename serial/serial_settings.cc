#include "serial/serial_settings.h"

#include <limits>
#include <optional>

namespace bt {
namespace {

using Field = std::string SerialSettings::*;

struct KeyField {
  const char* key;
  const char* default_text;
  Field field;
};

// Store order: the dialog writes in this order, and every table below follows
// it.
constexpr std::array<KeyField, kSettingCount> kKeys{{
    {"PORT", "0", &SerialSettings::port},
    {"SPEED", "0", &SerialSettings::speed},
    {"DATA", "0", &SerialSettings::data},
    {"STOP", "0", &SerialSettings::stop},
    {"PARITY", "0", &SerialSettings::parity},
    {"X", "0", &SerialSettings::x},
    {"CS", "1", &SerialSettings::cs},
}};

constexpr std::string_view kPorts[] = {"COM1", "COM2", "COM3", "COM4",
                                       "COM5", "COM6", "COM7", "COM8"};
constexpr std::string_view kSpeeds[] = {"115200", "57600", "38400", "19200", "9600"};
constexpr std::string_view kDataBits[] = {"8", "7"};
constexpr std::string_view kStopBits[] = {"1", "2"};
constexpr std::string_view kParities[] = {"無", "偶", "奇"};
constexpr std::string_view kYesNo[] = {"有", "無"};

const std::array<SettingList, kSettingCount> kLists{{
    {"PORT", kPorts, 0},
    {"SPEED", kSpeeds, 0},
    {"DATA", kDataBits, 0},
    {"STOP", kStopBits, 0},
    {"PARITY", kParities, 0},
    {"X", kYesNo, 0},
    {"CS", kYesNo, 1},
}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal number (optionally signed), blanks before it skipped;
// nullopt when the text does not start with one. Saturates at the int64 range.
std::optional<std::int64_t> leading_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || !is_digit(text[i])) return std::nullopt;

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Accumulate towards the sign so that the most negative value is reachable.
  std::int64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    int digit = text[i] - '0';
    if (negative) {
      value = value < (kMin + digit) / 10 ? kMin : value * 10 - digit;
    } else {
      value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

SerialSettings read_serial_settings(SettingsStore& store) {
  SerialSettings s;
  for (const KeyField& k : kKeys) {
    s.*k.field = store.GetSetting(kSettingsApp, kSettingsSection, k.key, k.default_text);
  }
  return s;
}

Status write_serial_settings(SettingsStore& store, const SerialSettings& settings) {
  for (const KeyField& k : kKeys) {
    Status saved = store.SaveSetting(kSettingsApp, kSettingsSection, k.key, settings.*k.field);
    if (!saved.is_ok()) return saved;
  }
  return Status::ok();
}

std::int64_t setting_number(std::string_view text) { return leading_number(text).value_or(0); }

std::int16_t port_number(const SerialSettings& s) {
  // The component takes a 16-bit number; anything beyond it is clamped, and
  // set_CommPort then rejects the impossible port.
  constexpr std::int64_t kMax = std::numeric_limits<std::int16_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int16_t>::min();
  std::int64_t n = setting_number(s.port);
  if (n >= kMax) return static_cast<std::int16_t>(kMax);
  if (n < kMin) return static_cast<std::int16_t>(kMin);
  return static_cast<std::int16_t>(n + 1);
}

std::string speed_text(const SerialSettings& s) {
  std::int64_t n = setting_number(s.speed);
  if (n < 0 || n >= static_cast<std::int64_t>(std::size(kSpeeds))) return "";
  return std::string(kSpeeds[n]);
}

std::string settings_text(const SerialSettings& s) {
  std::string text = speed_text(s) + ",";
  switch (setting_number(s.parity)) {
    case 0:
      text += "n,";
      break;
    case 1:
      text += "e,";
      break;
    case 2:
      text += "o,";
      break;
    default:
      break;  // the component rejects the text that results
  }
  // These two are compared as text: " 0" is not "0".
  text += s.data == "0" ? "8," : "7,";
  text += s.stop == "0" ? "1" : "2";
  return text;
}

int handshaking(const SerialSettings& s) { return (s.x == "0" ? 1 : 0) + (s.cs == "0" ? 2 : 0); }

const std::array<SettingList, kSettingCount>& setting_lists() { return kLists; }

int dialog_index(std::string_view text, int list_size, int default_index) {
  std::optional<std::int64_t> n = leading_number(text);
  if (!n || *n < 0 || *n >= list_size) return default_index;
  return static_cast<int>(*n);
}

SettingIndices dialog_indices(const SerialSettings& s) {
  SettingIndices indices{};
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const SettingList& list = kLists[i];
    indices[i] =
        dialog_index(s.*kKeys[i].field, static_cast<int>(list.entries.size()), list.default_index);
  }
  return indices;
}

SerialSettings settings_from_indices(const SettingIndices& indices) {
  SerialSettings s;
  for (std::size_t i = 0; i < kSettingCount; ++i) s.*kKeys[i].field = std::to_string(indices[i]);
  return s;
}

}  // namespace bt
