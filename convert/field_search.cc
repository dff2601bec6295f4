/*
 * Finds commas by byte search and trims a field's outer characters by walking its Shift_JIS text.
 * find_nth_comma repeats find_comma, resuming one byte past each hit, and the pacer hears of the
 * bytes covered along the way.
 */
#include "convert/field_search.h"

#include <algorithm>
#include <cstring>

#include "convert/sjis.h"

namespace bt {

std::size_t find_comma(std::string_view line, std::size_t from, YieldPacer& pacer) {
  // Searched a window at a time, so a long stretch without commas still lets
  // the pacer look at the clock every 64 KiB.
  while (from < line.size()) {
    const std::size_t window = std::min(line.size() - from, YieldPacer::kBytesPerCheck);
    const void* hit = std::memchr(line.data() + from, ',', window);
    if (hit != nullptr) {
      const std::size_t at = static_cast<const char*>(hit) - line.data();
      pacer.advance(at + 1 - from);
      return at;
    }
    pacer.advance(window);
    from += window;
  }
  return std::string_view::npos;
}

std::string_view inner_text(std::string_view field) {
  const std::size_t inner_begin = sjis::next_boundary(field, 0);
  if (inner_begin >= field.size()) return {};
  std::size_t last = inner_begin;
  // Walks forward, since a byte met from the end could be either half of a two-byte character. For
  // "ab" with its quotes, four bytes, `last` goes 1, 2, 3 and substr(1, 2) remains.
  for (std::size_t next = sjis::next_boundary(field, last); next < field.size();
       next = sjis::next_boundary(field, last)) {
    last = next;
  }
  return field.substr(inner_begin, last - inner_begin);
}

std::size_t find_nth_comma(std::string_view line, std::uint64_t count, YieldPacer& pacer) {
  std::size_t from = 0;
  for (std::uint64_t found = 1;; ++found) {
    const std::size_t at = find_comma(line, from, pacer);
    if (at == std::string_view::npos || found == count) return at;
    from = at + 1;
  }
}

}  // namespace bt
