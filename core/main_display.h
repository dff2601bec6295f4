// What the logic does to the main window. The window implements it; tests use
// a fake that records every call, and what runs without a window derives from
// QuietDisplay (quiet_display.h). Every call acts at once, on the calling (the
// only) thread.
//
// Texts are UTF-8.
#pragma once

#include <string>

#include "core/activity.h"

namespace bt {

class MainDisplay {
 public:
  virtual ~MainDisplay() = default;

  // lbl_status: reception state and received byte count.
  virtual void set_status_caption(const std::string& text) = 0;
  // Draws lbl_status now, before the caller continues.
  virtual void repaint_status() = 0;
  // The most recent line event of a reception (break, framing error, ...):
  // kept for the user to look at later, never in the way of a transfer.
  virtual void note_line_event(const std::string& text) = 0;

  // lbl_process: "MPF化" / "MPF化完了".
  virtual void set_process_caption(const std::string& text) = 0;
  // A scan has written the .mpf file `path` whole, under its final name.
  // Nothing to do unless the display tells the user about the files.
  virtual void mpf_written(const std::string& /*path*/) {}
  // A note in lbl_process's place, over it and the idle progress bar, that
  // this connection does not show the end of a transfer: `text` in one line,
  // `details` for the user who asks (its tooltip). An empty `text` takes it
  // away, and so does the next set_process_caption(), which wants the place.
  virtual void set_end_hint(const std::string& text, const std::string& details) = 0;

  // pb1. The decoder sets the value up to a hundred times a record, so each
  // call must be cheap: it sets the value, and the window may draw it a
  // frame later, during a yield or back in its event loop.
  virtual void set_progress_min(float value) = 0;
  virtual void set_progress_max(float value) = 0;
  virtual void set_progress_value(float value) = 0;
  virtual float progress_max() const = 0;

  // sb1 panel 1 (port and speed) and panel 2 (port state).
  virtual void set_port_panel(const std::string& text) = 0;
  virtual void set_port_state_panel(const std::string& text) = 0;
  // sb1 panel 4: the CTS and DSR lamps while the port is open; empty while
  // it is closed.
  virtual void set_line_panel(const std::string& text) = 0;

  // What the program does now changed: the window enables cmd_stop, the
  // start buttons and the menu items from it. Called by set_activity() only.
  virtual void activity_changed(Activity now) = 0;

  // A modal box with `text`, an OK button only and the application's title;
  // returns when the user has closed it.
  virtual void show_message(const std::string& text) = 0;
  // While the box of show_message() is open: `text` below what it says, on
  // lines of its own. Nothing once the box has been closed.
  virtual void add_to_message(const std::string& text) = 0;

  // Handles every pending window and serial event, then returns. Handlers may
  // run inside this call, so callers must be ready for re-entry.
  virtual void yield() = 0;
};

}  // namespace bt
