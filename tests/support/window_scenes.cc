// bt-window-scenes: the main window in two moments of a reception that the
// README shows and no start of the program reaches by itself, saved as PNG
// files. The window is the real one; the serial line is the scripted port of
// the tests, so the lines stand as a real cable would hold them.
//
//   bt-window-scenes DIR
//
// main-window-waiting.png: waiting for the handheld, DSR up, CTS down (a
// cable that carries DSR). main-window-three-wire.png: the sample received
// over a three-wire cable on a USB adapter (both lines down), the quiet time
// over, the hint in the process label's place.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QTextStream>
#include <QTranslator>
#include <string>

#include "serial/port_settings.h"
#include "serial/reception.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/memory_file_system.h"
#include "tests/fakes/memory_settings_store.h"
#include "tests/sample/sample_receive_file.h"
#include "ui/app_setup.h"
#include "ui/main_window.h"

namespace {

bool save(bt::MainWindow& window, const QString& path) {
  QCoreApplication::processEvents();
  if (!window.grab().save(path, "PNG")) {
    QTextStream(stderr) << "画像を保存できませんでした: " << path << "\n";
    return false;
  }
  QTextStream(stdout) << path << "\n";
  return true;
}

// A fresh window on the scripted port, shown, with a reception started on
// `lines`.
struct Scene {
  bt::test::MemoryFileSystem fs;
  bt::test::FakeClock clock;
  bt::test::FakeSerialPort port;
  bt::test::MemorySettingsStore store;
  bt::MainWindow window{fs, clock, port, store};

  explicit Scene(bt::ModemLines lines) {
    port.device_of = bt::devices_named_in(store);
    port.modem_lines = lines;
    window.set_message_presenter([](const QString&) {});
    window.Form_Load(QFile::encodeName(QDir::homePath() + "/.local/share/Vantorel").toStdString());
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    window.reception().cmd_mpf_Click(0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    QTextStream(stderr) << "usage: bt-window-scenes DIR\n";
    return 2;
  }
  bt::use_japanese_font();
  QTranslator qt_japanese;
  bt::install_qt_japanese(qt_japanese);
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(dir.path())) return 1;
  bool saved = true;
  {
    Scene waiting({bt::LineLevel::kDown, bt::LineLevel::kUp});
    saved = save(waiting.window, dir.filePath(QStringLiteral("main-window-waiting.png"))) && saved;
  }
  {
    Scene three_wire({bt::LineLevel::kDown, bt::LineLevel::kDown});
    three_wire.port.receive(bt::test::sample_receive_file());
    three_wire.port.quiet();  // the hint's quiet time is over
    saved = save(three_wire.window, dir.filePath(QStringLiteral("main-window-three-wire.png"))) &&
            saved;
  }
  return saved ? 0 : 1;
}
