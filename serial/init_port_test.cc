#include "serial/init_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "serial/port_settings.h"
#include "tests/support/logic_rig.h"

namespace bt {
namespace {

using Calls = std::vector<std::string>;
using enum PortRequest;

struct Rig : test::LogicRig {
  bool request(PortRequest r) { return init_port(form, display, port, store, r); }
};

TEST(InitPort, RequestSequencesShowTheirResults) {
  const struct {
    const char* name;
    std::function<void(Rig&)> setup;
    std::vector<PortRequest> requests;
    std::vector<bool> results;
    Calls display;
    bool open_at_end;
  } cases[] = {
      {"start-up check with COM1 present",
       [](Rig&) {},
       {kOpen, kClose},
       {true, true},
       {"panel1:COM1：115200", "panel2:OPEN", "panel4:CTS ● DSR ●", "panel2:CLOSE", "panel4:"},
       false},
      {"a missing port is reported by both requests of the start-up check",
       [](Rig& r) { r.store.set("PORT", "4"); },
       {kOpen, kClose},
       {false, false},
       {"panel1:COM5：115200",
        "message:COM5は存在しません\nUSBシリアルアダプターを差し込むか、「設定」->「通信設定」"
        "で装置を選んでください。",
        "panel1:COM5：115200",
        "message:COM5は存在しません\nUSBシリアルアダプターを差し込むか、「設定」->「通信設定」"
        "で装置を選んでください。"},
       false},
      {"a missing port names the device looked for on the next line",
       [](Rig& r) {
         r.port.present.erase(1);
         r.port.not_found_description = "/dev/ttyS0 の装置がありません (No such device or address)";
       },
       {kOpen},
       {false},
       {"panel1:COM1：115200",
        "message:COM1は存在しません\nUSBシリアルアダプターを差し込むか、「設定」->「通信設定」"
        "で装置を選んでください。\n/dev/ttyS0 の装置がありません (No such device or address)"},
       false},
      {"a port held by another program",
       [](Rig& r) { r.port.busy = {1}; },
       {kOpen},
       {false},
       {"panel1:COM1：115200", "message:COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です"},
       false},
      {"a port whose holder is known names it below the message",
       [](Rig& r) {
         r.port.busy = {1};
         r.port.busy_description = "minicom (PID 4242) が /dev/ttyUSB0 を開いています";
       },
       {kOpen},
       {false},
       {"panel1:COM1：115200",
        "message:COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です\n"
        "minicom (PID 4242) が /dev/ttyUSB0 を開いています"},
       false},
      {"a speed outside the list: the component's own words, before panel 1",
       [](Rig& r) { r.store.set("SPEED", "7"); },
       {kOpen},
       {false},
       {"message:通信設定の値が無効です"},
       false},
      {"a threshold the component refuses",
       [](Rig& r) { r.port.fail_rthreshold = true; },
       {kOpen},
       {false},
       {"message:受信しきい値を設定できません"},
       false},
      {"an impossible port number fails where it is set",
       [](Rig& r) { r.store.set("PORT", "-1"); },
       {kOpen},
       {false},
       {"message:ポート番号が無効です"},
       false},
      {"any other open error shows the platform's description alone",
       [](Rig& r) { r.port.open_errors[1] = CommResult::failure(87, "デバイスが応答しません"); },
       {kOpen},
       {false},
       {"panel1:COM1：115200", "message:デバイスが応答しません"},
       false},
      {"an error without a description still says something",
       [](Rig& r) { r.port.open_errors[1] = CommResult::failure(87, ""); },
       {kOpen},
       {false},
       {"panel1:COM1：115200", "message:ｼﾘｱﾙﾎﾟｰﾄのエラーが発生しました(87)"},
       false},
      {"a port that refuses to close",
       [](Rig& r) { r.port.close_failure = CommResult::failure(995, "ポートを閉じられません"); },
       {kOpen, kClose},
       {true, false},
       {"panel1:COM1：115200", "panel2:OPEN", "panel4:CTS ● DSR ●",
        "message:ポートを閉じられません"},
       true},
      {"a close request on a closed port runs the open sequence",
       [](Rig&) {},
       {kClose},
       {true},
       {"panel1:COM1：115200", "panel2:OPEN", "panel4:CTS ● DSR ●"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    std::vector<bool> results;
    for (const auto& r : c.requests) results.push_back(rig.request(r));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(rig.display.calls, c.display);
    EXPECT_EQ(rig.port.PortOpen(), c.open_at_end);
  }
}

// The check at start-up and after the dialog tells each failure once, and
// leaves the port closed.
TEST(PortCheck, ShowsThePortAndTellsEachFailureOnce) {
  const struct {
    const char* name;
    std::function<void(Rig&)> setup;
    Calls display;
  } cases[] = {
      {"a port that opens",
       [](Rig&) {},
       {"panel1:COM1：115200", "panel2:OPEN", "panel4:CTS ● DSR ●", "panel2:CLOSE", "panel4:"}},
      {"a missing port",
       [](Rig& r) { r.store.set("PORT", "4"); },
       {"panel1:COM5：115200",
        "message:COM5は存在しません\nUSBシリアルアダプターを差し込むか、「設定」->「通信設定」"
        "で装置を選んでください。"}},
      {"a port held by another program",
       [](Rig& r) { r.port.busy = {1}; },
       {"panel1:COM1：115200", "message:COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です"}},
      {"settings the component refuses",
       [](Rig& r) { r.store.set("SPEED", "7"); },
       {"message:通信設定の値が無効です"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    port_check(rig.form, rig.display, rig.port, rig.store);
    EXPECT_EQ(rig.display.calls, c.display);
    EXPECT_FALSE(rig.port.PortOpen());
  }
}

// After the settings dialog, with COM5 absent since the last check: a
// cancel that left the store as that check read it tells nothing again; a
// cancel after the store changed, and every OK, check the port once more.
TEST(InitPort, PortCheckAfterSettingsSkipsOnlyAnUnchangedCancel) {
  const std::string missing =
      "message:COM5は存在しません\nUSBシリアルアダプターを差し込むか、「設定」->「通信設定」"
      "で装置を選んでください。";
  const struct {
    const char* name;
    SettingsEnd end;
    std::function<void(Rig&)> meanwhile;  // what happened to the store after the last check
    Calls display;
  } cases[] = {
      {"cancelled, nothing changed", SettingsEnd::kCancelled, [](Rig&) {}, {}},
      {"cancelled, an absent key written back with its default",
       SettingsEnd::kCancelled,
       [](Rig& r) { r.store.set("CS", "1"); },
       {}},
      {"cancelled after another port was stored",
       SettingsEnd::kCancelled,
       [](Rig& r) { r.store.set("PORT", "5"); },
       {"panel1:COM6：115200",
        "message:COM6は存在しません\nUSBシリアルアダプターを差し込むか、"
        "「設定」->「通信設定」で装置を選んでください。"}},
      {"OK, nothing changed",
       SettingsEnd::kAccepted,
       [](Rig&) {},
       {"panel1:COM5：115200", missing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.store.set("PORT", "4");
    port_check(rig.form, rig.display, rig.port, rig.store);
    ASSERT_EQ(rig.display.calls, (Calls{"panel1:COM5：115200", missing}));
    const SerialSettings checked = read_serial_settings(rig.store);
    rig.display.calls.clear();
    c.meanwhile(rig);
    port_check_after_settings(rig.form, rig.display, rig.port, rig.store, checked, c.end);
    EXPECT_EQ(rig.display.calls, c.display);
    EXPECT_FALSE(rig.port.PortOpen());
  }
}

TEST(InitPort, AppliesTheSettingsInOrderThenOpens) {
  Rig rig;
  rig.store.set("PORT", "2");
  rig.store.set("SPEED", "4");
  rig.store.set("PARITY", "1");
  rig.store.set("CS", "0");
  rig.port.device_of = [](std::int16_t n) { return "/dev/ttyUSB" + std::to_string(n - 1); };
  ASSERT_TRUE(rig.request(kOpen));
  ASSERT_TRUE(rig.request(kClose));
  EXPECT_EQ(rig.port.calls, (Calls{"CommPort=3", "Settings=9600,e,8,1", "Handshaking=3",
                                   "RThreshold=512", "open", "InBufferCount=0", "close"}));
  EXPECT_EQ(rig.display.port_panel, "COM3：9600");
  // The panel names the device of the number just set, for the window's tooltip.
  EXPECT_EQ(rig.display.port_device, "/dev/ttyUSB2");
}

TEST(InitPort, CloseDiscardsTheBytesStillWaiting) {
  Rig rig;
  ASSERT_TRUE(rig.request(kOpen));
  rig.port.receive("abc");  // below the threshold: no event, the bytes wait
  ASSERT_TRUE(rig.request(kClose));
  EXPECT_EQ(rig.port.waiting, "");
  EXPECT_FALSE(rig.port.PortOpen());
}

TEST(InitPort, AnOpenRequestOnAnOpenPortReopensWithFreshSettings) {
  Rig rig;
  ASSERT_TRUE(rig.request(kOpen));
  rig.port.calls.clear();
  rig.store.set("SPEED", "2");
  ASSERT_TRUE(rig.request(kOpen));
  EXPECT_EQ(rig.port.calls, (Calls{"close", "CommPort=1", "Settings=38400,n,8,1", "Handshaking=1",
                                   "RThreshold=512", "open"}));
  EXPECT_EQ(rig.display.port_panel, "COM1：38400");
  EXPECT_TRUE(rig.port.PortOpen());
}

TEST(InitPort, AFailedReopenLeavesThePortClosedAndSaysSo) {
  Rig rig;
  ASSERT_TRUE(rig.request(kOpen));
  rig.display.calls.clear();
  rig.store.set("PORT", "4");  // COM5, absent
  EXPECT_FALSE(rig.request(kOpen));
  EXPECT_FALSE(rig.port.PortOpen());
  EXPECT_EQ(rig.display.calls,
            (Calls{"panel1:COM5：115200",
                   "message:COM5は存在しません\nUSBシリアルアダプターを差し込むか、"
                   "「設定」->「通信設定」で装置を選んでください。",
                   "panel2:CLOSE", "panel4:"}));
}

// The holder of a busy port may be found only after the open has failed: the
// lines that name it join its message while the box is up, and only then,
// and only the message of a busy port.
TEST(InitPort, AHolderFoundWhileTheBusyMessageIsUpJoinsIt) {
  const std::string holder = "minicom (PID 4242) が /dev/ttyUSB0 を開いています";
  const struct {
    const char* name;
    std::function<void(Rig&)> setup;
    bool told;  // the lines had somewhere to go while the box was up
    std::vector<std::string> messages;
  } cases[] = {
      {"a busy port",
       [](Rig& r) {
         r.port.busy = {1};
         r.port.busy_description = "/dev/ttyUSB0 は他のプログラムが使用中です";
       },
       true,
       {"COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です\n/dev/ttyUSB0 は他のプログラムが使用中です\n" +
        holder}},
      {"a missing port",
       [](Rig& r) { r.port.present.erase(1); },
       false,
       {"COM1は存在しません\nUSBシリアルアダプターを差し込むか、「設定」->「通信設定」"
        "で装置を選んでください。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    bool told = false;
    rig.display.on_message = [&] { told = rig.port.holder_found(holder); };
    EXPECT_FALSE(rig.request(kOpen));
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(rig.display.messages, c.messages);
    EXPECT_FALSE(rig.port.holder_found(holder)) << "told after the box was closed";
  }
}

}  // namespace
}  // namespace bt
