// Notices changes of the CTS and DSR lines of an open port. No driver offers
// an event for them that an event loop can wait on, so the adapter looks at
// the lines on a timer and this class compares each look with the one before.
//
// Two readings are used together, each where the device offers it:
// - transition counters (Linux TIOCGICOUNT): the driver counts every edge, so
//   a pulse that goes and comes back between two looks still moves the count;
// - line levels (Linux TIOCMGET): what the lines are now. A pulse that returns
//   to the same level between two looks is invisible to them. They stand in
//   where a driver keeps no counters, and catch a driver that offers counters
//   but never moves them for these lines.
// A line changed when its counter moved or its level differs from the last
// look. A device that offers neither (a pseudo-terminal) has no line events.
//
// The transition counters come with the driver's counts of line errors
// (break, framing, overrun, parity, receive buffer overflow); an error kind
// whose count moved since the last look was seen once or more. Levels carry
// no errors, so a device without counters reports none.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace bt {

// Counts since the driver started; they wrap around.
struct LineCounters {
  std::uint32_t cts = 0;          // edges of the CTS line
  std::uint32_t dsr = 0;          // edges of the DSR line
  std::uint32_t brk = 0;          // breaks received
  std::uint32_t frame = 0;        // framing errors
  std::uint32_t overrun = 0;      // bytes lost in the UART
  std::uint32_t parity = 0;       // parity errors
  std::uint32_t buf_overrun = 0;  // bytes lost because the driver's receive buffer was full
};

struct LineLevels {
  bool cts = false;
  bool dsr = false;
};

// One reading from the device.
enum class Probe {
  kOk,
  kUnsupported,  // the device does not offer this reading at all
  kFailed,       // the device failed (it went away); `error` is the errno
};

template <typename T>
struct LineReading {
  Probe probe = Probe::kUnsupported;
  T value{};
  int error = 0;
};

// Where the readings come from: the real port, or a script in tests.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual LineReading<LineCounters> counters() = 0;
  virtual LineReading<LineLevels> levels() = 0;
};

struct LineChanges {
  bool cts = false;
  bool dsr = false;
  // Line errors counted since the last look, each kind once however often.
  bool brk = false;
  bool frame = false;
  bool overrun = false;
  bool parity = false;
  bool buf_overrun = false;

  bool lines() const { return cts || dsr; }
};

class LineWatcher {
 public:
  // `source` is not owned and must outlive the watcher.
  explicit LineWatcher(LineSource& source) : source_(source) {}

  // Takes the first look, right after the port opened: settles which readings
  // the device offers and keeps them as the baseline. The value is false when
  // it offers neither; there is then nothing to look at. A failed reading is a
  // failed Status whose message is the system's text.
  Result<bool> start();

  // Compares a fresh look with the last one. Only the readings that start()
  // found are taken; a failure of one of them is a failed Status.
  Result<LineChanges> look();

  bool uses_counters() const { return use_counters_; }
  bool uses_levels() const { return use_levels_; }

 private:
  LineSource& source_;
  bool use_counters_ = false;
  bool use_levels_ = false;
  LineCounters counters_;
  LineLevels levels_;
};

}  // namespace bt
