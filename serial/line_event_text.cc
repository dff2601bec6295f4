/*
 * Turns an event code into fixed text with a single switch, which the reception uses for its line
 * note and its error report.
 */
#include "serial/line_event_text.h"

#include "serial/serial_port.h"

namespace bt {

std::optional<std::string_view> line_event_text(int code) {
  switch (code) {
    case 0:
    case comEvReceive:
    case comEvCTS:
    case comEvDSR:
    case comEvDeviceLost:
      return std::nullopt;
    case 1001:
      return "ﾌﾞﾚｰｸ信号を検出しました。";
    case 1002:
      return "CTS ﾀｲﾑｱｳﾄを検出しました。";
    case 1003:
      return "DSR ﾀｲﾑｱｳﾄを検出しました。";
    case 1004:
      return "ﾌﾚｰﾐﾝｸﾞ ｴﾗｰが発生しました。";
    case 1006:
      return "ｵｰﾊﾞｰﾗﾝ ｴﾗｰが発生しました。";
    case 1007:
      return "CD ﾀｲﾑｱｳﾄを検出しました。";
    case 1008:
      return "受信ﾊﾞｯﾌｧがｵｰﾊﾞｰﾌﾛｰしました。";
    case 1009:
      return "ﾊﾟﾘﾃｨ ｴﾗｰが発生しました。";
    case 1010:
      return "送信ﾊﾞｯﾌｧ ﾌﾙ ｴﾗｰが発生しました。";
    case 1011:
      return "DCB 取得時にｴﾗｰが発生しました。";
    // Also takes 1005, the gap in the cases above, so an unlisted code still yields text, not
    // nullopt.
    default:
      return "未定義のｴﾗｰまたはｲﾍﾞﾝﾄが発生しました。";
  }
}

}  // namespace bt
