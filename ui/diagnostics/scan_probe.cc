/*
 * Times a scan from outside the window's own code, by filtering the events of three widgets. A
 * left release on the enabled button starts the measurement; the label's next paint with the
 * completion text ends it and queues the printing. Every event is passed on, so the window behaves
 * as usual.
 */
#include "ui/diagnostics/scan_probe.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "ui/diagnostics/ready_line.h"

namespace bt {

ScanProbe::ScanProbe(QWidget& window, std::FILE* out)
    : QObject(&window),
      window_(window),
      test_button_(window.findChild<QPushButton*>(QStringLiteral("Command1"))),
      process_label_(window.findChild<QLabel*>(QStringLiteral("lbl_process"))),
      out_(out) {
  window.installEventFilter(this);
  // A child not found by name is null and goes unwatched: without the button neither line is
  // printed, without the label no scan_ms.
  if (test_button_ != nullptr) test_button_->installEventFilter(this);
  if (process_label_ != nullptr) process_label_->installEventFilter(this);
}

bool ScanProbe::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Paint && !ready_reported_ &&
      test_button_ != nullptr) {
    ready_reported_ = true;
    print_ready_soon(*this, window_, *test_button_, out_);
  }
  if (watched == test_button_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && test_button_->isEnabled()) {
    // Seen before the button acts on it: the scan runs inside its handler.
    scan_started_ = true;
    released_ = Steady::now();
  }
  if (watched == process_label_ && event->type() == QEvent::Paint && scan_started_ &&
      process_label_->text() == QStringLiteral("MPF化完了")) {
    // Cleared at once, so that repaints of the same text print no second line for this scan.
    scan_started_ = false;
    // Measured once the label has been drawn, from the next loop round.
    QTimer::singleShot(0, this, [this] {
      const double ms =
          std::chrono::duration<double, std::milli>(Steady::now() - released_).count();
      std::fprintf(out_, "scan_ms %.3f\n", ms);
      std::fflush(out_);
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace bt
