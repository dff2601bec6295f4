#include "tools/console_display.h"

namespace bt {

void ConsoleDisplay::set_progress_value(float value) {
  if (!show_progress_) return;
  float span = progress_max() - progress_min();
  int percent = span > 0 ? static_cast<int>((value - progress_min()) * 100 / span) : 100;
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  std::fprintf(err_, "\r%3d%%", percent);
  std::fflush(err_);
}

void ConsoleDisplay::show_message(const std::string& text) {
  end_progress_line();
  std::fprintf(err_, "%s\n", text.c_str());
}

void ConsoleDisplay::end_progress_line() {
  if (shown_percent_ < 0) return;
  std::fputc('\n', err_);
  std::fflush(err_);
  shown_percent_ = -1;
}

}  // namespace bt
