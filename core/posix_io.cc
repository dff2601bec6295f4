#include "core/posix_io.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

namespace bt {

namespace {

// A zombie has ended and only waits for its parent to collect its status;
// it holds nothing any more. Without /proc a process is taken as alive.
bool is_zombie(const std::optional<std::string>& fields) {
  return fields && ((*fields)[0] == 'Z' || (*fields)[0] == 'X');
}

std::int64_t nanoseconds_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// When the process of the stat `fields` started, in nanoseconds on the real-time clock. The
// kernel gives it in clock ticks since the boot (the 20th field after the
// name's, counting the state as the first); the boot's time is the real-time
// clock less the time since the boot, read now, so that a clock set since
// the boot moves both alike.
std::optional<std::int64_t> start_time(const std::optional<std::string>& fields,
                                       ProcessView& view) {
  if (!fields) return std::nullopt;
  std::istringstream in(*fields);
  std::string field;
  for (int i = 0; i < 20; ++i) in >> field;
  if (!in) return std::nullopt;
  std::uint64_t ticks = 0;
  if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc{})
    return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const timespec real = view.real_time();
  timespec since_boot{};
  if (ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0)
    return std::nullopt;
  const std::int64_t boot = nanoseconds_of(real) - nanoseconds_of(since_boot);
  // Whole seconds first: ticks times 10^9 would overflow after three years.
  const auto per_second = static_cast<std::uint64_t>(ticks_per_second);
  return boot + static_cast<std::int64_t>(ticks / per_second) * 1'000'000'000 +
         static_cast<std::int64_t>(ticks % per_second * 1'000'000'000 / per_second);
}

// The start time is truncated to a tick, and a file's time comes from a
// clock that lags the real one by up to a tick: a writer that started this
// little after its file's time still counts as earlier. A process that holds
// the id after a reboot started at least a boot's time later.
constexpr std::int64_t kStartSlackNanoseconds = 2'000'000'000;

}  // namespace

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

bool process_alive(long pid, ProcessView& view) {
  return view.signal_reaches(pid) && !is_zombie(view.stat_fields(pid));
}

bool process_may_have_written(long pid, const timespec& changed, ProcessView& view) {
  if (!view.signal_reaches(pid)) return false;
  const std::optional<std::string> fields = view.stat_fields(pid);
  if (is_zombie(fields)) return false;
  const std::optional<std::int64_t> started = start_time(fields, view);
  return !started || *started <= nanoseconds_of(changed) + kStartSlackNanoseconds;
}

std::optional<std::string> read_small_file(int fd) {
  std::string content;
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0 || content.size() > 4096) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace bt
