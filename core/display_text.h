// The texts of the states that the logic gives the window, in one place: the
// window shows them and the tests' fake records them, character for
// character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/reception_display.h"
#include "core/scan_display.h"

namespace bt {

std::string_view process_caption_text(ProcessCaption caption);
std::string_view port_state_text(PortState state);

// "COM1" for 1.
std::string port_name(std::int16_t number);
// Panel 1: "COM1：115200" (a full-width colon).
std::string port_panel_text(const PortPanel& port);

}  // namespace bt
