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
// or "timeout ..." when the reception did not end in TIMEOUT_MS. Line events
// without an action are printed as "line TEXT" when they come.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/frm_main.h"
#include "platform/qt_serial_port.h"
#include "platform/qt_settings_store.h"
#include "serial/reception.h"
#include "tests/fakes/fake_main_display.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bt-guest-reception APP_DIR TIMEOUT_MS\n");
    return 2;
  }
  const std::string app_dir = argv[1];
  const int timeout_ms = std::atoi(argv[2]);

  std::unique_ptr<bt::SettingsStore> store = bt::make_user_settings_store();
  bt::QtSerialPort port(*store);
  bt::testing::FakeMainDisplay display;
  display.on_yield = [] { QCoreApplication::processEvents(); };
  std::unique_ptr<bt::FileSystem> fs = bt::make_posix_file_system();
  std::unique_ptr<bt::Clock> clock = bt::make_system_clock();
  bt::FrmMain form(display, *fs, *clock);
  if (!bt::form_load_paths(form, app_dir, '/')) {
    std::fprintf(stderr, "bt-guest-reception: no paths under %s\n", app_dir.c_str());
    return 1;
  }
  bt::Reception reception(form, port, *store);

  std::string last_line_event;
  auto report = [&](const char* how) {
    std::printf("%s received=%lld port=%s open=%d process=%s messages=%zu\n", how,
                static_cast<long long>(form.received_bytes), display.port_state_panel.c_str(),
                port.PortOpen() ? 1 : 0, display.process_caption.c_str(), display.messages.size());
    for (const std::string& m : display.messages) std::printf("message %s\n", m.c_str());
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
  report(timed_out ? "timeout" : "ended");
  return timed_out ? 1 : 0;
}
