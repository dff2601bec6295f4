// A MainDisplay for the console: messages go to stderr, and the progress bar
// becomes a percentage on stderr when stderr is a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "core/main_display.h"

namespace bt {

class ConsoleDisplay : public MainDisplay {
 public:
  // `err` is not owned and must outlive the display; `show_progress` is
  // usually isatty(fileno(err)).
  ConsoleDisplay(std::FILE* err, bool show_progress) : err_(err), show_progress_(show_progress) {}
  ~ConsoleDisplay() override { finish(); }

  // Ends the progress line, so that what comes next on the terminal (the
  // paths on stdout) starts on a line of its own. Call it when the scan
  // returns; a later progress value starts a new line.
  void finish() { end_progress_line(); }

  void set_status_caption(const std::string&) override {}
  void repaint_status() override {}
  void note_line_event(const std::string&) override {}
  void set_process_caption(const std::string&) override {}
  void set_progress_min(float value) override { min_ = value; }
  void set_progress_max(float value) override { max_ = value; }
  void set_progress_value(float value) override;
  float progress_max() const override { return max_; }
  void set_port_panel(const std::string&) override {}
  void set_port_state_panel(const std::string&) override {}
  void activity_changed(Activity) override {}
  void show_message(const std::string& text) override;
  void yield() override {}

 private:
  void end_progress_line();

  std::FILE* err_;
  bool show_progress_;
  float min_ = 0, max_ = 100;
  int shown_percent_ = -1;  // -1: no progress line on the terminal now
};

}  // namespace bt
