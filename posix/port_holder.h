// Who holds a serial device that would not open because it is in use, and
// what the user can do about it, in a few lines for the message that says
// the port is busy; and why a USB adapter's port is missing or went away
// when a desktop service took the adapter (posix/desktop_services.h).
//
// Read from the kernel's views (posix/kernel_folders.h) at the moment of
// the call: the processes with the device open (/proc/PID/fd, where this user
// may look), else the process its lock file names while the lock holds
// (posix/device_lock.h: that process runs a program; this is judged on
// the processes of this system). A service is named only where it is seen at
// work, never because it merely runs.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "posix/kernel_folders.h"

namespace bt {

struct PortHolder {
  enum class Seen {
    kOpen,      // one of its descriptors is the device
    kLockFile,  // the device's lock file holds its process ID
    kHidden,    // nobody could be named, and some processes' descriptors
                // are hidden from this user: one of those holds it
  };
  long pid = 0;      // 0 for kHidden
  std::string name;  // /proc/PID/comm, as visible_text shows it; empty when it cannot be read
  Seen seen = Seen::kOpen;
};

// The holders of `device` (a resolved device path) with their lock file in
// `lock_folder`: every other process that has it open; else this process
// when only it has; else the process that holds its lock file (lock_holder);
// else, where this user cannot see every process's descriptors, one kHidden
// entry. Empty when none, and when a stop was asked for through `stop`
// (the look at every process's descriptors may take seconds).
std::vector<PortHolder> find_port_holders(const std::string& device, const std::string& lock_folder,
                                          const KernelFolders& kernel = {},
                                          std::stop_token stop = {});

// The lines that name them and, for a service at work, what to do: wait, or
// the udev rule for this adapter's vendor and product (ModemManager), or how
// to keep brltty off. Empty when no holder is found, or after a stop.
std::string port_holder_text(const std::string& device, const std::string& lock_folder,
                             const KernelFolders& kernel = {}, std::stop_token stop = {});

// For a USB adapter's `device` (ttyUSB, ttyACM or a by-id usb- name) that is
// missing: when brltty has taken a USB interface from its serial driver,
// which one and what keeps brltty off it. Empty otherwise.
std::string missing_device_hint(const std::string& device, const KernelFolders& kernel = {});

// For a device that went away while open, whose USB interface was
// `usb_interface` (posix/tty_driver.h, found at the open): the same when
// brltty has taken that interface. Empty otherwise.
std::string lost_device_hint(const std::string& usb_interface, const KernelFolders& kernel = {});

}  // namespace bt
