#include "ui/diagnostics/message_probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <chrono>

#include "ui/diagnostics/ready_line.h"

namespace bt {
namespace {

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MessageProbe::MessageProbe(QWidget& window, std::FILE* out)
    : QObject(&window),
      window_(window),
      receive_button_(window.findChild<QToolButton*>(QStringLiteral("cmd_mpf_0"))),
      out_(out) {
  // The boxes are windows of their own, made and gone with each message.
  qApp->installEventFilter(this);
}

bool MessageProbe::eventFilter(QObject* watched, QEvent* event) {
  // The shortcut is offered to the focused widget first (and to the widgets
  // it passes through), and then taken by the button without a key press to
  // follow.
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_R && key->modifiers() == Qt::AltModifier && !key->isAutoRepeat() &&
        key->timestamp() != key_time_) {
      key_time_ = key->timestamp();
      std::fprintf(out_, "key %.3f\n", epoch_ms());
      std::fflush(out_);
    }
  }
  if (event->type() != QEvent::Paint || !watched->isWidgetType())
    return QObject::eventFilter(watched, event);
  auto* widget = static_cast<QWidget*>(watched);
  if (widget == &window_ && !ready_reported_ && receive_button_ != nullptr) {
    ready_reported_ = true;
    print_ready_soon(*this, window_, *receive_button_, out_);
  }
  if (auto* box = qobject_cast<QMessageBox*>(widget->window()); box != nullptr) {
    if (box != box_ || box->text() != box_text_) {
      const bool first = box != box_;
      box_ = box;
      box_text_ = box->text();
      QTimer::singleShot(0, this,
                         [this, first, box = QPointer<QMessageBox>(box), text = box_text_] {
                           if (box) report_box(box, first, text);
                         });
    }
  }
  return QObject::eventFilter(watched, event);
}

// The text as it was when it was drawn; the button where it is now (a
// longer text moves it).
void MessageProbe::report_box(QMessageBox* box, bool first, QString text) {
  const double now = epoch_ms();
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  const QPoint centre = ok != nullptr ? ok->mapToGlobal(ok->rect().center()) : QPoint();
  if (first) {
    std::fprintf(out_, "message %llu %d %d %.3f\n", static_cast<unsigned long long>(box->winId()),
                 centre.x(), centre.y(), now);
  }
  text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
  std::fprintf(out_, "message_text %.3f %d %d %s\n", now, centre.x(), centre.y(),
               text.toUtf8().constData());
  std::fflush(out_);
}

}  // namespace bt
