// The lock files by which programs on a POSIX system keep out of each other's
// serial devices: LCK..<name> in the system's lock folder, holding the
// process ID of the program that has the device open.
//
// QSerialPort takes a lock of its own (a QLockFile at the same name), but it
// reads a lock file without its own extra lines as left by a program that has
// gone, removes it and opens the device anyway; so the foreign lock is looked
// at here first, and the file is then written in the usual form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

namespace bt {

inline constexpr const char* kSystemLockFolder = "/var/lock";

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the part
// below /dev with '/' as '_', as QSerialPort names its own lock, so that both
// meet in one file.
std::string lock_file_name(const std::string& device);

// The process ID a lock file holds: ten ASCII characters right-aligned and a
// newline by convention, but also left-aligned, without the newline, with
// lines after it, or 4 bytes in binary. nullopt when it holds none.
std::optional<long> lock_file_pid(std::string_view content);

// Before `device` is opened: a lock in `folder` whose process is alive (this
// one included) fails with 8005; one whose process is gone is removed; one
// that holds no process ID fails with kCommErrorOpenFailed naming the file.
// No lock file, or none that can be read, is success.
CommResult clear_foreign_lock(const std::string& folder, const std::string& device);

// The lock of a device this process has open, for as long as it lives.
class DeviceLock {
 public:
  // After `device` has opened: makes the lock file in `folder` read as this
  // process's in the usual form. QSerialPort's own file, when it is the same,
  // gets its first line rewritten (QSerialPort removes it on closing);
  // otherwise the file is made here and removed by the destructor. A lock of
  // another live process found there now fails with 8005. A folder this user
  // may not write leaves the device without a lock file, as elsewhere.
  static CommResult take(const std::string& folder, const std::string& device,
                         std::optional<DeviceLock>& taken);

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&&) = delete;
  DeviceLock(const DeviceLock&) = delete;
  ~DeviceLock();

 private:
  explicit DeviceLock(std::string made_here) : made_here_(std::move(made_here)) {}
  std::string made_here_;  // the file this object removes; empty: none
};

}  // namespace bt
