// What can be told about a POSIX serial device before opening it: the device
// itself behind any links, whether it exists, whether it is a device at all
// and whether this user may open it.
#pragma once

#include <sys/types.h>

#include <string>

#include "serial/serial_port.h"

namespace bt {

struct CheckedDevice {
  CommResult result;  // failure: 8002, or an error of posix/comm_errors.h
  std::string path;   // the device after resolving every link; set on success
};

// Resolves `name` through its links, so that the lock is taken on the device
// itself and two names of one device cannot both be opened. Fails with 8002
// when the name or a folder on its way is missing, with kCommErrorNotSerial
// when it is no character device, with kCommErrorNoPermission when this user
// may not read and write it (or search a folder on the way).
CheckedDevice check_device(const std::string& name);

// Whether the errno of opening a device node means that no port is behind
// it: ENXIO, ENODEV and EIO (a /dev/ttyS number without a UART), or ENOENT.
bool no_port_behind(int open_error);

// Why this user may not open `path`, and the step that fits this user:
// joining the group that owns the device (named from stat(), such as dialout)
// where that group may read and write it, through sudo or as root where
// there is no sudo; logging in again where the group database lists the user
// in it already but this process does not hold it; a udev rule where only
// root may open the device; otherwise the owner and mode to look at.
std::string permission_description(const std::string& path);

// What permission_description() decides from, gathered from stat(), the
// user and group databases, this process and PATH.
struct PermissionFacts {
  std::string path;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::string owner_name;        // empty when unknown
  std::string group_name;        // empty when unknown
  uid_t user = 0;                // effective
  std::string user_name;         // empty when unknown
  bool holds_group = false;      // this process is in `group` now
  bool listed_in_group = false;  // the group database puts the user in it
  bool has_sudo = false;         // a sudo program on PATH
};
std::string permission_text(const PermissionFacts& facts);

}  // namespace bt
