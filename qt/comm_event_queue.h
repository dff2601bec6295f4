// The serial adapter's events on their way to the OnComm handler. Each event
// is raised by a queued call from the event loop, in the order noticed, never
// from inside the operation or Qt signal that noticed it: a handler entered
// from the device's read notification and yielding there would be entered
// again by the next one, in the middle of its own work. The handler is never
// entered while it runs (it may yield, running the event loop); what comes up
// meanwhile waits until it returned.
//
// Lives on the thread whose event loop raises the events (the main thread);
// queued calls that have not run yet are dropped with it.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>

namespace bt {

class CommEventQueue {
 public:
  // Asked when an event's turn comes whether it still holds: the port may
  // have closed meanwhile, or the waiting bytes of a receive event been read.
  // An event that no longer holds is dropped without a call.
  using StillDue = std::function<bool(int code)>;

  explicit CommEventQueue(StillDue still_due) : still_due_(std::move(still_due)) {}
  CommEventQueue(const CommEventQueue&) = delete;
  CommEventQueue& operator=(const CommEventQueue&) = delete;

  // Called for every event raised; event() tells which. May be replaced from
  // inside itself; the running call finishes as it began.
  void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }

  // Queues `code`, standing for `count` occurrences (line errors counted
  // by the driver). A receive event already waiting covers this one: it
  // counts the bytes when raised.
  void enqueue(int code, std::uint32_t count = 1);

  // Drops the waiting events (the port closed); event() stays.
  void clear() { pending_.clear(); }

  // The event raised last, in and after its handler; 0 before the first
  // since reset().
  int event() const { return event_; }
  // How many occurrences event() stands for; 1 unless enqueued with more.
  int event_count() const { return event_count_; }
  // A fresh start (the port opened): nothing waiting, no last event.
  void reset() {
    pending_.clear();
    event_ = 0;
    event_count_ = 1;
  }

 private:
  void post_dispatch();
  void dispatch_next();
  struct Pending {
    int code;
    std::uint32_t count;
  };
  void dispatch(const Pending& next);

  StillDue still_due_;
  std::function<void()> handler_;
  std::deque<Pending> pending_;
  int event_ = 0;
  int event_count_ = 1;
  bool in_handler_ = false;
  bool dispatch_posted_ = false;
  QObject context_;  // receives the queued calls; they are dropped with it
};

}  // namespace bt
