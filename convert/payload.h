// Where the data of a "D" record lies. With field number `book_column`, the
// payload is that field and everything after it to the end of the line, less
// the field's opening quotation mark and less the line's last character. When
// `book_column` is 0 or 1, or the line has fewer than book_column - 1 commas,
// it is the whole line less its first and last character. Positions count
// Shift_JIS characters; a payload that would have a negative length is empty.
//
// Two-byte characters: each one is a single payload character whose code is
// its lead byte, so groups of four are counted in characters. A payload of
// single-byte characters only, the normal case, is handed out as a view into
// the line without a copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/yield_pacer.h"

namespace bt {

class Payload {
 public:
  // Views into `line`, which must outlive the payload.
  static Payload view(std::string_view codes) { return Payload(codes); }
  // Owns codes converted from two-byte characters.
  static Payload owned(std::string codes) { return Payload(std::move(codes)); }

  // One code per payload character. Valid while this object lives.
  std::string_view codes() const { return owns_ ? std::string_view(owned_) : view_; }

 private:
  explicit Payload(std::string_view codes) : view_(codes) {}
  explicit Payload(std::string codes) : owned_(std::move(codes)), owns_(true) {}

  std::string_view view_;
  std::string owned_;
  bool owns_ = false;
};

// Reports the comma search and any conversion of two-byte characters to
// `pacer`.
Payload take_payload(YieldPacer& pacer, std::string_view line, std::int64_t book_column);

}  // namespace bt
