// The title of a data record, for the index of a scan: the field of the "D"
// record that the title record calls タイトル.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/yield_pacer.h"

namespace bt {

// "タイトル" in Shift_JIS, the title record's name of the field.
inline constexpr std::string_view kTitleFieldName = "\x83\x5E\x83\x43\x83\x67\x83\x8B";

// A title is a line of a list, not a payload: a field that runs longer (a
// title column that points into the data) is cut here, at a character.
inline constexpr std::size_t kMaxTitleBytes = 512;

// The inner text of field `column` (1-based) of the "D" record `line`, as
// UTF-8, with tabs, line feeds and other control characters as spaces, and
// cut after kMaxTitleBytes bytes of the record with "…". Empty when `column`
// is 0 or the line has fewer fields. The comma search is reported to `pacer`.
std::string record_title(std::string_view line, std::int64_t column, YieldPacer& pacer);

}  // namespace bt
