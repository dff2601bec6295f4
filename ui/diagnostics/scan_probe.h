// For the window's scan benchmark: tells the benchmark where to click and how
// long each scan of the test button took, as the user sees it.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdio>

class QLabel;
class QPushButton;
class QWidget;

namespace bt {

// Prints to `out`, one line each, flushed at once:
//   ready WINDOW X Y   once the window is first drawn: its X window id and the
//                      centre of the test button in screen coordinates
//   scan_ms MS         for every scan of the test button: from the mouse
//                      button's release on it to the process label drawn
//                      reading "MPF化完了"
// Lives as long as the window (it is the window's child).
class ScanProbe : public QObject {
  Q_OBJECT

 public:
  // `out` is not owned and must outlive the probe.
  ScanProbe(QWidget& window, std::FILE* out);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Steady = std::chrono::steady_clock;

  QWidget& window_;
  QPushButton* test_button_;
  QLabel* process_label_;
  std::FILE* out_;
  bool ready_reported_ = false;
  bool scan_started_ = false;
  Steady::time_point released_;
};

}  // namespace bt
