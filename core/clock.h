// The local wall clock and a monotonic one, behind an interface so that tests
// choose the time.
#pragma once

#include <chrono>
#include <memory>

namespace bt {

struct LocalTime {
  int year = 0;    // four digits
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
  // A reading that never goes back, for measuring how long work has run;
  // only differences between readings mean anything. Cheap enough to read
  // every few tens of microseconds of work.
  virtual std::chrono::nanoseconds monotonic() = 0;
};

}  // namespace bt
