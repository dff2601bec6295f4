/*
 * Holds event codes and raises them one at a time from queued calls. Enqueueing posts a call
 * unless the handler is running; the call takes one code and posts again while others wait.
 */
#include "platform/comm_event_queue.h"

#include <QMetaObject>
#include <algorithm>

#include "serial/serial_port.h"

namespace bt {

void CommEventQueue::enqueue(int code) {
  if (code == comEvReceive && std::find(pending_.begin(), pending_.end(), code) != pending_.end())
    return;
  pending_.push_back(code);
  if (!in_handler_) post_dispatch();
}

void CommEventQueue::post_dispatch() {
  if (dispatch_posted_) return;
  dispatch_posted_ = true;
  QMetaObject::invokeMethod(
      &context_,
      [this] {
        // Cleared before dispatching, or the repost after the handler returns would be skipped and
        // the waiting codes would stall.
        dispatch_posted_ = false;
        dispatch_next();
      },
      Qt::QueuedConnection);
}

void CommEventQueue::dispatch_next() {
  if (in_handler_ || pending_.empty()) return;  // the running handler posts again
  const int code = pending_.front();
  pending_.pop_front();
  dispatch(code);
  // Needed for a code that was dropped or met no handler, where dispatch returns before its own
  // repost.
  if (!in_handler_ && !pending_.empty()) post_dispatch();
}

void CommEventQueue::dispatch(int code) {
  if (!still_due_(code)) return;
  event_ = code;
  if (!handler_) return;
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(in_handler_);
  // A copy: the handler may replace itself through set_handler while it runs.
  const std::function<void()> handler = handler_;
  handler();
  if (!pending_.empty()) post_dispatch();
}

}  // namespace bt
