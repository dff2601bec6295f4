// What the serial link shows on the main window beyond a scan: the reception's
// status and the port in the status bar. It is the link's own, given to each
// serial procedure beside the form, not a part of the form: what runs without
// a window (the console scanner, the fuzz target) shows only scans, and having
// no ReceptionDisplay to give, cannot start the link at all. Only the window
// has one (and the stand-ins of the tests and the benchmark). Every call acts
// at once, on the calling (the only) thread.
//
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace bt {

// What sb1 panel 2 says of the port (core/display_text.h has the texts).
enum class PortState {
  kUnknown,  // "ﾎﾟｰﾄｽﾃｰﾀｽ": no port check has run yet
  kOpen,     // "OPEN"
  kClosed,   // "CLOSE"
};

// What sb1 panel 1 shows of the port the open sequence set up.
struct PortPanel {
  std::int16_t number = 0;  // CommPort, as read back
  std::string speed;        // the speed text: "115200"
  // The device that the number opens, as named where it is set (a link is
  // not followed): "/dev/ttyUSB0". Empty where the port has no name for it.
  std::string device;
};

class ReceptionDisplay {
 public:
  virtual ~ReceptionDisplay() = default;

  // lbl_status: reception state and received byte count.
  virtual void set_status_caption(const std::string& text) = 0;
  // Draws lbl_status now, before the caller continues.
  virtual void repaint_status() = 0;
  // The most recent line event of a reception (break, framing error, ...):
  // kept for the user to look at later, never in the way of a transfer.
  virtual void note_line_event(const std::string& text) = 0;

  // A note in lbl_process's place, over it and the idle progress bar, that
  // this connection does not show the end of a transfer: `text` in one line,
  // `details` for the user who asks (its tooltip). An empty `text` takes it
  // away, and so does the next set_process_caption(), which wants the place.
  virtual void set_end_hint(const std::string& text, const std::string& details) = 0;

  // sb1 panel 1 (port and speed, and the device for who asks) and panel 2
  // (port state).
  virtual void set_port_panel(const PortPanel& port) = 0;
  virtual void set_port_state_panel(PortState state) = 0;
  // sb1 panel 4: the CTS and DSR lamps while the port is open; empty while
  // it is closed.
  virtual void set_line_panel(const std::string& text) = 0;

  // While the box of show_message() (ScanDisplay) is open: `text` below what
  // it says, on lines of its own. Nothing once the box has been closed. Only
  // the port's failure adds to its box, once it knows who holds the port.
  virtual void add_to_message(const std::string& text) = 0;
};

}  // namespace bt
