// Opening and closing the port with the stored settings, shown in the status
// bar. The only place that traps the component's errors: they are reported in
// a message box and the caller gets false.
#pragma once

#include <string_view>

#include "core/frm_main.h"
#include "serial/serial_port.h"
#include "serial/settings_store.h"

namespace bt {

// `request` is "open" or "close".
bool init_port(FrmMain& form, SerialPort& port, SettingsStore& store, std::string_view request);

// The port check of Form_Load, run again after the settings dialog:
// init_port("open") then, when it opened, ("close"). Only to show the port
// and to report one that cannot be opened, once; the port is closed
// afterwards.
void port_check(FrmMain& form, SerialPort& port, SettingsStore& store);

}  // namespace bt
