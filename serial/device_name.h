// Which device CommPort n opens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bt {

// Which device a port number opens, asked at every open. The port is given
// this, not the settings, so that what is stored stays with its owner
// (devices_named_in, serial/port_settings.h).
using DeviceResolver = std::function<std::string(std::int16_t number)>;

// The device that the stored text of port `number` names: the text when it
// holds anything but blanks (blanks around it are dropped), a bare name such
// as ttyUSB0 meaning /dev/ttyUSB0; else the n-th serial port, /dev/ttyS(n-1).
// Also for a text not stored yet (the settings dialog's choice).
std::string device_from_setting(std::int16_t number, std::string_view stored);

// The device without a stored text.
std::string default_device_for_port(std::int16_t number);

}  // namespace bt
