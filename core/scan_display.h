// What a scan shows, and the message boxes: all that the form needs to show
// where no window runs it (the console scanner, the fuzz target). The main
// window shows more (main_display.h). Every call acts at once, on the calling
// (the only) thread.
//
// Texts are UTF-8.
#pragma once

#include <string>

namespace bt {

// What lbl_process says (core/display_text.h has the texts).
enum class ProcessCaption {
  kMpf,      // "MPF化": at rest, while a scan runs, and after one that failed
  kMpfDone,  // "MPF化完了": the last scan read its file to the end
};

class ScanDisplay {
 public:
  virtual ~ScanDisplay() = default;

  // lbl_process.
  virtual void set_process_caption(ProcessCaption caption) = 0;
  // A scan has written the .mpf file `path` whole, under its final name.
  // Nothing to do unless the display tells the user about the files.
  virtual void mpf_written(const std::string& /*path*/) {}

  // pb1. The decoder sets the value up to a hundred times a record, so each
  // call must be cheap: it sets the value, and the window may draw it a
  // frame later, during a yield or back in its event loop.
  virtual void set_progress_min(float value) = 0;
  virtual void set_progress_max(float value) = 0;
  virtual void set_progress_value(float value) = 0;

  // A modal box with `text`, an OK button only and the application's title;
  // returns when the user has closed it.
  virtual void show_message(const std::string& text) = 0;

  // Handles every pending window and serial event, then returns. Handlers may
  // run inside this call, so callers must be ready for re-entry.
  virtual void yield() = 0;
};

}  // namespace bt
