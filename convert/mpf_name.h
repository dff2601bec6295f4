// The names of the .mpf files: the local date and time of the conversion.
#pragma once

#include <string>

#include "core/clock.h"

namespace bt {

// "YYYYMMDD-hhmmss.mpf" for `sequence` 1; "YYYYMMDD-hhmmss_N.mpf" for N >= 2,
// so that records converted within one second each keep their own file.
std::string mpf_file_name(const LocalTime& time, int sequence);

}  // namespace bt
