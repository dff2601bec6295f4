// brenvik-tolvane: receives a handheld's library data over a serial line and
// turns the web-page packages inside into .mpf files.
//
// Diagnostic options (the program itself takes no configuration from the
// command line):
//   --screenshot DIR   save both windows as PNG files into DIR and exit
//   --quit-after-show  print the milliseconds until the window was shown, exit
#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTranslator>
#include <chrono>

#include "core/clock.h"
#include "core/file_system.h"
#include "platform/qt_serial_port.h"
#include "platform/qt_settings_store.h"
#include "ui/app_setup.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/screenshots.h"
#include "ui/startup_probe.h"

int main(int argc, char** argv) {
  const auto started = std::chrono::system_clock::now();

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("brenvik-tolvane"));
  QApplication::setApplicationVersion(QStringLiteral(BT_VERSION));
  QApplication::setWindowIcon(bt::app_icon());
  bt::use_japanese_font();
  QTranslator qt_japanese;
  bt::install_qt_japanese(qt_japanese);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("ザウルスのライブラリデータを受信してMPFファイルを取り出します。"));
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("両方のウィンドウをPNG画像として<フォルダ>に保存して終了します。"),
      QStringLiteral("フォルダ"));
  QCommandLineOption quit_after_show(
      QStringLiteral("quit-after-show"),
      QStringLiteral("ウィンドウが表示されるまでの時間(ミリ秒)を出力して終了します。"));
  parser.addOption(screenshot);
  parser.addOption(quit_after_show);
  parser.process(app);

  std::unique_ptr<bt::FileSystem> fs = bt::make_posix_file_system();
  std::unique_ptr<bt::Clock> clock = bt::make_system_clock();
  std::unique_ptr<bt::SettingsStore> store = bt::make_user_settings_store();
  // The port reads the store for the device names (COM1=/dev/ttyUSB0).
  auto port = std::make_unique<bt::QtSerialPort>(*store);

  // The window is frm_main: it owns the form's state and the reception.
  bt::MainWindow window(*fs, *clock, *port, *store);
  if (parser.isSet(screenshot) || parser.isSet(quit_after_show)) {
    // Nobody is there to close a message box; the texts go to stderr.
    window.set_message_presenter([](const QString& text) { QTextStream(stderr) << text << "\n"; });
  }
  window.Form_Load(bt::program_dir());

  if (parser.isSet(screenshot))
    return bt::take_screenshots(window, *store, parser.value(screenshot));
  if (parser.isSet(quit_after_show)) new bt::StartupProbe(window, bt::startup_origin(started));
  window.show();
  return QApplication::exec();
}
