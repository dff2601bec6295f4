// bt-guest-reception: one reception through the program's own serial adapter
// and reception, without the window, for the test on real serial drivers in
// a Linux guest (scripts/guest_test).
//
//   bt-guest-reception APP_DIR TIMEOUT_MS
//
// Reads the settings ($XDG_CONFIG_HOME/Vantorel.conf, where COM1 names the
// device), starts a reception into APP_DIR/tmp, prints "waiting" once the
// port is open, and at the end one line:
//   ended received=N port=OPEN|CLOSE open=0|1 process=TEXT messages=N
// or "timeout ..." when the reception did not end in TIMEOUT_MS, then the
// messages shown and why the device was lost, if it was, each as
// "message TEXT". Before that, as they come: "event CODE" for every event,
// "input N" for every read, "line TEXT" for line events shown, and
// "lamps TEXT" whenever the line lamps (status panel 4) change.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/frm_main.h"
#include "posix/posix_file_system.h"
#include "posix/system_clock.h"
#include "qt/qt_settings_store.h"
#include "qt/tty_serial_port.h"
#include "serial/port_settings.h"
#include "serial/reception.h"
#include "serial/serial_port.h"
#include "tests/fakes/fake_main_display.h"

namespace {

// The adapter, with every event and every Input() printed as it happens,
// so that a failed case shows what the reception saw.
class TracedPort : public bt::SerialPort {
 public:
  explicit TracedPort(bt::SerialPort& port) : port_(port) {}
  bt::CommResult set_CommPort(std::int16_t n) override { return port_.set_CommPort(n); }
  std::int16_t CommPort() const override { return port_.CommPort(); }
  std::string CommPortDevice() const override { return port_.CommPortDevice(); }
  bt::CommResult set_Settings(const std::string& s) override { return port_.set_Settings(s); }
  bt::CommResult set_Handshaking(int v) override { return port_.set_Handshaking(v); }
  bt::CommResult set_RThreshold(int b) override { return port_.set_RThreshold(b); }
  bool PortOpen() const override { return port_.PortOpen(); }
  bt::CommResult set_PortOpen(bool open) override { return port_.set_PortOpen(open); }
  void set_InBufferCount(int count) override { port_.set_InBufferCount(count); }
  std::string Input() override {
    std::string bytes = port_.Input();
    std::printf("input %zu\n", bytes.size());
    return bytes;
  }
  int CommEvent() const override { return port_.CommEvent(); }
  int CommEventCount() const override { return port_.CommEventCount(); }
  bt::CommResult request_quiet_event(int quiet_ms, int limit_ms) override {
    return port_.request_quiet_event(quiet_ms, limit_ms);
  }
  bt::ModemLines lines() const override { return port_.lines(); }
  std::string LostReason() const override { return port_.LostReason(); }
  std::vector<bt::PortOpener> OtherOpeners() const override { return port_.OtherOpeners(); }
  void set_OnComm(std::function<void()> handler) override {
    port_.set_OnComm([this, handler = std::move(handler)] {
      std::printf("event %d\n", port_.CommEvent());
      handler();
    });
  }

 private:
  bt::SerialPort& port_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bt-guest-reception APP_DIR TIMEOUT_MS\n");
    return 2;
  }
  const std::string app_dir = argv[1];
  const int timeout_ms = std::atoi(argv[2]);

  std::unique_ptr<bt::SettingsStore> store = bt::make_user_settings_store();
  bt::TtySerialPort port(bt::devices_named_in(*store));
  bt::test::FakeMainDisplay display;
  display.on_yield = [] { QCoreApplication::processEvents(); };
  std::unique_ptr<bt::FileSystem> fs = bt::make_posix_file_system();
  std::unique_ptr<bt::Clock> clock = bt::make_system_clock();
  bt::FrmMain form(display, *fs, *clock);
  if (!bt::form_load_paths(form, app_dir, '/')) {
    std::fprintf(stderr, "bt-guest-reception: no paths under %s\n", app_dir.c_str());
    return 1;
  }
  TracedPort traced(port);
  bt::Reception reception(form, display, traced, *store);

  std::string last_line_event;
  std::string last_lamps;
  auto print_lamps = [&] {
    if (display.line_panel == last_lamps) return;
    last_lamps = display.line_panel;
    std::printf("lamps %s\n", last_lamps.c_str());
    std::fflush(stdout);
  };
  auto report = [&](const char* how) {
    std::printf("%s received=%lld port=%s open=%d process=%s messages=%zu\n", how,
                static_cast<long long>(reception.received_bytes()),
                display.port_state_panel.c_str(), port.PortOpen() ? 1 : 0,
                display.process_caption.c_str(), display.messages.size());
    for (const std::string& m : display.messages) std::printf("message %s\n", m.c_str());
    if (!port.LostReason().empty()) std::printf("message %s\n", port.LostReason().c_str());
    std::fflush(stdout);
  };

  reception.cmd_mpf_Click(0);
  if (!reception.receiving()) {
    report("failed");
    return 1;
  }
  std::printf("waiting\n");
  std::fflush(stdout);

  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    print_lamps();
    if (display.line_event != last_line_event) {
      last_line_event = display.line_event;
      std::printf("line %s\n", last_line_event.c_str());
      std::fflush(stdout);
    }
    if (!reception.receiving()) app.quit();
  });
  look.start(5);
  bool timed_out = false;
  QTimer::singleShot(timeout_ms, [&] {
    timed_out = true;
    app.quit();
  });
  app.exec();
  print_lamps();
  report(timed_out ? "timeout" : "ended");
  return timed_out ? 1 : 0;
}
