// The machine this process runs on, as the kernel tells it: kill(pid, 0),
// /proc and the real-time clock, read at each call.
#pragma once

#include <time.h>

#include <optional>
#include <string>

#include "core/process_view.h"

namespace bt {

// Tests that change one reading of the machine (its clock, its processes)
// take the others from this one.
class ThisMachine : public ProcessView {
 public:
  bool signal_reaches(long pid) override;
  std::optional<std::string> stat_fields(long pid) override;
  std::optional<std::string> boot_id() override;
  timespec real_time() override;
  long own_pid() override;
};

ProcessView& this_machine();

}  // namespace bt
