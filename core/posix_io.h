// Small POSIX helpers that both the disk (core/posix_file_system.cc) and the
// serial lock files (platform/device_lock.cc) need: lock files of either kind
// name a process and are a few bytes long.
#pragma once

#include <time.h>

#include <optional>
#include <string>

#include "core/process_view.h"

namespace bt {

// For both programs, before anything is written: a write past the file size
// limit (ulimit -f) then fails with EFBIG, which the program reports as a
// file that grew too large, instead of the kernel's SIGXFSZ killing the
// process without a word.
void ignore_file_size_signal();

// Whether process `pid` runs: kill(pid, 0) reaches it, or it belongs to
// another user (EPERM), and it is no zombie. False for ids no process can
// have.
bool process_alive(long pid, ProcessView& view = this_machine());

// Whether process `pid` may be the one that last changed a file at
// `changed` (its modification time, on the real-time clock): it runs
// (process_alive) and it started before then. One that started later holds
// the id only because it was given again, after the writer ended or after the
// machine started anew (a power cut), and cannot be the writer. A start time
// that cannot be read counts as early enough: whatever goes by this keeps the
// file then.
bool process_may_have_written(long pid, const timespec& changed,
                              ProcessView& view = this_machine());

// What the open descriptor `fd` holds from where it stands, read to its end
// or until a little over 4 KiB (a lock file is a few bytes; more is not
// worth reading whole). nullopt when a read fails.
std::optional<std::string> read_small_file(int fd);

}  // namespace bt
