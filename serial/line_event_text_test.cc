#include "serial/line_event_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "serial/serial_port.h"

namespace bt {
namespace {

TEST(LineEventText, TheEdgesOfTheTableAndTheCodesWithoutText) {
  constexpr std::string_view kUnknown = "未定義のｴﾗｰまたはｲﾍﾞﾝﾄが発生しました。";
  const struct {
    int code;
    std::optional<std::string_view> text;
  } cases[] = {
      // What the reception acts on, and "no event yet", is never shown.
      {0, std::nullopt},
      {comEvReceive, std::nullopt},
      {comEvCTS, std::nullopt},
      {comEvDSR, std::nullopt},
      {comEvDeviceLost, std::nullopt},
      // The first and the last of the component's events, and the gap
      // between them.
      {comEventBreak, "ﾌﾞﾚｰｸ信号を検出しました。"},
      {1011, "DCB 取得時にｴﾗｰが発生しました。"},
      {1005, kUnknown},
      // Just outside them, and codes no component sends.
      {1000, kUnknown},
      {1012, kUnknown},
      {1, kUnknown},
      {5, kUnknown},
      {-1, kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(line_event_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace bt
