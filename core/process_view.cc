/*
 * Answers two questions from the text of a process's stat fields: whether it runs a program, and
 * when it started. The view supplies the raw text, and number_field() picks single numbers out of
 * it.
 */
#include "core/process_view.h"

#include <charconv>
#include <sstream>

namespace bt {
namespace {

// Positions in stat_fields, counting the state as 0.
constexpr int kFlagsField = 6;
constexpr int kStartField = 19;
// PF_KTHREAD in the flags.
constexpr std::uint64_t kKernelThread = 0x00200000;

// Reads past the fields before `index`: for 6 it extracts seven and keeps the last. Too few fields
// give nullopt.
std::optional<std::uint64_t> number_field(const std::optional<std::string>& fields, int index) {
  if (!fields) return std::nullopt;
  std::istringstream in(*fields);
  std::string field;
  for (int i = 0; i <= index; ++i) in >> field;
  if (!in) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field must be a number; "12x" stops at the x and is refused.
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

bool is_zombie(const std::optional<std::string>& fields) {
  return fields && ((*fields)[0] == 'Z' || (*fields)[0] == 'X');
}

}  // namespace

bool program_runs(long pid, ProcessView& view) {
  if (!view.signal_reaches(pid)) return false;
  const std::optional<std::string> fields = view.stat_fields(pid);
  if (is_zombie(fields)) return false;
  const std::optional<std::uint64_t> flags = number_field(fields, kFlagsField);
  // Unreadable flags count as a program's.
  return !flags || (*flags & kKernelThread) == 0;
}

std::optional<ProcessStart> process_start(long pid, ProcessView& view) {
  const std::optional<std::uint64_t> ticks = number_field(view.stat_fields(pid), kStartField);
  if (!ticks) return std::nullopt;
  // Ticks count from the boot, so without its id they identify no process.
  std::optional<std::string> boot = view.boot_id();
  if (!boot) return std::nullopt;
  return ProcessStart{*ticks, std::move(*boot)};
}

}  // namespace bt
