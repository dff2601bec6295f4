// The serial adapter's events on their way to the OnComm handler. Each event
// is raised by a queued call from the event loop, in the order noticed, never
// from inside the operation or Qt signal that noticed it: a handler entered
// from QSerialPort's readyRead and yielding there would make Qt read further
// bytes without signalling them. The handler is never entered while it runs
// (it may yield, running the event loop); what comes up meanwhile waits until
// it returned.
//
// Lives on the thread whose event loop raises the events (the main thread);
// queued calls that have not run yet are dropped with it.
#pragma once

#include <QObject>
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

  // Queues `code`. A receive event already waiting covers this one: it
  // counts the bytes when raised.
  void enqueue(int code);

  // Drops the waiting events (the port closed); event() stays.
  void clear() { pending_.clear(); }

  // The event raised last, in and after its handler; 0 before the first
  // since reset().
  int event() const { return event_; }
  // A fresh start (the port opened): nothing waiting, no last event.
  void reset() {
    pending_.clear();
    event_ = 0;
  }

 private:
  void post_dispatch();
  void dispatch_next();
  void dispatch(int code);

  StillDue still_due_;
  std::function<void()> handler_;
  std::deque<int> pending_;
  int event_ = 0;
  bool in_handler_ = false;
  bool dispatch_posted_ = false;
  QObject context_;  // receives the queued calls; they are dropped with it
};

}  // namespace bt
