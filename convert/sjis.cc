#include "convert/sjis.h"

namespace bt::sjis {

std::size_t find_at_boundary(std::string_view text, std::size_t from, std::string_view needle) {
  // `cursor` walks the boundaries; byte search only proposes candidates, so the
  // walk touches each byte once however many false candidates there are.
  std::size_t cursor = from;
  std::size_t candidate = text.find(needle, from);
  while (candidate != std::string_view::npos) {
    while (cursor < candidate) cursor = next_boundary(text, cursor);
    if (cursor == candidate) return candidate;
    candidate = text.find(needle, cursor);
  }
  return std::string_view::npos;
}

}  // namespace bt::sjis
