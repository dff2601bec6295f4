// What can be told about a POSIX serial device before opening it: the device
// itself behind any links, whether it exists, whether it is a device at all
// and whether this user may open it.
#pragma once

#include <string>

#include "serial/serial_port.h"

namespace bt {

struct CheckedDevice {
  CommResult result;  // failure: 8002, or an error of platform/comm_errors.h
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

// Why this user may not open `path`, and the usual remedy: membership of the
// group that owns the device (named from stat(), such as dialout) where that
// group may read and write it and joining it would help; otherwise the owner
// and mode to look at.
std::string permission_description(const std::string& path);

}  // namespace bt
