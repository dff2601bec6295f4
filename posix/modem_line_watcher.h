// Notices changes of the CTS and DSR lines of an open port by comparing each
// look at the lines with the one before. When to look is decided by
// qt/modem_line_monitor.h (which waits for the driver's word through
// posix/modem_line_wait.h); this class only tells what changed.
//
// Two readings are used together, each where the device offers it: the
// driver's transition counters (TIOCGICOUNT), which catch a pulse between two
// looks where the driver sees its edges, and the line levels (TIOCMGET),
// which stand in where a driver keeps no counters or never moves them. A line
// changed when its counter moved or its level differs from the last look; a
// device that offers neither (a pseudo-terminal) has no line events. Where a
// driver counts only for its wait (pl2303, ch341), the wait's return is the
// only trace of a pulse: look()'s DriverWord. What each driver of Linux 6.1
// offers, and what the guest test shows of it, is told once, in the README's
// "Tests on real serial drivers".
//
// The counters come with the driver's counts of line errors (break, framing,
// overrun, parity, receive buffer overflow); how far each count moved since
// the last look is how many of that kind came. Levels carry no errors, so a
// device without counters reports none.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/status.h"

namespace bt {

// Counts since the driver started; they wrap around.
struct ModemLineCounters {
  std::uint32_t cts = 0;          // edges of the CTS line
  std::uint32_t dsr = 0;          // edges of the DSR line
  std::uint32_t brk = 0;          // breaks received
  std::uint32_t frame = 0;        // framing errors
  std::uint32_t overrun = 0;      // bytes lost in the UART
  std::uint32_t parity = 0;       // parity errors
  std::uint32_t buf_overrun = 0;  // bytes lost because the driver's receive buffer was full
};

struct ModemLineLevels {
  bool cts = false;
  bool dsr = false;
  friend bool operator==(const ModemLineLevels&, const ModemLineLevels&) = default;
};

// One reading from the device.
enum class Probe {
  kOk,
  kUnsupported,  // the device does not offer this reading at all
  kFailed,       // the device failed (it went away); `error` is the errno
};

template <typename T>
struct ModemLineReading {
  Probe probe = Probe::kUnsupported;
  T value{};
  int error = 0;
};

// Where the readings come from: the real port, or a script in tests.
class ModemLineSource {
 public:
  virtual ~ModemLineSource() = default;
  virtual ModemLineReading<ModemLineCounters> counters() = 0;
  virtual ModemLineReading<ModemLineLevels> levels() = 0;

  // Whether wait_for_change() may be tried; a source that says no is only
  // ever read on the thread that made it.
  virtual bool offers_wait() const { return false; }
  // Blocks until the driver tells of a CTS or DSR change (Linux TIOCMIWAIT).
  // Runs on the wait thread of posix/modem_line_wait.h, while counters() and
  // levels() may run on the port's thread at the same time, so a source that
  // offers the wait reads the device only. Returns 0 after a change, EINTR
  // when a signal woke it, ENOTTY or EINVAL when the device has no such wait,
  // any other errno when the device failed.
  virtual int wait_for_change() { return ENOTTY; }
  // True where every levels() is a transfer on a bus (USB adapters), so that
  // looking on a timer costs the adapter and the bus all the time.
  virtual bool levels_cost_a_transfer() const { return false; }
  // False where the driver's levels() gives CTS a fixed value instead of the
  // line's (cdc_acm: its class has no CTS, and it reports it always up).
  virtual bool reports_cts() const { return true; }
};

struct ModemLineChanges {
  bool cts = false;
  bool dsr = false;
  // An edge on CTS or DSR that the driver told of (its wait returned) but
  // counts nowhere, and that was over by the look: a pulse on one of the
  // two, which one is not known.
  bool either = false;
  // Line errors counted since the last look, how many of each kind.
  std::uint32_t brk = 0;
  std::uint32_t frame = 0;
  std::uint32_t overrun = 0;
  std::uint32_t parity = 0;
  std::uint32_t buf_overrun = 0;

  bool lines() const { return cts || dsr || either; }
  bool any() const { return lines() || brk || frame || overrun || parity || buf_overrun; }
};

// What the driver's wait told since the last look.
struct DriverWord {
  bool told = false;  // it returned: an edge on CTS or DSR
  // The levels just before each of those waits began (ModemLineWaitWord::before in
  // posix/modem_line_wait.h), each once, where the driver keeps no counts.
  std::vector<ModemLineLevels> before;

  void add(const std::optional<ModemLineLevels>& levels) {
    told = true;
    if (levels && std::find(before.begin(), before.end(), *levels) == before.end())
      before.push_back(*levels);
  }
};
class ModemLineWatcher {
 public:
  // `source` is not owned and must outlive the watcher.
  explicit ModemLineWatcher(ModemLineSource& source) : source_(source) {}

  // Takes the first look, right after the port opened: settles which readings
  // the device offers and keeps them as the baseline. The value is false when
  // it offers neither; there is then nothing to look at. A failed reading is a
  // failed Status whose message is the system's text.
  //
  // Where the driver counts edges, its first report of the lines after an
  // open may count a line that is up once (ftdi_sio compares it with a stored
  // status that starts at 0): the first look in which the CTS or DSR count
  // moved takes one edge off the count of each line that was up at the
  // baseline and is up still. That never hides a change, however late the
  // first move comes: a line that comes back takes two edges, and one that
  // does not shows in its level. Nothing here depends on time.
  Result<bool> start();

  // Compares a fresh look with the last one. Only the readings that start()
  // found are taken; a failure of one of them is a failed Status. Where the
  // counters tell nothing (a driver without them), a word of the driver with
  // no level changed since the last look is a pulse (`either`) when the
  // levels are back where they were before one of its waits began: every edge
  // a wait tells of came after that, so the lines went and came back. When
  // they differ from all of those, the edge came before the last look, which
  // saw it in the levels, and only its word came after.
  Result<ModemLineChanges> look(const DriverWord& word = {});

  // The errno of the reading that failed the last look, 0 when it came
  // with none.
  int lost_error() const { return lost_error_; }

  bool uses_counters() const { return use_counters_; }
  bool uses_levels() const { return use_levels_; }
  // The levels of the last look (of start() before the first), where
  // uses_levels().
  ModemLineLevels levels() const { return levels_; }

 private:
  ModemLineSource& source_;
  bool use_counters_ = false;
  bool use_levels_ = false;
  bool settling_ = false;  // the counters have not moved since start()
  int lost_error_ = 0;
  ModemLineCounters counters_;
  ModemLineLevels levels_;
};

}  // namespace bt
