// What a scan shows, on the console: messages go to stderr after the
// program's name, and the progress bar becomes one line on stderr, redrawn in
// place, when stderr is a terminal. The process caption is not shown: the
// exit status tells how the scan ended.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "core/scan_display.h"

namespace bt {

class ConsoleDisplay : public ScanDisplay {
 public:
  // `err` is not owned and must outlive the display; `show_progress` is
  // usually isatty(fileno(err)).
  ConsoleDisplay(std::FILE* err, bool show_progress) : err_(err), show_progress_(show_progress) {}
  ~ConsoleDisplay() override { clear_progress(); }

  // Takes the progress line off the terminal, so that what comes next (a
  // path on stdout, the end of the run) stands where it was. The next
  // progress value draws it again.
  void clear_progress();
  // A file of the scan is whole: the progress line goes, and counts the next
  // file when it comes back.
  void file_done();

  void set_process_caption(ProcessCaption) override {}
  void set_progress_min(float value) override { progress_min_ = value; }
  void set_progress_max(float value) override { progress_max_ = value; }
  void set_progress_value(float value) override;
  // "brenvik-scan: " and the first line; the further lines of a message (the
  // path, the reason) follow indented, so that one failure reads as one
  // message.
  void show_message(const std::string& text) override;
  // Nothing to answer: the scan runs alone.
  void yield() override {}

 private:
  std::FILE* err_;
  bool show_progress_;
  // The range the percentage counts in.
  float progress_min_ = 0.0f;
  float progress_max_ = 100.0f;
  int file_number_ = 1;     // the file being made, counted from 1
  int shown_percent_ = -1;  // -1: no progress line on the terminal now
  std::size_t shown_columns_ = 0;
};

}  // namespace bt
