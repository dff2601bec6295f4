// Lets the window answer and repaint during long work at the display's pace,
// not at every item: the work reports how many bytes it has gone through, the
// pacer looks at the clock once per 64 KiB of them and yields when a frame's
// time has passed since the last yield. A short record so never yields inside;
// the scan's yield after every line lets the window in between records.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/clock.h"
#include "core/main_display.h"

namespace bt {

class YieldPacer {
 public:
  // 64 KiB of decoding or searching takes tens of microseconds, so the clock
  // is read often enough to keep to a frame and too rarely to cost anything.
  static constexpr std::size_t kBytesPerCheck = std::size_t{64} << 10;
  // A little under a 60 Hz frame, so that work between two checks still ends
  // within the frame.
  static constexpr std::chrono::nanoseconds kFrame = std::chrono::milliseconds(12);

  // Borrows `display` and `clock` for the pacer's lifetime. The frame starts
  // now: the caller has just come from the event loop or from a yield.
  YieldPacer(MainDisplay& display, Clock& clock)
      : display_(display), clock_(clock), last_yield_(clock.monotonic()) {}

  void advance(std::size_t bytes) {
    pending_ += bytes;
    if (pending_ < kBytesPerCheck) return;
    pending_ %= kBytesPerCheck;
    if (clock_.monotonic() - last_yield_ < kFrame) return;
    display_.yield();
    // Handlers run inside the yield; the next frame starts when they are done.
    last_yield_ = clock_.monotonic();
  }

 private:
  MainDisplay& display_;
  Clock& clock_;
  std::chrono::nanoseconds last_yield_;
  std::size_t pending_ = 0;
};

}  // namespace bt
