// Waits for the driver to tell of a CTS or DSR change, on a thread of its own,
// so that the port's thread neither looks at the lines on a timer nor blocks.
// The thread only waits and reports; what changed is read and decided on the
// port's thread (posix/modem_line_watcher.h).
//
// On Linux the wait is TIOCMIWAIT. While it is pending the serial core keeps
// the UART's modem-status interrupt on, so the built-in UART counts every
// edge even on a port with CLOCAL and without RTS/CTS, where it otherwise
// keeps the interrupt off. A pseudo-terminal answers ENOTTY: no such wait.
//
// TIOCMIWAIT returns only on a change, a failure of the device or a signal;
// closing the descriptor on another thread does not end it (the ioctl holds
// the open file) and no wake-up by the kernel can be asked for without
// rights. So the thread is woken by a signal of its own, caught by a handler
// that does nothing and installed without SA_RESTART, which makes the ioctl
// return EINTR. A signal can come just before the thread enters the ioctl and
// be spent on nothing; the owner therefore repeats it until the thread has
// ended. The handler is installed once for the process and left in place.
//
// Where the driver keeps no edge counts (pl2303, ch341), the levels are read
// just before each wait begins and go with its word: the word alone cannot
// tell a pulse from a change that an earlier look already saw (its word came
// after that look), the levels before it can.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "posix/modem_line_watcher.h"

namespace bt {

enum class ModemLineWaitReport {
  kChanged,      // the wait returned: the driver saw an edge on CTS or DSR
  kLook,         // a change may have come (the first report, or counts that
                 // moved between two waits): look at the lines
  kUnsupported,  // the device has no such wait; the thread has ended
  kFailed,       // the device failed (went away); the thread has ended
};

struct ModemLineWaitWord {
  ModemLineWaitWord(ModemLineWaitReport r, int e = 0,
                    std::optional<ModemLineLevels> b = std::nullopt)
      : report(r), error(e), before(b) {}

  ModemLineWaitReport report;
  int error;  // the errno of kUnsupported and kFailed
  // With kChanged, where the source keeps no counts: the levels read just
  // before the wait (or the look of posix/modem_line_poll.h) that saw the
  // change. Every edge the word tells of came after them.
  std::optional<ModemLineLevels> before;
  friend bool operator==(const ModemLineWaitWord&, const ModemLineWaitWord&) = default;
};

class ModemLineWait {
 public:
  // Called on the wait thread: it must only hand the word over, for
  // example by a queued call to the port's thread.
  using Reporter = std::function<void(const ModemLineWaitWord& word)>;

  // The signal that wakes the thread.
  static int wake_signal();

  // Starts the thread and returns once it is about to wait (or has ended).
  // Its first report is kLook, so that a change between the owner's first
  // look and the start of the wait is seen. `source` must offer the wait and
  // outlive this object; the descriptor behind it must stay open until this
  // object is destroyed.
  ModemLineWait(ModemLineSource& source, Reporter report);
  // Wakes the thread and joins it; returns without waiting on the device.
  // Reports stop before it returns. Not to be called from `report`.
  ~ModemLineWait();
  ModemLineWait(const ModemLineWait&) = delete;
  ModemLineWait& operator=(const ModemLineWait&) = delete;

 private:
  void run();
  bool lines_moved(ModemLineCounters& seen);

  ModemLineSource& source_;
  Reporter report_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_signal_;
  bool waiting_ = false;  // the thread has come to its first wait; guarded by mutex_
  bool ended_ = false;    // guarded by mutex_
  std::thread thread_;
};

}  // namespace bt
