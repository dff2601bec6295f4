#include "core/message_language.h"

#include <algorithm>
#include <cstdint>

namespace bt {
namespace {

// The East Asian wide and full-width blocks that Japanese text uses; the
// half-width katakana (U+FF61..U+FF9F) lie between two of them.
bool wide(std::uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

bool japanese_messages(EnvLookup getenv) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = getenv(name);
    if (value && !value->empty()) return value->rfind("ja", 0) == 0;
  }
  return false;
}

std::size_t display_width(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool valid = length != 0 && i + length <= utf8.size();
    std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      ++width;
      ++i;
      continue;
    }
    width += wide(c) ? 2 : 1;
    i += length;
  }
  return width;
}

std::string help_rows(const HelpRows& rows) {
  std::size_t widest = 0;
  for (const auto& [names, description] : rows) widest = std::max(widest, display_width(names));
  std::string text;
  for (const auto& [names, description] : rows) {
    text += "  " + names + std::string(widest - display_width(names) + 2, ' ') + description + "\n";
  }
  return text;
}

}  // namespace bt
