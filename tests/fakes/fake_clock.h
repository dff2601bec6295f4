#pragma once

#include "core/clock.h"

namespace bt::testing {

// A clock that stands still unless the test moves it.
class FakeClock : public Clock {
 public:
  LocalTime time{2026, 12, 20, 4, 5, 6};
  LocalTime now() override { return time; }
};

}  // namespace bt::testing
