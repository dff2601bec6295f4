// Temporary stand-in for the platform adapters until they land: a store
// that forgets at exit and a port that never exists.
#pragma once

#include <memory>

#include "serial/serial_port.h"
#include "serial/settings_store.h"

namespace bt {
std::unique_ptr<SettingsStore> make_stub_settings_store();
std::unique_ptr<SerialPort> make_stub_serial_port();
}  // namespace bt
