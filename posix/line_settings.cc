/*
 * Turns settings text into values in two steps: the text is cut at commas into four views, then
 * each view is checked from left to right. The first bad field ends the parse, so a message names
 * one field even when several are wrong.
 */
#include "posix/line_settings.h"

#include <array>
#include <charconv>
#include <string>

namespace bt {
namespace {

// "通信速度 "96x0" が正しくありません".
Status invalid(std::string_view what, std::string_view field) {
  return Status::error(ErrorCode::kInvalidArgument,
                       std::string(what) + " \"" + std::string(field) + "\" が正しくありません");
}

// Splits at commas; false unless there are exactly four fields.
bool split4(std::string_view text, std::array<std::string_view, 4>& fields) {
  std::size_t n = 0;
  for (;;) {
    std::size_t comma = text.find(',');
    // With "115200,n,8,1,1" the fifth pass arrives with n at 4 and leaves before the write below,
    // which would pass the array's end.
    if (n == fields.size()) return false;
    fields[n++] = text.substr(0, comma);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return n == fields.size();
}

bool parse_positive(std::string_view field, std::int32_t& value) {
  if (field.empty() || field.front() == '+' || field.front() == '-') return false;
  auto [end, err] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end must be reached as well: "96x0" converts to 96 and stops at the x. A number too large
  // for 32 bits sets err.
  return err == std::errc() && end == field.data() + field.size() && value > 0;
}

}  // namespace

Result<LineSettings> parse_line_settings(std::string_view text) {
  std::array<std::string_view, 4> f;
  if (!split4(text, f))
    return Status::error(ErrorCode::kInvalidArgument,
                         "「速度,パリティ,データ,ストップ」の形ではありません");

  LineSettings s;
  if (!parse_positive(f[0], s.baud)) return invalid("通信速度", f[0]);

  if (f[1].size() != 1) return invalid("パリティ", f[1]);
  switch (f[1][0]) {
    case 'n':
    case 'N':
      s.parity = Parity::kNone;
      break;
    case 'e':
    case 'E':
      s.parity = Parity::kEven;
      break;
    case 'o':
    case 'O':
      s.parity = Parity::kOdd;
      break;
    case 'm':
    case 'M':
      s.parity = Parity::kMark;
      break;
    case 's':
    case 'S':
      s.parity = Parity::kSpace;
      break;
    default:
      return invalid("パリティ", f[1]);
  }

  // The size check comes first because an empty field has no character to read.
  if (f[2].size() != 1 || f[2][0] < '5' || f[2][0] > '8') return invalid("データビット", f[2]);
  s.data_bits = f[2][0] - '0';

  if (f[3] == "1") {
    s.stop_bits = StopBits::kOne;
  } else if (f[3] == "1.5") {
    s.stop_bits = StopBits::kOneAndHalf;
  } else if (f[3] == "2") {
    s.stop_bits = StopBits::kTwo;
  } else {
    return invalid("ストップビット", f[3]);
  }
  return s;
}

}  // namespace bt
