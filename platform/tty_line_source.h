// The CTS and DSR lines and the line error counts of an open Linux terminal
// device, for LineWatcher.
#pragma once

#include "platform/line_watcher.h"

namespace bt {

class TtyLineSource : public LineSource {
 public:
  // `fd` is not owned; it must stay open while the source is used.
  explicit TtyLineSource(int fd) : fd_(fd) {}

  // TIOCGICOUNT. ENOTTY and EINVAL (pseudo-terminals, drivers without
  // counters) are kUnsupported; any other errno is kFailed.
  LineReading<LineCounters> counters() override;
  // TIOCMGET, classified the same way.
  LineReading<LineLevels> levels() override;

 private:
  int fd_;
};

}  // namespace bt
