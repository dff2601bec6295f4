// Lets the window answer and repaint during long work at the display's pace,
// not at every item: the work reports how many bytes it has gone through, the
// pacer looks at the clock once per 64 KiB of them and yields when a frame's
// time has passed since the last yield. A short record so never yields inside;
// the scan's yield after every line lets the window in between records.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/clock.h"
#include "core/scan_display.h"

namespace bt {

class YieldPacer {
 public:
  // 64 KiB of decoding or searching takes tens of microseconds, so the clock
  // is read often enough to keep to a frame and too rarely to cost anything.
  static constexpr std::size_t kBytesPerCheck = std::size_t{64} << 10;
  // Half a 60 Hz frame: the work up to the next check, a step that cannot
  // be split (a read that waits, a page fault) and the yield's own round
  // trip to the display server must still end within the frame, also on a
  // busy machine (bench/window_scan_bench.sh measures it).
  static constexpr std::chrono::nanoseconds kFrame = std::chrono::milliseconds(8);

  // Borrows `display` and `clock` for the pacer's lifetime. The frame starts
  // now: the caller has just come from the event loop or from a yield.
  YieldPacer(ScanDisplay& display, Clock& clock)
      : display_(display), clock_(clock), last_yield_(clock.monotonic()) {}

  void advance(std::size_t bytes) {
    pending_ += bytes;
    if (pending_ < kBytesPerCheck) return;
    pending_ %= kBytesPerCheck;
    if (clock_.monotonic() - last_yield_ < kFrame) return;
    yield_now();
  }

  // Yields whatever the time: between records, and before a wait. Every
  // yield of a scan goes through its one pacer, so that each frame is
  // counted from the yield before it, also across records.
  void yield_now() {
    display_.yield();
    // Handlers run inside the yield; the next frame starts when they are done.
    last_yield_ = clock_.monotonic();
  }

 private:
  ScanDisplay& display_;
  Clock& clock_;
  std::chrono::nanoseconds last_yield_;
  std::size_t pending_ = 0;
};

}  // namespace bt
