// The search for a titled column in a title record that comes a piece at a
// time: a title record is no data record, so the scan never holds it whole,
// however long it runs (a file without line ends is one line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/sjis.h"

namespace bt {

// "ブック" in Shift_JIS: the title of the column that holds the data.
inline constexpr std::string_view kBookTitle = "\x83\x75\x83\x62\x83\x4E";

// A field before the last matches when its inner text (less its first and
// its last character) is exactly the title, the last field when it holds the
// title anywhere; the first field that matches gives the result.
class ColumnSearch {
 public:
  // `title`: Shift_JIS, outliving the search.
  explicit ColumnSearch(std::string_view title) : title_(title), in_field_(title) {}

  // The line goes on with `piece`.
  void feed(std::string_view piece);

  // Once the whole line has been fed: the 1-based number of the titled
  // column, or 0.
  std::int64_t column() const;

 private:
  void end_field();

  std::string_view title_;
  std::int64_t field_ = 0;    // the field being read, counted from 0
  std::int64_t matched_ = 0;  // a field before the last matched: the search is over
  // The field's first bytes: enough to tell an inner text of the title's
  // length, and one byte more that tells a longer field.
  std::string field_start_;
  sjis::StreamFinder in_field_;  // the title anywhere in the field so far
};

}  // namespace bt
