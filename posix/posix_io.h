// Small POSIX helpers that both the disk (posix/posix_file_system.cc) and the
// serial lock files (posix/device_lock.cc) need: lock files of either kind
// are a few bytes long.
#pragma once

#include <optional>
#include <string>

namespace bt {

// For both programs, before anything is written: a write past the file size
// limit (ulimit -f) then fails with EFBIG, which the program reports as a
// file that grew too large, instead of the kernel's SIGXFSZ killing the
// process without a word.
void ignore_file_size_signal();

// What the open descriptor `fd` holds from where it stands, read to its end
// or until a little over 4 KiB (a lock file is a few bytes; more is not
// worth reading whole). nullopt when a read fails.
std::optional<std::string> read_small_file(int fd);

}  // namespace bt
