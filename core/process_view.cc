#include "core/process_view.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <limits>

namespace bt {

bool ProcessView::signal_reaches(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The name stands in parentheses and may itself hold any character, so it
// ends at the last ')'.
std::optional<std::string> ProcessView::stat_fields(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
  return line.substr(name_end + 2);
}

timespec ProcessView::real_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

ProcessView& this_machine() {
  // Holds nothing: every reading goes to the kernel.
  static ProcessView machine;
  return machine;
}

}  // namespace bt
