// What the program is doing: one value, owned by the form and changed only
// through set_activity() (core/frm_main.h), so the window's controls and the
// checks that accept or refuse a start or a scan can never disagree.
#pragma once

namespace bt {

enum class Activity {
  kIdle,           // nothing runs: every start control is open
  kReceiving,      // a reception holds the port and the receive file
  kStopRequested,  // the stop button was pressed; waiting for one more event
  kDraining,       // the line changed; the last bytes are still coming in
  kStoring,        // the port is closed; the receive file goes onto the disk
  kScanning,       // extract_mpf reads the receive file and writes .mpf files
};

// A reception holds the port and the receive file open.
inline bool is_reception(Activity a) {
  return a == Activity::kReceiving || a == Activity::kStopRequested || a == Activity::kDraining;
}

// Who follows the activity: the window, which enables cmd_stop, the start
// buttons and the menu items from it. Told by set_activity() only, of every
// change, a scan's too.
class ActivityObserver {
 public:
  virtual ~ActivityObserver() = default;
  virtual void activity_changed(Activity now) = 0;
};

}  // namespace bt
