#include "core/display_text.h"

namespace bt {

std::string_view process_caption_text(ProcessCaption caption) {
  switch (caption) {
    case ProcessCaption::kMpf:
      break;
    case ProcessCaption::kMpfDone:
      return "MPF化完了";
  }
  return "MPF化";
}

std::string_view port_state_text(PortState state) {
  switch (state) {
    case PortState::kUnknown:
      break;
    case PortState::kOpen:
      return "OPEN";
    case PortState::kClosed:
      return "CLOSE";
  }
  return "ﾎﾟｰﾄｽﾃｰﾀｽ";
}

std::string port_name(std::int16_t number) { return "COM" + std::to_string(number); }

std::string port_panel_text(const PortPanel& port) {
  return port_name(port.number) + "：" + port.speed;
}

}  // namespace bt
