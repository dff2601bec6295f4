// The seven stored line settings and the line parameters made from them
// (stored by serial/port_settings.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bt {

// Stored texts, as read (each the decimal list index of a dialog selection).
// The initial values are the defaults of absent keys and the dialog's
// selection for unusable ones.
struct SerialSettings {
  std::string port = "0";    // "PORT":   COM1..COM8
  std::string speed = "0";   // "SPEED":  115200, 57600, 38400, 19200, 9600
  std::string data = "0";    // "DATA":   8, 7
  std::string stop = "0";    // "STOP":   1, 2
  std::string parity = "0";  // "PARITY": none, even, odd
  std::string x = "0";       // "X":      XON/XOFF yes, no
  std::string cs = "1";      // "CS":     RTS/CTS yes, no

  friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

// The COM numbers of the PORT list: COM1..COM8.
inline constexpr std::int16_t kComPortCount = 8;

// "Number" reading: the numeric value of the leading decimal number, a
// fraction included ("1.9" is 1.9), blanks before it skipped; 0 when there is
// none. No exponent, no locale; beyond the range of a double it is infinite.
double setting_number(std::string_view text);

// The line parameters. The port is the number of PORT plus 1, rounded half
// away from zero and clamped to 16 bits; the speed is "" unless SPEED is a
// whole index of its list.
std::int16_t port_number(const SerialSettings& s);
std::string speed_text(const SerialSettings& s);
std::string settings_text(const SerialSettings& s);  // e.g. "115200,n,8,1"
int handshaking(const SerialSettings& s);            // 0..3

// --- For the settings dialog ---

// One key's drop-down list. Everything points into static storage and lives
// for the whole run.
struct SettingList {
  std::string_view key;                       // the stored key, "PORT"
  std::span<const std::string_view> entries;  // "COM1" ... "COM8", index 0 first (UTF-8)
  int default_index;                          // the entry of an absent or unusable value
};

inline constexpr std::size_t kSettingCount = 7;

// The seven lists in the order of writing: PORT, SPEED, DATA, STOP, PARITY, X,
// CS.
const std::array<SettingList, kSettingCount>& setting_lists();

// The selection for a stored text: its leading number (as setting_number reads
// it) when that is an index of the list; `default_index` when the text holds
// no number, a number with a fraction ("1.5"; "1.0" is 1), or one outside
// 0..list_size-1.
int dialog_index(std::string_view text, int list_size, int default_index);

// All seven selections, in the order of setting_lists(), and back (each index
// as decimal text).
using SettingIndices = std::array<int, kSettingCount>;
SettingIndices dialog_indices(const SerialSettings& s);
SerialSettings settings_from_indices(const SettingIndices& indices);

}  // namespace bt
