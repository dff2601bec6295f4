// The real clocks behind Clock.
#pragma once

#include <memory>

#include "core/clock.h"

namespace bt {

// The system's local time zone.
std::unique_ptr<Clock> make_system_clock();

}  // namespace bt
