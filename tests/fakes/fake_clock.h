#pragma once

#include <chrono>

#include "core/clock.h"

namespace bt::test {

// A clock that stands still unless the test moves it. `reading_step` stands
// for the work done between two monotonic readings: each reading moves the
// monotonic time on by that much.
class FakeClock : public Clock {
 public:
  LocalTime time{2026, 12, 20, 4, 5, 6};
  std::chrono::nanoseconds monotonic_time{0};
  std::chrono::nanoseconds reading_step{0};

  LocalTime now() override { return time; }
  std::chrono::nanoseconds monotonic() override {
    const std::chrono::nanoseconds reading = monotonic_time;
    monotonic_time += reading_step;
    return reading;
  }
};

}  // namespace bt::test
