#include "convert/sjis.h"

#include <algorithm>
#include <cstring>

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

bool StreamFinder::feed(std::string_view piece) {
  if (found_) return true;
  const std::size_t n = needle_.size();
  const auto last = static_cast<unsigned char>(needle_.back());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const auto b = static_cast<unsigned char>(piece[i]);
    const bool begins = !(open_lead_ && is_trail(b));
    open_lead_ = begins && is_lead(b);
    starts_ = (starts_ << 1) | (begins ? 1u : 0u);
    // A match ends here when its first byte begins a character: the bit of
    // the byte n - 1 places back.
    if (b != last || ((starts_ >> (n - 1)) & 1u) == 0) continue;
    bool match;
    if (i + 1 >= n) {
      match = piece.compare(i + 1 - n, n, needle_) == 0;
    } else {
      // Its first bytes came in the pieces before.
      const std::size_t before = n - 1 - i;
      match =
          std::string_view(recent_ + recent_size_ - before, before) == needle_.substr(0, before) &&
          piece.substr(0, i + 1) == needle_.substr(before);
    }
    if (match) {
      found_ = true;
      return true;
    }
  }
  // Keep the last n - 1 bytes of the text for a match that the next piece
  // completes.
  const std::size_t keep = n - 1;
  if (piece.size() >= keep) {
    piece.copy(recent_, keep, piece.size() - keep);
    recent_size_ = keep;
  } else {
    const std::size_t from_recent = std::min(recent_size_, keep - piece.size());
    std::memmove(recent_, recent_ + recent_size_ - from_recent, from_recent);
    piece.copy(recent_ + from_recent, piece.size());
    recent_size_ = from_recent + piece.size();
  }
  return false;
}

void StreamFinder::restart() {
  recent_size_ = 0;
  starts_ = 0;
  open_lead_ = false;
  found_ = false;
}

}  // namespace bt::sjis
