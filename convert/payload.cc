#include "convert/payload.h"

#include <algorithm>

#include "convert/field_search.h"
#include "convert/sjis.h"
#include "convert/yield_pacer.h"

namespace bt {
namespace {

// Tells the pacer every 64 KiB: a payload of a hundred megabytes takes
// several milliseconds to look through, a good part of a frame.
bool has_high_byte(std::string_view bytes, YieldPacer& pacer) {
  // Blocks without an early exit inside, so the compiler can vectorise the OR.
  constexpr std::size_t kBlock = 4096;
  static_assert(YieldPacer::kBytesPerCheck % kBlock == 0);
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t end = std::min(bytes.size(), at + kBlock);
    unsigned char any = 0;
    for (std::size_t i = at; i < end; ++i) any |= static_cast<unsigned char>(bytes[i]);
    if (any & 0x80) return true;
    if (end % YieldPacer::kBytesPerCheck == 0) pacer.advance(YieldPacer::kBytesPerCheck);
  }
  return false;
}

// The lead byte of every character from `from` to the end, the last character
// left out.
std::string lead_bytes_but_last(std::string_view line, std::size_t from, YieldPacer& pacer) {
  std::string codes(line.size() - from, '\0');
  std::size_t count = 0;
  std::size_t pos = from;
  std::size_t reported = from;
  while (pos < line.size()) {
    codes[count++] = line[pos];
    pos += sjis::char_length(line, pos);
    if (pos - reported >= YieldPacer::kBytesPerCheck) {
      pacer.advance(pos - reported);
      reported = pos;
    }
  }
  codes.resize(count - 1);
  return codes;
}

}  // namespace

Payload take_payload(YieldPacer& pacer, std::string_view line, std::int64_t book_column) {
  std::size_t field_start = 0;
  if (book_column >= 2) {
    const std::size_t comma =
        find_nth_comma(line, static_cast<std::uint64_t>(book_column - 1), pacer);
    if (comma != std::string_view::npos) field_start = comma + 1;
  }
  // Steps over the field's opening quotation mark, or the line's first
  // character, whatever character stands there.
  const std::size_t start = sjis::next_boundary(line, field_start);
  if (start + 1 >= line.size()) return Payload::view({});

  const std::string_view rest = line.substr(start);
  if (!has_high_byte(rest, pacer)) return Payload::view(rest.substr(0, rest.size() - 1));
  return Payload::owned(lead_bytes_but_last(line, start, pacer));
}

}  // namespace bt
