// For the start-up benchmark: reports how long the program took to show its
// window, then ends it.
#pragma once

#include <QObject>
#include <chrono>

namespace bt {

// Watches `window` for its first paint, prints the milliseconds since
// `started` to stdout and quits the application. Lives as long as the window
// (it is the window's child).
class StartupProbe : public QObject {
  Q_OBJECT

 public:
  StartupProbe(QWidget& window, std::chrono::system_clock::time_point started);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::chrono::system_clock::time_point started_;
  bool reported_ = false;
};

// The moment the benchmark started the program, from BT_STARTUP_T0_NS
// (nanoseconds since the epoch, as `date +%s%N` prints them); `fallback`
// when the variable is not set.
std::chrono::system_clock::time_point startup_origin(
    std::chrono::system_clock::time_point fallback);

}  // namespace bt
