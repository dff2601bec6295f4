// What the kernel tells of the processes of a machine, and its real-time
// clock, read at the moment of each call. The rules that tell whether the
// process a file names may still be the one that made it (a serial lock, a
// temporary file of a scan) read the machine through this view only: the
// real one is posix/this_machine.h's; tests play one whose clock was set
// since the file was written, or whose processes they choose.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace bt {

class ProcessView {
 public:
  virtual ~ProcessView() = default;

  // Whether a signal could reach process `pid`: it exists, perhaps as a
  // zombie, perhaps as another user's (kill(pid, 0), EPERM). False for ids no
  // process can have.
  virtual bool signal_reaches(long pid) = 0;
  // The fields of /proc/PID/stat after the name, from the state on; nullopt
  // without /proc, or when this user may not look, or once it has gone.
  virtual std::optional<std::string> stat_fields(long pid) = 0;
  // The id of this boot (/proc/sys/kernel/random/boot_id), as 32 lower-case
  // hexadecimal digits without its hyphens; nullopt without /proc. Random
  // for every boot, so no two boots share one.
  virtual std::optional<std::string> boot_id() = 0;
  // The real-time clock, which files' times come from. Anyone with the right
  // may set it at any moment, forward or back (NTP does after the boot); the
  // time since the boot is never set.
  virtual timespec real_time() = 0;
  // The id of the process that reads the view (getpid()).
  virtual long own_pid() = 0;
};

// When a process started, which tells it from every other process that had
// or will have its id: the clock ticks from the boot to its start, as
// /proc/PID/stat counts them, and the id of that boot. Neither depends on
// the real-time clock.
struct ProcessStart {
  std::uint64_t ticks = 0;
  std::string boot;
  bool operator==(const ProcessStart&) const = default;
};

// Whether process `pid` runs a program: a signal reaches it, it is no zombie
// (which has ended, and only waits for its parent to collect its status),
// and it is none of the kernel's own threads, which never make a file.
// Without /proc a process that a signal reaches is taken as running one.
bool program_runs(long pid, ProcessView& view);

// When process `pid` started; nullopt when /proc does not tell (it has gone,
// this user may not look, or there is no /proc).
std::optional<ProcessStart> process_start(long pid, ProcessView& view);

}  // namespace bt
