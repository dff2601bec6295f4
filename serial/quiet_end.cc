#include "serial/quiet_end.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/visible_text.h"

namespace bt {
namespace {

// The longest stored text a message quotes whole; a longer one is cut, at a
// character's start, and marked so.
constexpr std::size_t kQuotedBytes = 40;

std::string quoted(std::string_view stored) {
  if (stored.size() <= kQuotedBytes) return visible_text(stored);
  std::size_t cut = kQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(stored[cut]) & 0xC0) == 0x80) --cut;
  return visible_text(stored.substr(0, cut)) + "…";
}

// The digits as a number, no larger than kQuietEndMaxSeconds + 1; nullopt
// unless the text is one or more ASCII digits.
std::optional<int> whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min(n * 10 + (c - '0'), kQuietEndMaxSeconds + 1);
  }
  return n;
}

}  // namespace

int quiet_end_seconds(std::string_view stored) {
  const std::optional<int> n = whole_number(stored);
  return n && *n <= kQuietEndMaxSeconds ? *n : 0;
}

QuietEnd quiet_end_from_setting(std::string_view key, std::string_view stored) {
  QuietEnd quiet{quiet_end_seconds(stored), {}};
  if (quiet.seconds == 0 && !stored.empty() && whole_number(stored) != 0) {
    quiet.problem = "設定" + std::string(key) + "の「" + quoted(stored) +
                    "」は無通信で終了の秒数(1～" + std::to_string(kQuietEndMaxSeconds) +
                    "の整数)ではないため、無通信では終了しません。\n"
                    "設定ファイルで秒数か0(使わない)に直すか、「設定」->「通信設定」で"
                    "このCOM番号の「無通信で終了」を選んで、秒数を保存してください。";
  }
  return quiet;
}

}  // namespace bt
