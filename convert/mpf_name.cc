#include "convert/mpf_name.h"

#include <cstdio>

namespace bt {

std::string mpf_file_name(const LocalTime& time, int sequence) {
  char name[64];
  int length = std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d", time.year, time.month,
                             time.day, time.hour, time.minute, time.second);
  if (sequence >= 2) {
    length += std::snprintf(name + length, sizeof name - length, "_%d", sequence);
  }
  return std::string(name, length) + ".mpf";
}

}  // namespace bt
