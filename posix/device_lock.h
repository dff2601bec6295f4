// The lock files by which programs on a POSIX system keep out of each other's
// serial devices: LCK..<name> in the system's lock folder, holding the
// process ID of the program that has the device open.
//
// A lock file is judged by one rule (judge_lock): a number in the range of
// process IDs names a process, and the lock holds while that process runs a
// program (a zombie and a kernel thread do not). The file's time is never
// set against the holder's start: it comes from the real-time clock, which
// NTP or an administrator sets by seconds or hours at any moment, and a live
// lock must never look left over. So a lock whose maker was killed and whose
// ID has since been given to another program (after the IDs wrapped, or
// after a power cut with the lock folder on a disk) holds until that program
// ends, and the message that the port is in use names it and the lock file.
// Anything else is left over only once it is older than kUnreadableLockAge,
// and until then it is told, never removed: another program may be writing
// it this instant. Only a regular file is a lock; a link or anything else at
// the name is told and left as it is.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/process_view.h"
#include "posix/comm_errors.h"
#include "posix/this_machine.h"
#include "serial/serial_port.h"

namespace bt {

inline constexpr const char* kSystemLockFolder = "/var/lock";

// How old a lock file without a process ID must be before it is taken for
// one left over: a program that makes its lock writes the ID within moments.
// Its age is the file's time against the real-time clock, so a clock set
// since moves it; only a step within those moments could matter, and a lock
// is judged again once it was moved away to be removed, so an ID written
// meanwhile still keeps it.
inline constexpr std::chrono::minutes kUnreadableLockAge{5};

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the part
// below /dev with '/' as '_'.
std::string lock_file_name(const std::string& device);

// The process ID a lock file holds: ten ASCII characters right-aligned and a
// newline by convention, but also left-aligned, without the newline, with
// lines after it, or 4 bytes in binary. nullopt when it holds no number in
// the range of process IDs (1 to 2^22).
std::optional<long> lock_file_pid(std::string_view content);

struct LockVerdict {
  enum Kind {
    kHeld,        // names a process that runs a program: `pid`
    kLeftOver,    // names a process that has gone, a zombie or a kernel
                  // thread, or holds none and is old
    kUnreadable,  // holds no process ID and is young: told, left alone
  };
  Kind kind;
  long pid = 0;  // for kHeld and a kLeftOver that named one
};

// The rule above, for a lock file holding `content` that was last written at
// `changed` (its modification time, on the real-time clock; a time ahead of
// the clock's is young), on the processes and the clock of `view`: the time
// counts only for a file without a process ID.
LockVerdict judge_lock(std::string_view content, const timespec& changed,
                       ProcessView& view = this_machine());

// The process that holds the lock file of `device` in `folder` by the rule
// above; nullopt when there is none, it is left over or unreadable, or it is
// not a regular file.
std::optional<long> lock_holder(const std::string& folder, const std::string& device);

// The lock of a device this process opens, for as long as it lives.
class DeviceLock {
 public:
  // Runs between the look at the lock file and what is done about it (the
  // removal of a left-over one, the making of this process's): tests play
  // another program that clears, writes or makes its lock then.
  using Pause = std::function<void()>;

  // Before `device` is opened: judges what lies at its lock file in
  // `folder`, and makes this process's lock there in one step (written whole
  // and then linked to its name), so that nobody ever reads it half made. A
  // live lock, this process's own included, fails with 8005, and so does one
  // that another program made in the instant before this one; a left-over
  // lock is removed first. An unreadable young lock, and a name that is not a
  // regular file, fail with kCommErrorOpenFailed naming the file. A folder
  // this user may not write leaves the device without a lock file, as it
  // does for every other program here.
  //
  // A left-over lock is first moved to a name of this process's own, and
  // only what was moved is judged again and deleted: another program may have
  // replaced it, or written its ID into it, since the look. What is not left
  // over goes back to its name.
  static CommOr<DeviceLock> take(const std::string& folder, const std::string& device,
                                 const Pause& pause = nullptr);

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&&) = delete;
  DeviceLock(const DeviceLock&) = delete;
  // Removes the lock file only while it is still the one made here and holds
  // this process's ID: never a lock another program put in its place.
  ~DeviceLock();

 private:
  DeviceLock(std::string path, dev_t dev, ino_t ino)
      : path_(std::move(path)), dev_(dev), ino_(ino) {}
  std::string path_;  // empty: no file was made
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace bt
