#include "core/visible_text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace bt {
namespace {

// The characters that shape or hide text rather than show: the format
// characters (Unicode's Cf) and the two separators (Zl, Zp).
bool is_invisible_format(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The code point that starts at `text[i]` and its length in bytes; nullopt
// for a byte that starts no well-formed UTF-8 sequence (overlong forms and
// surrogates among them).
struct Decoded {
  char32_t code;
  std::size_t length;
};
std::optional<Decoded> decode(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

std::string escaped(const char* format, std::uint32_t value) {
  char out[16];
  std::snprintf(out, sizeof out, format, static_cast<unsigned>(value));
  return out;
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<Decoded> c = decode(text, i);
    if (!c) {
      shown += escaped("\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (c->code == '\\') {
      shown += "\\\\";
    } else if (c->code < 0x80 && is_control(c->code)) {
      shown += escaped("\\x%02x", c->code);
    } else if (is_control(c->code) || is_invisible_format(c->code)) {
      shown += escaped(c->code > 0xFFFF ? "\\U%08x" : "\\u%04x", c->code);
    } else {
      shown.append(text.substr(i, c->length));
    }
    i += c->length;
  }
  return shown;
}

}  // namespace bt
