#include "posix/this_machine.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>

namespace bt {

bool ThisMachine::signal_reaches(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The name stands in parentheses and may itself hold any character, so it
// ends at the last ')'.
std::optional<std::string> ThisMachine::stat_fields(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
  return line.substr(name_end + 2);
}

std::optional<std::string> ThisMachine::boot_id() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  std::string id;
  for (char c : line) {
    if (c == '-') continue;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    id += c;
  }
  if (id.size() != 32) return std::nullopt;
  return id;
}

timespec ThisMachine::real_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

long ThisMachine::own_pid() { return static_cast<long>(::getpid()); }

ProcessView& this_machine() {
  // Holds nothing: every reading goes to the kernel.
  static ThisMachine machine;
  return machine;
}

}  // namespace bt
