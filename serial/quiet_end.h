// The end by quiet, which the user turns on per COM number for a cable that
// carries neither CTS nor DSR: a reception that has received data and then
// hears nothing for the chosen number of seconds ends as at a line change.
// Off unless set. Stored per COM number beside its device
// (serial/port_settings.h).
#pragma once

#include <string>
#include <string_view>

namespace bt {

inline constexpr int kQuietEndMaxSeconds = 3600;
// What the dialog offers when the user turns it on: well beyond the pauses
// inside a transfer (the handheld reading its storage, an adapter's latency
// timer: milliseconds to a second), since ending in one would cut the
// transfer short and lose its rest.
inline constexpr int kQuietEndDefaultSeconds = 10;

// The stored text as seconds: a whole number from 1 to kQuietEndMaxSeconds
// in ASCII digits and nothing else, as the dialog writes it; 0 (off) for
// anything else, an absent key's "" among them. Unlike the list indices,
// nothing is read from the front of a text: "1e9", "1,5", "1.0", " 10" and
// "1 # note" would each cut a transfer short at its first pause of a second.
int quiet_end_seconds(std::string_view stored);

// The end by quiet of one COM number, as a reception reads it.
struct QuietEnd {
  int seconds = 0;  // 0: off
  // For the user, when the stored text is not one the dialog writes (it is
  // then off): which key holds what, and how to put it right. Empty for a
  // number of seconds, for "0" (the dialog's off) and for an absent key.
  std::string problem;
};
// What `stored`, the text of the setting named `key`, turns on.
QuietEnd quiet_end_from_setting(std::string_view key, std::string_view stored);

}  // namespace bt
