// Looks at the CTS and DSR levels of an open port on a thread of its own,
// every so many milliseconds by the steady clock, where no word of the
// driver tells of every change: a UART whose modem-status interrupt never
// comes (a virtual one), and a USB adapter whose driver has no wait
// (cp210x, where each look is a control transfer). On its own thread the
// looks keep their pace whatever the port's thread is doing, so whether a
// short pulse is seen does not depend on how late a timer of the event loop
// fires.
//
// A level that differs from the look before is told as the driver's wait
// tells a change (posix/modem_line_wait.h), with the levels before it: a pulse
// that is over by the owner's look is still seen then. What changed is
// decided on the port's thread (posix/modem_line_watcher.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "posix/modem_line_wait.h"
#include "posix/modem_line_watcher.h"

namespace bt {

class ModemLinePoll {
 public:
  // Starts the thread, which looks first after `interval_ms` and compares
  // with `start`, the levels of the owner's first look. `source` must
  // outlive this object and its levels() may be called from another
  // thread; `report` is called on the poll's thread and must only hand the
  // word over. After a failed look (kFailed) the thread ends.
  ModemLinePoll(ModemLineSource& source, int interval_ms, ModemLineLevels start,
                ModemLineWait::Reporter report);
  // Ends the thread at once, between two looks or after the one under way.
  ~ModemLinePoll();
  ModemLinePoll(const ModemLinePoll&) = delete;
  ModemLinePoll& operator=(const ModemLinePoll&) = delete;

 private:
  void run(ModemLineLevels last);

  ModemLineSource& source_;
  const int interval_ms_;
  ModemLineWait::Reporter report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace bt
