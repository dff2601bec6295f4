#include "serial/modem_line_lamps.h"

namespace bt {
namespace {

const char* lamp(LineLevel level) {
  switch (level) {
    case LineLevel::kUp:
      return "●";
    case LineLevel::kDown:
      return "○";
    case LineLevel::kUnknown:
      break;
  }
  return "－";
}

}  // namespace

std::string modem_line_lamps_text(const ModemLines& lines) {
  return std::string("CTS ") + lamp(lines.cts) + " DSR " + lamp(lines.dsr);
}

bool any_line_up(const ModemLines& lines) {
  return lines.cts == LineLevel::kUp || lines.dsr == LineLevel::kUp;
}

void show_modem_line_lamps(ReceptionDisplay& display, SerialPort& port) {
  display.set_line_panel(port.PortOpen() ? modem_line_lamps_text(port.lines()) : "");
}

}  // namespace bt
