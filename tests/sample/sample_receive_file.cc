/*
 * Builds a receive file in memory by turning page bytes into printable text and wrapping them in
 * quoted, comma-separated records. The fixed pages go through the record builder, which passes
 * each page's bytes to the 3-to-4 encoder. Everything is computed from constants and arguments, so
 * repeated calls give identical bytes, which the comparison with the stored sample relies on.
 */
#include "tests/sample/sample_receive_file.h"

#include <cstdint>

namespace bt::test {
namespace {

// Expects 0 to 63; a larger value would leave the alphabet.
char encode_6bit(std::uint8_t value) {
  if (value < 6) return static_cast<char>('0' + value);
  if (value < 32) return static_cast<char>(value + 59);  // "A"-"Z"
  if (value < 38) return static_cast<char>(value + 22);  // "6"-"9", ":", ";"
  return static_cast<char>(value + 59);                  // "a"-"z"
}

std::uint8_t low6(char byte) { return static_cast<std::uint8_t>(byte) & 0x3F; }
// The cast keeps a signed char of 0x80 or above from shifting as a negative number.
std::uint8_t top2(char byte) { return static_cast<std::uint8_t>(byte) >> 6; }

// Shift_JIS texts of the sample.
constexpr std::string_view kBook = "\x83\x75\x83\x62\x83\x4E";           // ブック
constexpr std::string_view kTitle = "\x83\x5E\x83\x43\x83\x67\x83\x8B";  // タイトル
constexpr std::string_view kGuide = "\x94\xD4\x91\x67\x95\x5C";          // 番組表
constexpr std::string_view kNews = "\x83\x6A\x83\x85\x81\x5B\x83\x58";   // ニュース

}  // namespace

std::string encode_3to4(std::string_view bytes) {
  std::string text;
  std::size_t i = 0;
  // Adding to i, not subtracting from size(), avoids unsigned wraparound on inputs under three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    text += encode_6bit(low6(bytes[i]));
    text += encode_6bit(low6(bytes[i + 1]));
    text += encode_6bit(low6(bytes[i + 2]));
    text += encode_6bit(static_cast<std::uint8_t>(top2(bytes[i]) << 4 | top2(bytes[i + 1]) << 2 |
                                                  top2(bytes[i + 2])));
  }
  // The tail keeps the full group's bit positions: 0x80 gives "06" (0, then 2 << 4 = 32), and C1
  // 7F gives "1zo" (1, 63, 52).
  if (bytes.size() - i == 1) {
    text += encode_6bit(low6(bytes[i]));
    text += encode_6bit(static_cast<std::uint8_t>(top2(bytes[i]) << 4));
  } else if (bytes.size() - i == 2) {
    text += encode_6bit(low6(bytes[i]));
    text += encode_6bit(low6(bytes[i + 1]));
    text += encode_6bit(static_cast<std::uint8_t>(top2(bytes[i]) << 4 | top2(bytes[i + 1]) << 2));
  }
  return text;
}

std::string make_receive_file(const std::vector<SamplePage>& pages) {
  std::string file = "\"M\",\"ZWWWPAGE.BOX\"\r\n";
  file += "\"T\",\"" + std::string(kTitle) + "\",\"" + std::string(kBook) + "\"\r\n";
  for (const SamplePage& page : pages) {
    // The title goes in unescaped, so it must hold no quote or line break; the payload alphabet
    // has neither.
    file += "\"D\",\"" + page.title + "\",\"" + encode_3to4(page.bytes) + "\"\r\n";
  }
  return file;
}

std::vector<SamplePage> sample_pages() {
  // A whole evening, so that the file is larger than the 512 bytes that
  // make the window count what has arrived.
  std::string guide = "<html><head><title>" + std::string(kGuide) + "</title></head>\r\n<body>\r\n";
  // Six hours of two lines make the page 426 bytes, or 568 characters once encoded.
  for (int hour = 18; hour <= 23; ++hour) {
    const std::string at = std::to_string(hour);
    guide += "<p>" + at + ":00 " + std::string(kNews) + "</p>\r\n";
    guide += "<p>" + at + ":30 Brenvik Tolvane sample</p>\r\n";
  }
  guide += "</body></html>\r\n";
  return {
      {std::string(kGuide), guide},
      {std::string(kNews), "<html><body><p>" + std::string(kNews) + "</p></body></html>\r\n"},
  };
}

std::string sample_receive_file() { return make_receive_file(sample_pages()); }

}  // namespace bt::test
