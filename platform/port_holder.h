// Who holds a serial device that would not open because it is in use, and
// what the user can do about it, in a few lines for the message that says
// the port is busy. Desktop services are the usual holders of a USB adapter:
// ModemManager probes every new ttyACM/ttyUSB for some seconds after it is
// plugged in, and brltty takes adapters whose chip a braille display also
// uses (CH340 and others).
//
// Read from the kernel's views (platform/kernel_folders.h) at the moment of
// the call: the processes with the device open (/proc/PID/fd, where this user
// may look), else the process its lock file names while the lock holds
// (platform/device_lock.h: that process runs a program; this is judged on
// the processes of this system).
#pragma once

#include <string>
#include <vector>

#include "platform/kernel_folders.h"

namespace bt {

struct PortHolder {
  enum class Seen {
    kOpen,      // one of its descriptors is the device
    kLockFile,  // the device's lock file holds its process ID
    kRunning,   // a service that takes serial devices runs, and its
                // descriptors could not be looked at
  };
  long pid = 0;
  std::string name;  // /proc/PID/comm; empty when it cannot be read
  Seen seen = Seen::kOpen;
};

// The holders of `device` (a resolved device path) with their lock file in
// `lock_folder`: every other process that has it open; else this process
// when only it has; else the process that holds its lock file (lock_holder);
// else, for a USB adapter, the services named above that run where their
// descriptors were hidden. Empty when none.
std::vector<PortHolder> find_port_holders(const std::string& device, const std::string& lock_folder,
                                          const KernelFolders& kernel = {});

// The lines that name them and, for a service, say what to do: wait, or the
// udev rule for this adapter's vendor and product. Empty when no holder is
// found.
std::string port_holder_text(const std::string& device, const std::string& lock_folder,
                             const KernelFolders& kernel = {});

// For a USB adapter's `device` (ttyUSB, ttyACM or a by-id usb- name) that is
// missing: while brltty runs, that it may have taken the adapter, which then
// vanishes a moment after it appeared, and what to do. Empty otherwise.
std::string missing_device_hint(const std::string& device, const KernelFolders& kernel = {});

}  // namespace bt
