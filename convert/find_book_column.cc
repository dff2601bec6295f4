#include "convert/extract_mpf.h"
#include "convert/field_search.h"
#include "convert/sjis.h"
#include "convert/yield_pacer.h"

namespace bt {
namespace {

// "ブック" in Shift_JIS.
constexpr std::string_view kBookTitle = "\x83\x75\x83\x62\x83\x4E";

// True when `field` less its first and its last character is exactly `text`.
bool inner_text_is(std::string_view field, std::string_view text) {
  // The two characters around the inner text take 2 to 4 bytes.
  if (field.size() < text.size() + 2 || field.size() > text.size() + 4) return false;
  return inner_text(field) == text;
}

}  // namespace

std::int64_t find_titled_column(YieldPacer& pacer, std::string_view line, std::string_view title) {
  std::size_t start = 0;
  for (std::int64_t index = 0;; ++index) {
    const std::size_t comma = find_comma(line, start, pacer);
    if (comma == std::string_view::npos) {
      // The last field matches when it holds the title anywhere.
      return sjis::find_at_boundary(line, start, title) != std::string_view::npos ? index + 1 : 0;
    }
    // A field before the last matches only by its exact inner text.
    if (inner_text_is(line.substr(start, comma - start), title)) return index + 1;
    start = comma + 1;
  }
}

std::int64_t find_book_column(FrmMain& form, std::string_view line) {
  YieldPacer pacer(form.display, form.clock);
  return find_book_column(pacer, line);
}

std::int64_t find_book_column(YieldPacer& pacer, std::string_view line) {
  return find_titled_column(pacer, line, kBookTitle);
}

}  // namespace bt
