// A MainDisplay for the console: messages go to stderr, and the progress bar
// becomes a percentage on stderr when stderr is a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "core/quiet_display.h"

namespace bt {

class ConsoleDisplay : public QuietDisplay {
 public:
  // `err` is not owned and must outlive the display; `show_progress` is
  // usually isatty(fileno(err)).
  ConsoleDisplay(std::FILE* err, bool show_progress) : err_(err), show_progress_(show_progress) {}
  ~ConsoleDisplay() override { finish(); }

  // Ends the progress line, so that what comes next on the terminal (the
  // paths on stdout) starts on a line of its own. Call it when the scan
  // returns; a later progress value starts a new line.
  void finish() { end_progress_line(); }

  void set_progress_value(float value) override;
  void show_message(const std::string& text) override;

 private:
  void end_progress_line();

  std::FILE* err_;
  bool show_progress_;
  int shown_percent_ = -1;  // -1: no progress line on the terminal now
};

}  // namespace bt
