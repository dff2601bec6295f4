// For the benchmark of a busy port's message: tells when each message box
// appears and when its text grows, and where to click, while the boxes stay
// the real ones.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdio>

class QMessageBox;
class QToolButton;
class QWidget;

namespace bt {

// Prints to `out`, one line each, flushed at once; times are milliseconds
// since the epoch, from the loop round after the drawing:
//   ready WINDOW X Y         once the window is first drawn: its X window id
//                            and the centre of the receive button on the screen
//   key T                    Alt+R (the receive button's key) pressed, when
//                            the program got it (the time right away)
//   message WINDOW X Y T     a message box first drawn: its X window id and
//                            the centre of its OK button
//   message_text T X Y TEXT  a message box drawn with a text it did not have
//                            before (the first one too): where its OK button
//                            is now, and its lines joined by " | "
// Lives as long as the window (it is the window's child); watches every
// message box of the program.
class MessageProbe : public QObject {
  Q_OBJECT

 public:
  // `out` is not owned and must outlive the probe.
  MessageProbe(QWidget& window, std::FILE* out);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void report_box(QMessageBox* box, bool first, QString text);

  QWidget& window_;
  QToolButton* receive_button_;
  std::FILE* out_;
  bool ready_reported_ = false;
  quint64 key_time_ = 0;       // the X server's time of the key press last told
  QPointer<QMessageBox> box_;  // the box last reported
  QString box_text_;           // its text then
};

}  // namespace bt
