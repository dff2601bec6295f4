#include "serial/quiet_end.h"

#include "serial/serial_settings.h"

namespace bt {

std::string quiet_end_key(std::int16_t port) { return "COM" + std::to_string(port) + "_QUIET"; }

int quiet_end_seconds(std::string_view stored) {
  // The same reading as a list index: a whole number, in range, else the
  // default, off.
  return dialog_index(stored, kQuietEndMaxSeconds + 1, 0);
}

int quiet_end_seconds(SettingsStore& store, std::int16_t port) {
  return quiet_end_seconds(
      store.GetSetting(kSettingsApp, kSettingsSection, quiet_end_key(port), ""));
}

}  // namespace bt
