#include "convert/sjis_utf8.h"

#include <iconv.h>

#include <cerrno>

#include "convert/sjis.h"

namespace bt {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The C library's converter, closed on every path.
class Converter {
 public:
  Converter() : cd_(::iconv_open("UTF-8", "CP932")) {}
  ~Converter() {
    if (usable()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Without the converter (a C library without its code page modules) the
// ASCII characters still come through.
std::string ascii_only(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at = sjis::next_boundary(text, at)) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      out += kReplacement;
    }
  }
  return out;
}

}  // namespace

std::string utf8_from_sjis(std::string_view text) {
  Converter converter;
  if (!converter.usable()) return ascii_only(text);
  std::string out;
  // Converted a buffer at a time; E2BIG only means the buffer is full.
  char buffer[1024];
  std::size_t at = 0;
  while (at < text.size()) {
    char* in = const_cast<char*>(text.data() + at);
    std::size_t in_left = text.size() - at;
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t converted = ::iconv(converter.get(), &in, &in_left, &to, &to_left);
    const int err = errno;
    out.append(buffer, to - buffer);
    at = text.size() - in_left;
    if (converted != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    // An invalid or cut-off character: one mark for it, and on after it.
    out += kReplacement;
    at = sjis::next_boundary(text, at);
  }
  return out;
}

}  // namespace bt
