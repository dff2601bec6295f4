// The character values of the payload alphabet:
//
//   "0"-"5"            48-53   -> 0-5     code - 48
//   "A"-"Z"            65-90   -> 6-31    code - 59
//   "6"-"9", ":", ";"  54-59   -> 32-37   code - 22
//   "a"-"z"            97-122  -> 38-63   code - 59
//   any other code             -> the code itself
//
// The one statement of the rule: the decoding kernels build their tables from
// it at compile time.
#pragma once

#include <cstdint>

namespace bt {

// Codes outside the 64-character alphabet pass through unchanged.
constexpr void decode_6bit(std::uint8_t code, std::uint8_t& value) {
  if (code >= '0' && code <= '5') {
    value = code - 48;
  } else if (code >= '6' && code <= ';') {
    value = code - 22;
  } else if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) {
    value = code - 59;
  } else {
    value = code;
  }
}

}  // namespace bt
