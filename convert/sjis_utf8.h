// Shift_JIS (code page 932) text as UTF-8, for what the program writes for
// people to read, such as the titles in a scan's index.
#pragma once

#include <string>
#include <string_view>

namespace bt {

// A byte that starts no character of the code page becomes U+FFFD, so any
// bytes of a receive file give valid UTF-8.
std::string utf8_from_sjis(std::string_view text);

}  // namespace bt
