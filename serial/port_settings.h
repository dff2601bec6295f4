// The serial settings as the program stores them, in its own section of the
// settings store: the seven line settings, and per COM number the device it
// opens and its end by quiet. Only this file knows their keys; everyone else
// reads and writes the typed values below. Every read goes to the store
// afresh, so an edit made by hand is seen at the next one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/status.h"
#include "serial/device_name.h"
#include "serial/quiet_end.h"
#include "serial/serial_settings.h"
#include "serial/settings_store.h"

namespace bt {

struct PortSettings {
  SerialSettings lines;
  // Per COM number, its stored device text ("" when absent: the standard
  // device of that number) and its end by quiet in seconds (0: off). Read,
  // they hold every number of the PORT list; written, only the numbers they
  // hold are touched.
  std::map<std::int16_t, std::string> devices{};
  std::map<std::int16_t, int> quiet_ends{};

  friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

PortSettings read_port_settings(SettingsStore& store);
// The seven line settings in the order PORT, SPEED, DATA, STOP, PARITY, X, CS,
// then the devices, then the ends by quiet, each by ascending COM number, all
// in one write of the store: on a failure none of them is stored. A key new
// to the settings file goes after the others, so this order is the file's.
Status write_port_settings(SettingsStore& store, const PortSettings& settings);

// The narrow reads, for those that need one setting at a time.

// The seven line settings, each with its default.
SerialSettings read_serial_settings(SettingsStore& store);

// The device CommPort `number` opens: device_from_setting of what is stored
// for it, so a USB adapter can stand in for a port (COM1=/dev/ttyUSB0 in the
// settings file).
std::string device_for_port(std::int16_t number, SettingsStore& store);
// device_for_port on `store`, which must outlive the resolver.
DeviceResolver devices_named_in(SettingsStore& store);

// The end by quiet of COM number `port`, as a reception reads it.
QuietEnd read_quiet_end(SettingsStore& store, std::int16_t port);

// The stored key of a line setting: "PORT" for &SerialSettings::port.
std::string_view line_key(std::string SerialSettings::*field);

}  // namespace bt
