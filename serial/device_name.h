// Which device CommPort n opens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "serial/settings_store.h"

namespace bt {

// The key "COMn" in the program's settings section names the device when it
// holds anything but blanks (blanks around it are dropped), so a USB adapter
// can stand in for a port: COM1=/dev/ttyUSB0. A bare name such as ttyUSB0
// means /dev/ttyUSB0. Without the key, the n-th serial port: /dev/ttyS(n-1).
// Read afresh on every call.
std::string device_for_port(std::int16_t number, SettingsStore& store);

// Which device a port number opens, asked at every open. The port is given
// this, not the settings, so that what is stored stays with its owner.
using DeviceResolver = std::function<std::string(std::int16_t number)>;
// device_for_port on `store`, which must outlive the resolver.
DeviceResolver devices_named_in(SettingsStore& store);

// The same for a stored text already at hand (the settings dialog's choice
// before it is stored).
std::string device_from_setting(std::int16_t number, std::string_view stored);

// The key that names the device of port `number`: "COM1" for 1.
std::string device_key(std::int16_t number);

// The device without the key.
std::string default_device_for_port(std::int16_t number);

}  // namespace bt
