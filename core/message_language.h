// The language of the programs' console texts (--help), and the width of
// such text on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_paths.h"

namespace bt {

// True when the user reads messages in Japanese: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty begins with "ja", as the C
// library picks the language of its own messages.
bool japanese_messages(EnvLookup getenv);

// The columns a terminal gives the UTF-8 text: two for an East Asian wide or
// full-width character (kanji, kana, full-width forms), one for the rest,
// half-width katakana included. A byte that begins no valid character counts
// one.
std::size_t display_width(std::string_view utf8);

// An option list of a --help text: each row's names indented by two, its
// description starting in one column for all rows (by display width), two
// columns after the widest names.
using HelpRows = std::vector<std::pair<std::string, std::string>>;
std::string help_rows(const HelpRows& rows);

}  // namespace bt
