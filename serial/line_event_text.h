// What the user is told about a line event of a reception (break, framing
// error, ...). The reception keeps only the latest one, out of the way.
#pragma once

#include <optional>
#include <string_view>

namespace bt {

// The text for a CommEvent code; nullopt for the codes the reception acts on
// (receive, CTS, DSR, device lost) and for 0, which means no event yet. The
// text lives in static storage.
std::optional<std::string_view> line_event_text(int code);

}  // namespace bt
