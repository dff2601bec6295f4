#include "posix/driver_modem_lines.h"

namespace bt {
namespace {

struct Row {
  std::string_view driver;
  DriverModemLines lines;
};

// The UART drivers all end in the 8250 core, which waits and counts.
constexpr Row kDrivers[] = {
    {"serial8250", {EndSignal::kCtsAndDsr, true}},   // the platform's own ports
    {"serial", {EndSignal::kCtsAndDsr, true}},       // 8250 ports found by PNP or on PCI
    {"of_serial", {EndSignal::kCtsAndDsr, true}},    // 8250 ports named by a device tree
    {"dw-apb-uart", {EndSignal::kCtsAndDsr, true}},  // 8250 ports of many SoCs
    {"exar_serial", {EndSignal::kCtsAndDsr, true}},  // 8250 ports on Exar cards
    {"ftdi_sio", {EndSignal::kCtsAndDsr, true}},     // status in every bulk-in packet
    {"pl2303", {EndSignal::kCtsAndDsr, false}},      // counts, but offers no TIOCGICOUNT
    {"ch341-uart", {EndSignal::kCtsAndDsr, false}},  // the same
    {"cp210x", {EndSignal::kLookingOnly, false}},    // no TIOCMIWAIT; each look a transfer
    {"cdc_acm", {EndSignal::kDsrOnly, true}},        // SERIAL_STATE has no CTS
};

std::string end_signal_text(EndSignal signal) {
  switch (signal) {
    case EndSignal::kCtsAndDsr:
      return "終了の検出：CTSとDSRの変化";
    case EndSignal::kDsrOnly:
      return "終了の検出：DSRの変化だけ(CTSなし)";
    case EndSignal::kLookingOnly:
      return "終了の検出：線の状態を見て判断";
    case EndSignal::kNone:
      return "終了の検出：できません(CTSもDSRもなし)";
    case EndSignal::kUnknown:
      break;
  }
  return "終了の検出：このﾄﾞﾗｲﾊﾞでは未確認";
}

std::string driver_modem_lines_detail(const DriverModemLines& lines) {
  switch (lines.signal) {
    case EndSignal::kCtsAndDsr:
      return lines.counts_edges
                 ? "ﾄﾞﾗｲﾊﾞがCTSとDSRの変化を知らせ、回数も数えるので、短いﾊﾟﾙｽも分かります。"
                 : "ﾄﾞﾗｲﾊﾞがCTSとDSRの変化を知らせます。変化の回数は数えません。";
    case EndSignal::kDsrOnly:
      return "この種類の機器(CDC-ACM)にはCTSがありません。ザウルスがDSRを変えたときだけ"
             "終わりが分かります。";
    case EndSignal::kLookingOnly:
      return "ﾄﾞﾗｲﾊﾞが線の変化を知らせないので、線の状態を繰り返し見て判断します。ごく短い"
             "ﾊﾟﾙｽは見落とすことがあります。";
    case EndSignal::kNone:
      return "疑似端末にはCTSもDSRもないので、終わりは自動では分かりません。送信が終わったら"
             "「受信を終了して変換」を押してください。";
    case EndSignal::kUnknown:
      break;
  }
  return "このﾄﾞﾗｲﾊﾞがCTSとDSRの変化をどう知らせるかは確かめていません。";
}

}  // namespace

DriverModemLines driver_modem_lines(std::string_view driver, bool pseudo_terminal) {
  if (pseudo_terminal) return {EndSignal::kNone, false};
  for (const Row& row : kDrivers)
    if (row.driver == driver) return row.lines;
  if (driver.rfind("8250", 0) == 0) return {EndSignal::kCtsAndDsr, true};
  return {};
}

std::string driver_summary(const TtyDriver& driver) {
  if (driver.name.empty() && !driver.pseudo_terminal) return {};
  const std::string name = driver.pseudo_terminal ? "疑似端末(pty)" : driver.name;
  return "ﾄﾞﾗｲﾊﾞ：" + name + "\n" +
         end_signal_text(driver_modem_lines(driver.name, driver.pseudo_terminal).signal);
}

std::string driver_detail(const TtyDriver& driver) {
  if (driver.name.empty() && !driver.pseudo_terminal) return {};
  return driver_modem_lines_detail(driver_modem_lines(driver.name, driver.pseudo_terminal));
}

}  // namespace bt
