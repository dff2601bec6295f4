/*
 * Measures start-up in wall-clock time, which a launching process can share as its origin, unlike
 * a clock private to this one. The first paint queues a single report, which also ends the event
 * loop.
 */
#include "ui/diagnostics/startup_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

namespace bt {

StartupProbe::StartupProbe(QWidget& window, std::chrono::system_clock::time_point started)
    : QObject(&window), started_(started) {
  window.installEventFilter(this);
}

bool StartupProbe::eventFilter(QObject* watched, QEvent* event) {
  if (!reported_ && event->type() == QEvent::Paint) {
    // Set before the timer fires, so a second paint in between queues no second report.
    reported_ = true;
    // Measured once the paint has been handled, from the next loop round.
    QTimer::singleShot(0, this, [this] {
      auto elapsed = std::chrono::system_clock::now() - started_;
      double ms = std::chrono::duration<double, std::milli>(elapsed).count();
      QTextStream(stdout) << "shown_ms " << QString::number(ms, 'f', 1) << "\n";
      QCoreApplication::quit();
    });
  }
  return QObject::eventFilter(watched, event);
}

std::chrono::system_clock::time_point startup_origin(
    std::chrono::system_clock::time_point fallback) {
  bool ok = false;
  qint64 ns = qEnvironmentVariable("BT_STARTUP_T0_NS").toLongLong(&ok);
  // An unset or non-numeric variable leaves ok false; zero and negative values fall back too.
  if (!ok || ns <= 0) return fallback;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns)));
}

}  // namespace bt
