/*
 * Shows a progress line that is redrawn in place, and messages, on the one stream err_. The
 * progress line ends without a newline, so file_done() and show_message() wipe it before going on.
 * shown_percent_ and shown_columns_ hold what stands on the terminal, and clear_progress() sets
 * the percent to -1 for no line.
 */
#include "tools/console_display.h"

#include <string_view>

namespace bt {
namespace {

constexpr std::string_view kPrefix = "brenvik-scan: ";

// The terminal columns of UTF-8 text: the progress line's Japanese
// characters are wide, everything else in it is ASCII.
std::size_t columns_of(std::string_view text) {
  std::size_t columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      columns += 1;
    } else if (byte >= 0xC0) {
      // A lead byte counts for its whole character and continuation bytes add nothing: 件 is three
      // bytes but two columns.
      columns += 2;
    }
  }
  return columns;
}

}  // namespace

void ConsoleDisplay::set_progress_value(float value) {
  if (!show_progress_) return;
  const float span = progress_max_ - progress_min_;
  // In a range of 0 to 200 the value 50 gives 25; an empty range counts as 100, which avoids
  // dividing by zero.
  const int percent = span > 0 ? static_cast<int>((value - progress_min_) * 100 / span) : 100;
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "%.*s%d 件目 %3d%%", static_cast<int>(kPrefix.size()),
                    kPrefix.data(), file_number_, percent);
  const std::string_view line(text, static_cast<std::size_t>(length));
  const std::size_t columns = columns_of(line);
  // A shorter line than the one before leaves nothing of it behind.
  const std::size_t pad = shown_columns_ > columns ? shown_columns_ - columns : 0;
  std::fprintf(err_, "\r%.*s%*s", length, text, static_cast<int>(pad), "");
  // The blanks count too: 25 columns after 27 get 2 blanks and keep 27.
  shown_columns_ = columns + pad;
  std::fflush(err_);
}

void ConsoleDisplay::clear_progress() {
  if (shown_percent_ < 0) return;
  std::fprintf(err_, "\r%*s\r", static_cast<int>(shown_columns_), "");
  std::fflush(err_);
  shown_percent_ = -1;
  shown_columns_ = 0;
}

void ConsoleDisplay::file_done() {
  clear_progress();
  ++file_number_;
}

void ConsoleDisplay::show_message(const std::string& text) {
  clear_progress();
  std::string message(kPrefix);
  for (const char c : text) {
    message += c;
    if (c == '\n') message += "  ";
  }
  std::fprintf(err_, "%s\n", message.c_str());
  std::fflush(err_);
}

}  // namespace bt
