#include "serial/port_settings.h"

#include <array>
#include <stdexcept>

namespace bt {
namespace {

using Field = std::string SerialSettings::*;

struct LineKey {
  std::string_view key;
  Field field;
};

// In the order of writing. The defaults are those of SerialSettings.
constexpr std::array<LineKey, kSettingCount> kLineKeys{{
    {"PORT", &SerialSettings::port},
    {"SPEED", &SerialSettings::speed},
    {"DATA", &SerialSettings::data},
    {"STOP", &SerialSettings::stop},
    {"PARITY", &SerialSettings::parity},
    {"X", &SerialSettings::x},
    {"CS", &SerialSettings::cs},
}};

std::string device_key(std::int16_t number) { return "COM" + std::to_string(number); }
std::string quiet_end_key(std::int16_t number) { return device_key(number) + "_QUIET"; }

std::string stored(SettingsStore& store, const std::string& key, const std::string& default_value) {
  return store.GetSetting(kSettingsApp, kSettingsSection, key, default_value);
}

}  // namespace

PortSettings read_port_settings(SettingsStore& store) {
  PortSettings settings;
  settings.lines = read_serial_settings(store);
  for (std::int16_t n = 1; n <= kComPortCount; ++n) {
    settings.devices[n] = stored(store, device_key(n), "");
    settings.quiet_ends[n] = quiet_end_seconds(stored(store, quiet_end_key(n), ""));
  }
  return settings;
}

Status write_port_settings(SettingsStore& store, const PortSettings& settings) {
  SettingsStore::Values values;
  for (const LineKey& k : kLineKeys) values.emplace_back(k.key, settings.lines.*k.field);
  for (const auto& [n, device] : settings.devices) values.emplace_back(device_key(n), device);
  for (const auto& [n, seconds] : settings.quiet_ends)
    values.emplace_back(quiet_end_key(n), std::to_string(seconds));
  return store.SaveSettings(kSettingsApp, kSettingsSection, values);
}

SerialSettings read_serial_settings(SettingsStore& store) {
  SerialSettings s;  // holds the defaults until read
  for (const LineKey& k : kLineKeys) s.*k.field = stored(store, std::string(k.key), s.*k.field);
  return s;
}

std::string device_for_port(std::int16_t number, SettingsStore& store) {
  return device_from_setting(number, stored(store, device_key(number), ""));
}

DeviceResolver devices_named_in(SettingsStore& store) {
  return [&store](std::int16_t number) { return device_for_port(number, store); };
}

QuietEnd read_quiet_end(SettingsStore& store, std::int16_t port) {
  const std::string key = quiet_end_key(port);
  return quiet_end_from_setting(key, stored(store, key, ""));
}

std::string_view line_key(Field field) {
  for (const LineKey& k : kLineKeys) {
    if (k.field == field) return k.key;
  }
  throw std::logic_error("a line setting without a key");
}

}  // namespace bt
