#include "convert/column_search.h"

#include <cstring>

#include "convert/field_search.h"

namespace bt {
namespace {

// The two characters around an inner text take 2 to 4 bytes.
constexpr std::size_t kAroundInnerText = 4;

}  // namespace

void ColumnSearch::feed(std::string_view piece) {
  const std::size_t kept = title_.size() + kAroundInnerText + 1;
  while (!piece.empty() && matched_ == 0) {
    // Every comma separates fields; a comma is never the second byte of a
    // character.
    const void* comma = std::memchr(piece.data(), ',', piece.size());
    const std::size_t length =
        comma == nullptr ? piece.size() : static_cast<const char*>(comma) - piece.data();
    const std::string_view part = piece.substr(0, length);
    if (field_start_.size() < kept) field_start_.append(part.substr(0, kept - field_start_.size()));
    (void)in_field_.feed(part);
    if (comma == nullptr) return;
    end_field();
    piece.remove_prefix(length + 1);
  }
}

void ColumnSearch::end_field() {
  const std::string_view field = field_start_;
  if (field.size() >= title_.size() + 2 && field.size() <= title_.size() + kAroundInnerText &&
      inner_text(field) == title_) {
    matched_ = field_ + 1;
    return;
  }
  ++field_;
  field_start_.clear();
  in_field_.restart();
}

std::int64_t ColumnSearch::column() const {
  if (matched_ != 0) return matched_;
  return in_field_.found() ? field_ + 1 : 0;
}

}  // namespace bt
