// The serial devices the system reports now, as the settings dialog offers
// them for a COM number and the main window names the device of its port.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "posix/tty_driver.h"

namespace bt {

struct SerialDevice {
  // What to store for it (COMn=...): the stable /dev/serial/by-id name where
  // there is one, which survives replugging and a second adapter; else the
  // device itself.
  std::string name;
  std::string device;  // /dev/ttyUSB0
  // As the system reports them; empty where it reports nothing (a built-in
  // port has no maker or serial number).
  std::string manufacturer;
  std::string product;
  std::string serial_number;
};

using DeviceLister = std::function<std::vector<SerialDevice>()>;
// The driver behind a device path (posix/tty_driver.h).
using DriverLookup = std::function<TtyDriver(const std::string& device)>;

// Where the enumeration comes from, which folders change when a device
// comes or goes, and where a device's driver is looked up (none: no driver
// is told). Copied freely; the functions must stay callable as long as a
// copy lives.
struct DeviceSource {
  DeviceLister list;
  std::vector<std::string> watched_dirs;
  DriverLookup driver;
};

inline constexpr const char* kByIdDir = "/dev/serial/by-id";

// Qt's enumeration (ttyS with a UART behind it, ttyUSB, ttyACM and the like),
// each named by its link in `by_id_dir` where one points to it; in the order
// of the device paths.
std::vector<SerialDevice> list_serial_devices(const std::string& by_id_dir = kByIdDir);

// Gives every device in `devices` the name of the link in `by_id_dir` that
// resolves to it, if any.
void name_by_id(std::vector<SerialDevice>& devices, const std::string& by_id_dir);

// The enumeration above, watching /dev and the by-id folder, the drivers
// from /sys.
DeviceSource system_devices();

// The device of `devices` that `path` opens (the same path, its by-id name, or
// any link that resolves to it); null when none does. Points into `devices`.
const SerialDevice* find_device(const std::vector<SerialDevice>& devices, const std::string& path);

// Maker, product and serial number as far as they are known, for the user:
// "FTDI FT232R USB UART, シリアル番号：A10K3TQZ". Empty when none is known.
std::string device_summary(const SerialDevice& device);

}  // namespace bt
