// Just enough Shift_JIS (code page 932) to find character boundaries in the
// receive file's bytes without converting any text.
//
// A byte in 0x81-0x9F or 0xE0-0xFC followed by a byte in 0x40-0x7E or
// 0x80-0xFC is one two-byte character; every other byte is a character of its
// own (a lead byte with no valid trail after it counts alone). A comma, a
// quotation mark, CR and LF lie outside the trail range, so they always stand
// at a boundary and may be found with a plain byte search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bt::sjis {

constexpr bool is_lead(std::uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr bool is_trail(std::uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The byte length (1 or 2) of the character that starts at `pos`, which must be
// a boundary inside `text`.
constexpr std::size_t char_length(std::string_view text, std::size_t pos) {
  return is_lead(static_cast<std::uint8_t>(text[pos])) && pos + 1 < text.size() &&
                 is_trail(static_cast<std::uint8_t>(text[pos + 1]))
             ? 2
             : 1;
}

// The boundary after the character at `pos`; `pos` itself when it is at or
// past the end.
constexpr std::size_t next_boundary(std::string_view text, std::size_t pos) {
  return pos < text.size() ? pos + char_length(text, pos) : pos;
}

// The byte offset of the first occurrence of `needle` that begins at a
// character boundary at or after `from` (itself a boundary), or npos. Such an
// occurrence is a match character for character, since a boundary fixes how
// the following bytes split into characters.
std::size_t find_at_boundary(std::string_view text, std::size_t from, std::string_view needle);

// find_at_boundary over a text that comes a piece at a time, for a line too
// long to hold: it keeps the needle's length of the text, never more. Every
// byte is looked at once, since a boundary depends on all the bytes before.
class StreamFinder {
 public:
  static constexpr std::size_t kMaxNeedle = 32;

  // `needle`: 1 to kMaxNeedle bytes of Shift_JIS text that outlive the
  // finder (the constants it looks for).
  explicit StreamFinder(std::string_view needle) : needle_(needle) {}

  // The text goes on with `piece`. True once the needle has been found.
  bool feed(std::string_view piece);
  bool found() const { return found_; }

  // A new text begins with the next byte fed, at a boundary (as after a
  // comma).
  void restart();

 private:
  std::string_view needle_;
  char recent_[kMaxNeedle] = {};  // the text's last bytes before the piece
  std::size_t recent_size_ = 0;   // fewer than the needle's length
  // Bit i: the byte i places before the current one begins a character.
  // Bits beyond the start of the text are clear.
  std::uint32_t starts_ = 0;
  bool open_lead_ = false;  // the last byte is a lead byte that begins a character
  bool found_ = false;
};

}  // namespace bt::sjis
