#include "core/process_view.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace bt {
namespace {

// Positions in stat_fields, counting the state as 0.
constexpr int kFlagsField = 6;
constexpr int kStartField = 19;
// PF_KTHREAD in the flags.
constexpr std::uint64_t kKernelThread = 0x00200000;

std::optional<std::uint64_t> number_field(const std::optional<std::string>& fields, int index) {
  if (!fields) return std::nullopt;
  std::istringstream in(*fields);
  std::string field;
  for (int i = 0; i <= index; ++i) in >> field;
  if (!in) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

bool is_zombie(const std::optional<std::string>& fields) {
  return fields && ((*fields)[0] == 'Z' || (*fields)[0] == 'X');
}

}  // namespace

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

std::optional<std::string> ProcessView::boot_id() {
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

bool program_runs(long pid, ProcessView& view) {
  if (!view.signal_reaches(pid)) return false;
  const std::optional<std::string> fields = view.stat_fields(pid);
  if (is_zombie(fields)) return false;
  const std::optional<std::uint64_t> flags = number_field(fields, kFlagsField);
  return !flags || (*flags & kKernelThread) == 0;
}

std::optional<ProcessStart> process_start(long pid, ProcessView& view) {
  const std::optional<std::uint64_t> ticks = number_field(view.stat_fields(pid), kStartField);
  if (!ticks) return std::nullopt;
  std::optional<std::string> boot = view.boot_id();
  if (!boot) return std::nullopt;
  return ProcessStart{*ticks, std::move(*boot)};
}

}  // namespace bt
