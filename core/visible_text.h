// Text from outside the program (a process's name, a hand-edited setting)
// as a message shows it: a character that would act instead of showing,
// such as an escape sequence or a mark that turns the direction of the text
// around it, would make the message say something other than it does.
#pragma once

#include <string>
#include <string_view>

namespace bt {

// `text` (UTF-8) with every character that does not show as itself written
// out: control characters as \x1b (C0, DEL) or \u0085 (C1), the invisible
// format characters (the direction marks and overrides such as \u202e, zero
// widths, line and paragraph separators, the byte order mark) as \u202e or
// \U000e0001, and each byte of invalid UTF-8 as \xff. A backslash is doubled,
// so that a name that holds "\x1b" as four characters reads apart from one
// that holds the escape itself.
std::string visible_text(std::string_view text);

}  // namespace bt
