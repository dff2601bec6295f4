// When the modem lines of an open port are looked at, and what is seen then.
// The driver tells of a change (posix/modem_line_wait.h) and the lines are
// looked at kLookAfterWaitMs later. On ports that are not behind USB (a look
// there is a register read, and a UART whose modem-status interrupt never
// comes has nothing else) they are also looked at every kLookMs, on a thread
// of its own (posix/modem_line_poll.h) that tells of a level it saw change, so
// that the pace holds while the port's thread is busy. A USB adapter whose
// driver has the wait is never asked on a timer; one without it (cp210x) is
// looked at every kLookOverUsbMs by that thread, each look a control
// transfer.
// What changed is told by posix/modem_line_watcher.h.
//
// Lives on the port's thread; every report comes from its event loop, never
// from inside start() or stop(). A report may stop the monitor.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "core/status.h"
#include "posix/modem_line_poll.h"
#include "posix/modem_line_wait.h"
#include "posix/modem_line_watcher.h"
#include "serial/serial_port.h"

namespace bt {

class ModemLineMonitor {
 public:
  // How often the lines are looked at, where they are looked at on a timer.
  static constexpr int kLookMs = 10;
  // The same where each look is a transfer on USB and nothing else tells of
  // a change (cp210x): 20 control transfers a second instead of 100, a few
  // per cent of one core (each TIOCMGET waits for its answer, under a
  // millisecond). A pulse that lasts two looks is seen; a shorter one may
  // fall between them.
  static constexpr int kLookOverUsbMs = 50;
  // How long after the driver told of a change the lines are looked at.
  static constexpr int kLookAfterWaitMs = 5;

  // A look found a line change or a line error.
  using Seen = std::function<void(const ModemLineChanges& changes)>;
  // The device failed with the errno `error`. Nothing more is reported until
  // the next start().
  using Failed = std::function<void(int error)>;

  ModemLineMonitor(Seen seen, Failed failed);
  // Stops.
  ~ModemLineMonitor();
  ModemLineMonitor(const ModemLineMonitor&) = delete;
  ModemLineMonitor& operator=(const ModemLineMonitor&) = delete;

  // Takes the first look through `source`, which reads a port that has just
  // opened and stays open until stop(). False when the device has no lines
  // to look at: nothing is watched then and `source` is dropped. A failed
  // first reading is a failed Status.
  Result<bool> start(std::unique_ptr<ModemLineSource> source);
  // Ends the watch and drops the source; no report comes after it. Must be
  // called before the port behind the source closes.
  void stop();

  // CTS and DSR as the last look saw them; both unknown while nothing is
  // watched, and each where the device does not report it. Reads nothing.
  ModemLines lines() const;

 private:
  void on_line_wait(unsigned generation, const ModemLineWaitWord& word);
  ModemLineWait::Reporter reporter();
  void look_steadily();
  void look();
  int look_interval() const;

  Seen seen_;
  Failed failed_;
  QObject context_;  // receives the queued calls; they are dropped with it
  QTimer look_timer_;
  QTimer look_after_wait_timer_;
  std::unique_ptr<ModemLineSource> source_;
  std::unique_ptr<ModemLineWatcher> watcher_;
  std::unique_ptr<ModemLineWait> wait_;  // joined before the watcher and the source go
  std::unique_ptr<ModemLinePoll> poll_;  // the same
  unsigned wait_generation_ = 0;         // tells reports of an earlier wait
  DriverWord told_;                      // what the wait told since the last look
};

}  // namespace bt
