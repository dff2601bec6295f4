// Waiting in tests of code that works through the event loop. Unlike
// QTest::qWaitFor, which sleeps between looks, the loop keeps running, so a
// sender is never held up by the wait itself.
#pragma once

#include <QEventLoop>
#include <QTimer>

namespace bt::test {

// Runs the event loop until `done()` holds, looking every millisecond, or
// until `timeout_ms` has passed. Returns done().
template <typename Done>
bool run_events_until(Done done, int timeout_ms = 5000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  look.start(1);
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

// Runs the event loop for `ms`, for what must not happen in that time.
inline void run_events_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace bt::test
