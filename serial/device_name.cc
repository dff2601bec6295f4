#include "serial/device_name.h"

namespace bt {
namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::string default_device_for_port(std::int16_t number) {
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::string device_key(std::int16_t number) { return "COM" + std::to_string(number); }

std::string device_from_setting(std::int16_t number, std::string_view stored) {
  std::string_view name = trim_blanks(stored);
  if (name.empty()) return default_device_for_port(number);
  if (name.front() != '/') return "/dev/" + std::string(name);
  return std::string(name);
}

std::string device_for_port(std::int16_t number, SettingsStore& store) {
  return device_from_setting(
      number, store.GetSetting(kSettingsApp, kSettingsSection, device_key(number), ""));
}

DeviceResolver devices_named_in(SettingsStore& store) {
  return [&store](std::int16_t number) { return device_for_port(number, store); };
}

}  // namespace bt
