#include "qt/comm_event_queue.h"

#include <QMetaObject>
#include <algorithm>
#include <cstdint>

#include "serial/serial_port.h"

namespace bt {

void CommEventQueue::enqueue(int code, std::uint32_t count) {
  if (code == comEvReceive && std::any_of(pending_.begin(), pending_.end(),
                                          [](const Pending& p) { return p.code == comEvReceive; }))
    return;
  pending_.push_back({code, count});
  if (!in_handler_) post_dispatch();
}

void CommEventQueue::post_dispatch() {
  if (dispatch_posted_) return;
  dispatch_posted_ = true;
  QMetaObject::invokeMethod(
      &context_,
      [this] {
        dispatch_posted_ = false;
        dispatch_next();
      },
      Qt::QueuedConnection);
}

void CommEventQueue::dispatch_next() {
  if (in_handler_ || pending_.empty()) return;  // the running handler posts again
  const Pending next = pending_.front();
  pending_.pop_front();
  dispatch(next);
  if (!in_handler_ && !pending_.empty()) post_dispatch();
}

void CommEventQueue::dispatch(const Pending& next) {
  if (!still_due_(next.code)) return;
  event_ = next.code;
  // A count beyond what an int holds is as many as it holds.
  event_count_ = static_cast<int>(std::min<std::uint32_t>(next.count, INT32_MAX));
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
