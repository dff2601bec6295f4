#include "ui/diagnostics/screenshots.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QTextStream>
#include <QThread>
#include <QWindow>

#include "ui/main_window.h"
#include "ui/options_dialog.h"

namespace bt {
namespace {

// A window that is not exposed within this time did not open.
constexpr int kExposeTimeoutMs = 10000;

bool wait_exposed(QWidget& widget) {
  QDeadlineTimer deadline(kExposeTimeoutMs);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (widget.windowHandle() != nullptr && widget.windowHandle()->isExposed()) {
      // One more round so the first paint has happened.
      QCoreApplication::processEvents();
      return true;
    }
    QThread::msleep(5);
  }
  return false;
}

bool save(QWidget& widget, const QString& path, QTextStream& err) {
  if (!wait_exposed(widget)) {
    err << "ウィンドウが表示されませんでした: " << widget.objectName() << "\n";
    return false;
  }
  if (!widget.grab().save(path, "PNG")) {
    err << "画像を保存できませんでした: " << path << "\n";
    return false;
  }
  QTextStream(stdout) << path << "\n";
  return true;
}

}  // namespace

int take_screenshots(MainWindow& window, SettingsStore& store, const QString& dir) {
  QTextStream err(stderr);
  if (!QDir().mkpath(dir)) {
    err << "フォルダを作成できませんでした: " << dir << "\n";
    return 1;
  }
  window.show();
  if (!save(window, QDir(dir).filePath(QStringLiteral("main-window.png")), err)) return 1;

  auto report = [&err](const std::string& text) { err << QString::fromStdString(text) << "\n"; };
  bool saved = false;
  {
    OptionsDialog dialog(store, report, &window);
    dialog.show();
    saved = save(dialog, QDir(dir).filePath(QStringLiteral("settings-dialog.png")), err);
    // hide(), not reject(): cancelling would write the settings back.
    dialog.hide();
  }
  // The same with a detected device chosen for the COM number, as the user
  // would pick it from the list.
  OptionsDialog dialog(store, report, &window);
  QComboBox* devices = dialog.device_list();
  if (devices->count() == 0) {
    err << "シリアル機器が見つからないため、機器を選んだ画像は作りません\n";
    return saved ? 0 : 1;
  }
  devices->setCurrentIndex(0);
  emit devices->activated(0);
  dialog.show();
  saved =
      save(dialog, QDir(dir).filePath(QStringLiteral("settings-dialog-device.png")), err) && saved;
  dialog.hide();
  return saved ? 0 : 1;
}

}  // namespace bt
