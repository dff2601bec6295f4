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

}  // namespace bt
