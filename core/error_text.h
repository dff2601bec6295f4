// The system's error numbers in the user's words. The interface is Japanese
// in every locale, and the C library's own texts follow LC_MESSAGES (English
// under LANG=C, and the same in a Japanese locale when libc's translations
// are not installed), so the messages take these instead.
#pragma once

#include <string>

namespace bt {

// A short Japanese text for the errno value `error`, such as
// "ファイルまたはフォルダがありません" for ENOENT. An error without a text of its
// own is named by its symbol ("システムのエラー EHOSTUNREACH"), never by an
// English phrase.
std::string error_text(int error);

// The same in full-width brackets, to follow a message: "（…）".
std::string error_in_brackets(int error);

}  // namespace bt
