// Status panel 4: the CTS and DSR lines of the open port, as lamps, so the
// user can see whether the cable and the adapter carry the lines whose change
// ends a transfer.
#pragma once

#include <string>

#include "core/reception_display.h"
#include "serial/serial_port.h"

namespace bt {

// "CTS ● DSR ○": ● up, ○ down, － a line the device does not report.
std::string modem_line_lamps_text(const ModemLines& lines);

bool any_line_up(const ModemLines& lines);

// Panel 4 as the port's lines stand now: the lamps while it is open, empty
// while it is closed. Asks the device nothing.
void show_modem_line_lamps(ReceptionDisplay& display, SerialPort& port);

}  // namespace bt
