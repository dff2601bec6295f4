// brenvik-tolvane: receives a handheld's library data over a serial line and
// turns the web-page packages inside into .mpf files. The options are
// diagnostic only (ui/program_options.h).
#include <QApplication>
#include <QTextStream>
#include <QTranslator>
#include <chrono>
#include <cstdio>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/file_system.h"
#include "posix/posix_file_system.h"
#include "posix/posix_io.h"
#include "posix/system_clock.h"
#include "posix/user_folders.h"
#include "qt/qt_settings_store.h"
#include "qt/tty_serial_port.h"
#include "serial/port_settings.h"
#include "ui/app_setup.h"
#include "ui/diagnostics/message_probe.h"
#include "ui/diagnostics/scan_probe.h"
#include "ui/diagnostics/screenshots.h"
#include "ui/diagnostics/startup_probe.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/program_options.h"

namespace {

void name_the_application() {
  QCoreApplication::setApplicationName(QStringLiteral("brenvik-tolvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(BT_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::system_clock::now();
  bt::ignore_file_size_signal();

  if (bt::asks_for_text_only(argc, argv)) {
    QCoreApplication text_only(argc, argv);
    name_the_application();
    return bt::answer_text_only(bt::parse_program_options(QCoreApplication::arguments()));
  }

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  if (auto why = bt::missing_display(argc, argv, bt::process_env)) {
    // A wrong command line is told as such here as well.
    const bt::ProgramOptions options =
        bt::parse_program_options(bt::arguments_without_platform(argc, argv));
    if (options.answers_instead()) return bt::answer_text_only(options);
    std::fprintf(stderr, "%s\n", why->c_str());
    return 1;
  }
#endif
  QApplication app(argc, argv);
  name_the_application();
  QApplication::setWindowIcon(bt::app_icon());
  // The desktop's font as the program draws with it, from start to end.
  bt::ProgramFontKeeper program_font;
  QTranslator qt_japanese;
  bt::install_qt_japanese(qt_japanese);
  const bt::ProgramOptions options = bt::parse_program_options(QCoreApplication::arguments());
  if (options.answers_instead()) return bt::answer_text_only(options);

  std::unique_ptr<bt::FileSystem> fs = bt::make_posix_file_system();
  std::unique_ptr<bt::Clock> clock = bt::make_system_clock();
  std::unique_ptr<bt::QtSettingsStore> store = bt::make_user_settings_store();
  // The port asks the store for the device names (COM1=/dev/ttyUSB0).
  auto port = std::make_unique<bt::TtySerialPort>(bt::devices_named_in(*store));

  // The window is frm_main: it owns the form's state and the reception.
  bt::MainWindow window(*fs, *clock, *port, *store);
  // Listing the serial devices opens the built-in UARTs, the port's own
  // among them: not another program's opens.
  bt::DeviceSource devices = bt::system_devices();
  devices.list = [list = devices.list, &serial = *port] {
    std::vector<bt::SerialDevice> found;
    serial.own_opens([&] { found = list(); });
    return found;
  };
  window.set_device_source(std::move(devices));
  if (options.screenshot_dir || options.quit_after_show || options.report_scan_times) {
    // Nobody is there to close a message box; the texts go to stderr.
    window.set_message_presenter([](const QString& text) { QTextStream(stderr) << text << "\n"; });
  }
  // A settings file that cannot be used (a pipe, a device, too large) is told
  // once; the defaults hold meanwhile.
  store->set_problem_sink([&window](const std::string& text) { window.show_message(text); });
  // Before Form_Load: the start-up port check may show a message.
  if (options.report_messages) new bt::MessageProbe(window, stdout);
  window.Form_Load(bt::program_dir());

  if (options.screenshot_dir) return bt::take_screenshots(window, *store, *options.screenshot_dir);
  if (options.quit_after_show) new bt::StartupProbe(window, bt::startup_origin(started));
  if (options.report_scan_times) new bt::ScanProbe(window, stdout);
  window.show();
  return QApplication::exec();
}
