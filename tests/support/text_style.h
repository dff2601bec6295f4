// The one style of every text the program adds to the form's own: the
// form's half-width katakana where it uses them (ｼﾘｱﾙﾎﾟｰﾄ), its "->" for a
// step, its half-width brackets ("(&R)"), its ザウルス for the handheld, and
// no blank between a Japanese word and an ASCII one ("COM3は", "CSﾓﾆﾀ").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bt::test {

// What in `text` (UTF-8) breaks the style, one line each; empty when nothing
// does.
inline std::vector<std::string> text_style_faults(std::string_view text) {
  std::vector<std::string> faults;
  const struct {
    std::string_view found;
    std::string_view instead;
  } words[] = {
      {"→", "->"},
      {"（", "("},
      {"）", ")"},
      {"シリアルポート", "ｼﾘｱﾙﾎﾟｰﾄ"},
      {"ﾊﾝﾄﾞﾍﾙﾄﾞ", "ザウルス"},
      {"ハンドヘルド", "ザウルス"},
      {"状態バー", "ステータスバー"},
      {"書きました", "作りました / 保存しました"},
  };
  for (const auto& w : words) {
    if (text.find(w.found) != std::string_view::npos)
      faults.push_back("「" + std::string(w.found) + "」: write 「" + std::string(w.instead) +
                       "」");
  }

  // Japanese: hiragana, katakana (both widths), CJK ideographs and the
  // full-width forms; decoded from UTF-8 as far as these ranges need.
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    chars.push_back(code);
    i += length;
  }
  // Words only: the full-width letters and digits and the half-width
  // katakana, not the full-width signs (：, －).
  const auto japanese = [](char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
           (c >= 0xFF41 && c <= 0xFF5A) || (c >= 0xFF66 && c <= 0xFF9F);
  };
  const auto ascii_word = [](char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '(' ||
           c == ')' || c == '%';
  };
  const auto encode = [](const std::vector<char32_t>& from, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end && i < from.size(); ++i) {
      const char32_t c = from[i];
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  };
  // Inside 「」 a command, a path or a quoted text keeps its own blanks.
  int quoted = 0;
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
    if (chars[i] == U'「') ++quoted;
    if (chars[i] == U'」' && quoted > 0) --quoted;
    if (i == 0 || chars[i] != ' ' || quoted > 0) continue;
    const char32_t before = chars[i - 1];
    const char32_t after = chars[i + 1];
    if ((japanese(before) && ascii_word(after)) || (ascii_word(before) && japanese(after))) {
      faults.push_back("a blank between a Japanese and an ASCII word: 「" +
                       encode(chars, i < 8 ? 0 : i - 8, i + 9) + "」");
    }
  }
  return faults;
}

}  // namespace bt::test
