// The settings text of the serial component, "speed,parity,data,stop" (for
// example "115200,n,8,1"), as values a driver can take.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/status.h"

namespace bt {

enum class Parity { kNone, kEven, kOdd, kMark, kSpace };
enum class StopBits { kOne, kOneAndHalf, kTwo };

struct LineSettings {
  std::int32_t baud = 9600;
  Parity parity = Parity::kNone;
  int data_bits = 8;  // 5..8
  StopBits stop_bits = StopBits::kOne;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Strict: exactly four fields separated by commas, no blanks; the speed a
// positive decimal number, the parity one of n e o m s (either case), 5 to 8
// data bits, 1, 1.5 or 2 stop bits. A failure is kInvalidArgument with a
// Japanese message naming the field at fault (not the whole text).
Result<LineSettings> parse_line_settings(std::string_view text);

}  // namespace bt
