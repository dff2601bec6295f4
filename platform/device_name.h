// Which device CommPort n opens.
#pragma once

#include <cstdint>
#include <string>

#include "serial/settings_store.h"

namespace bt {

// The key "COMn" in the program's settings section names the device when it
// holds anything but blanks (blanks around it are dropped), so a USB adapter
// can stand in for a port: COM1=/dev/ttyUSB0. On Linux a bare name such as
// ttyUSB0 means /dev/ttyUSB0. Without the key, the platform's n-th serial
// port: /dev/ttyS(n-1) on Linux, COMn on Windows. Read afresh on every call.
std::string device_for_port(std::int16_t number, SettingsStore& store);

// The device without the key.
std::string default_device_for_port(std::int16_t number);

}  // namespace bt
