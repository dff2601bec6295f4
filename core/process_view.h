// What the kernel tells of the processes of this machine, and its real-time
// clock, read at the moment of each call. The rules that tell whether the
// process a file names may still be the one that made it (a serial lock, a
// temporary file of a scan) read the machine through this view only; tests
// play one whose clock was set since the file was written, or whose
// processes they choose.
#pragma once

#include <time.h>

#include <optional>
#include <string>

namespace bt {

class ProcessView {
 public:
  virtual ~ProcessView() = default;

  // Whether a signal could reach process `pid`: it exists, perhaps as a
  // zombie, perhaps as another user's (kill(pid, 0), EPERM). False for ids no
  // process can have.
  virtual bool signal_reaches(long pid);
  // The fields of /proc/PID/stat after the name, from the state on; nullopt
  // without /proc, or when this user may not look, or once it has gone.
  virtual std::optional<std::string> stat_fields(long pid);
  // The real-time clock, which files' times come from. Anyone with the right
  // may set it at any moment, forward or back (NTP does after the boot); the
  // time since the boot is never set.
  virtual timespec real_time();
};

// The machine this process runs on.
ProcessView& this_machine();

}  // namespace bt
