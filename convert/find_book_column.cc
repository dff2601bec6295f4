#include <algorithm>

#include "convert/column_search.h"
#include "convert/extract_mpf.h"
#include "convert/yield_pacer.h"

namespace bt {

std::int64_t find_titled_column(YieldPacer& pacer, std::string_view line, std::string_view title) {
  ColumnSearch search(title);
  // A block at a time, so that a long record lets the window in.
  while (!line.empty()) {
    const std::size_t block = std::min(line.size(), YieldPacer::kBytesPerCheck);
    search.feed(line.substr(0, block));
    pacer.advance(block);
    line.remove_prefix(block);
  }
  return search.column();
}

std::int64_t find_book_column(FrmMain& form, std::string_view line) {
  YieldPacer pacer(form.display, form.clock);
  return find_book_column(pacer, line);
}

std::int64_t find_book_column(YieldPacer& pacer, std::string_view line) {
  return find_titled_column(pacer, line, kBookTitle);
}

}  // namespace bt
