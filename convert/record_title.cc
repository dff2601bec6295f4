#include "convert/record_title.h"

#include "convert/field_search.h"
#include "convert/sjis.h"
#include "convert/sjis_utf8.h"

namespace bt {
namespace {

// The first `limit` bytes of `text` or fewer, ending at a character boundary.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t next = sjis::next_boundary(text, 0); next <= limit && end < text.size();
       next = sjis::next_boundary(text, next)) {
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string record_title(std::string_view line, std::int64_t column, YieldPacer& pacer) {
  if (column <= 0) return {};
  std::size_t start = 0;
  if (column > 1) {
    const std::size_t comma = find_nth_comma(line, static_cast<std::uint64_t>(column - 1), pacer);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  const std::size_t end = find_comma(line, start, pacer);
  std::string_view field = line.substr(start, end == std::string_view::npos ? end : end - start);

  // The closing mark of a field that is cut is beyond the cut.
  const bool cut = field.size() > kMaxTitleBytes;
  std::string_view text;
  if (cut) {
    const std::string_view kept = cut_at_character(field, kMaxTitleBytes);
    text = kept.substr(sjis::next_boundary(kept, 0));
  } else {
    text = inner_text(field);
  }
  std::string title = utf8_from_sjis(text);
  for (char& c : title) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (cut) title += "\xE2\x80\xA6";  // …
  return title;
}

}  // namespace bt
