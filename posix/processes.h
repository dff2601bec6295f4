// The processes of this system as the kernel's /proc shows them to this user
// (posix/kernel_folders.h): their IDs, names and command lines, and which
// of them have a device open. Read afresh at every call.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "posix/kernel_folders.h"

namespace bt {

// Every process listed, in the order /proc lists them.
std::vector<long> process_ids(const KernelFolders& kernel = {});

// /proc/PID/comm without its line feed; empty when it cannot be read.
std::string process_name(long pid, const KernelFolders& kernel = {});

// The processes named `name`, in the order /proc lists them.
std::vector<long> processes_named(std::string_view name, const KernelFolders& kernel = {});

// /proc/PID/cmdline split at its NULs; empty when it cannot be read (every
// user may read it, but a kernel thread has none).
std::vector<std::string> process_arguments(long pid, const KernelFolders& kernel = {});

// How many of the descriptors of `pid` are the character device `rdev`;
// nullopt when this user may not look at them (another user's process).
std::optional<int> descriptors_of(long pid, dev_t rdev, const KernelFolders& kernel = {});

// Who has the character device `rdev` open, as far as this user can tell.
struct DeviceUsers {
  std::vector<long> others;  // other processes with a descriptor of it, in /proc's order
  int own = 0;               // this process's descriptors of it
  // Some process's descriptors could not be looked at: the device may be
  // open there too. Always so for an ordinary user (root's processes).
  bool hidden = false;
};
// Looks at every process's descriptors, which takes seconds where thousands
// of processes hold hundreds each; a stop asked for through `stop` ends the
// look at the next process, with what it has seen so far.
DeviceUsers device_users(dev_t rdev, const KernelFolders& kernel = {}, std::stop_token stop = {});

}  // namespace bt
