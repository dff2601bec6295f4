// What each serial driver can tell of the CTS and DSR lines, and so how the
// end of a transfer shows on it. From the drivers' source (Linux 6.1):
//
// | driver                     | lines     | TIOCMIWAIT | TIOCGICOUNT edges |
// |----------------------------|-----------|------------|-------------------|
// | 8250 family (serial8250,   | CTS, DSR  | yes        | yes               |
// |   serial, of_serial, …)    |           |            |                   |
// | ftdi_sio                   | CTS, DSR  | yes        | yes               |
// | pl2303, ch341-uart         | CTS, DSR  | yes        | no (ENOTTY)       |
// | cp210x                     | CTS, DSR  | no (ENOTTY)| errors only       |
// | cdc_acm                    | DSR (CTS  | yes        | DSR               |
// |                            | always on)|            |                   |
// | pseudo-terminal            | none      | no         | no                |
//
// Where the driver waits, a change is told as it comes; cp210x reports its
// lines only when asked, so there the lines are looked at.
#pragma once

#include <string>
#include <string_view>

#include "posix/tty_driver.h"

namespace bt {

enum class EndSignal {
  kCtsAndDsr,    // the driver tells of a change of either line
  kDsrOnly,      // the driver tells of DSR; CTS does not exist there
  kLookingOnly,  // both lines, but only as levels when asked
  kNone,         // no modem lines at all
  kUnknown,      // a driver not in the table
};

struct DriverModemLines {
  EndSignal signal = EndSignal::kUnknown;
  bool counts_edges = false;  // TIOCGICOUNT moves for CTS/DSR edges
};

// `driver` as /sys names it (posix/tty_driver.h); a pseudo-terminal has
// none and is asked for by `pseudo_terminal`.
DriverModemLines driver_modem_lines(std::string_view driver, bool pseudo_terminal = false);

// For the user, two short lines: the driver, and how the end of a transfer
// shows on it ("ﾄﾞﾗｲﾊﾞ：ftdi_sio\n終了の検出：CTSとDSRの変化"). Empty for a
// device without a known driver that is no pseudo-terminal.
std::string driver_summary(const TtyDriver& driver);
// A sentence more on the second line, for a tooltip; empty where the summary
// is.
std::string driver_detail(const TtyDriver& driver);

}  // namespace bt
