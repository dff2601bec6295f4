// Opening and closing the port with the stored settings, shown in the status
// bar. The only place that traps the component's errors: they are reported in
// a message box and the caller gets false.
//
// Each procedure is given the form and `reception_display`, the rest of the
// window whose message boxes form.display shows (the busy port's holder joins
// such a box). Neither is kept beyond the call.
#pragma once

#include "core/frm_main.h"
#include "core/reception_display.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "serial/settings_store.h"

namespace bt {

// kClose closes an open port; on a closed one it runs the open sequence as
// kOpen does, and the port is open afterwards if it could be opened.
enum class PortRequest { kOpen, kClose };

bool init_port(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
               SettingsStore& store, PortRequest request);

// Status panel 2, and with it panel 4: the line lamps of an open port, empty
// for a closed one.
void show_port_state(ReceptionDisplay& display, SerialPort& port, PortState state);

// The port check of Form_Load, run again after the settings dialog:
// init_port(kOpen) then, when it opened, (kClose). Only to show the port
// and to report one that cannot be opened, once; the port is closed
// afterwards.
void port_check(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
                SettingsStore& store);

// The second line of the message of a missing port: the way out.
inline constexpr const char* kMissingPortAdvice =
    "USBシリアルアダプターを差し込むか、「設定」->「通信設定」で装置を選んでください。";

// How the settings dialog was closed.
enum class SettingsEnd { kAccepted, kCancelled };

// The port check once the settings dialog has closed, given the settings that
// the last port check read: skipped when the dialog was cancelled and the
// store still reads the same.
void port_check_after_settings(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
                               SettingsStore& store, const SerialSettings& last_checked,
                               SettingsEnd end);

}  // namespace bt
