// Comma searches over one record. A comma is never the second byte of a
// Shift_JIS character, so a byte search finds exactly the comma characters.
// Every comma separates fields; quotation marks protect none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/yield_pacer.h"

namespace bt {

// The byte offset of the first comma at or after `from`, or npos. Reports the
// bytes it went through to `pacer`.
std::size_t find_comma(std::string_view line, std::size_t from, YieldPacer& pacer);

// The field without its first and its last character, the quotation marks
// that are never checked; empty for a field of fewer than two characters.
// `field` is Shift_JIS text that begins at a character boundary.
std::string_view inner_text(std::string_view field);

// The byte offset of the `count`-th comma of `line` (count >= 1), or npos when
// the line has fewer.
std::size_t find_nth_comma(std::string_view line, std::uint64_t count, YieldPacer& pacer);

}  // namespace bt
