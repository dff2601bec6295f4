// A look at the kernel's views of processes (posix/processes.h) that runs
// on a thread of its own, so that the thread that asks for it goes on with
// its event loop: where thousands of processes hold hundreds of descriptors
// each, looking at every one takes seconds, and a look at a descriptor on a
// stalled network mount may not return at all.
//
// The look is given copies of what it needs and a stop token, and touches
// nothing else; its result comes back on the asking thread, from its event
// loop. Dropping the BackgroundLook asks the look to stop and never waits
// for it: the thread ends by itself once the look returns, and its result
// goes with the last of the state the two share (which holds the wake-up
// descriptor too, so that it is never one reused by then).
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace bt {

namespace background_look_detail {

// An eventfd that the look's thread signals when its result is in place.
class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  int fd() const { return fd_; }
  void signal() const;
  void clear() const;

 private:
  int fd_ = -1;
};

// Runs `work` on a detached thread; where no thread can be made (the user's
// process limit), here and now, so that it still gets done.
void run_detached(std::function<void()> work);

}  // namespace background_look_detail

template <typename Result>
class BackgroundLook {
 public:
  using Look = std::function<Result(std::stop_token stop)>;
  using Done = std::function<void(Result result)>;

  // Starts `look` at once. `done` gets its result on this thread, from the
  // event loop (or wait()), unless this has been dropped first; it may drop
  // this BackgroundLook.
  BackgroundLook(Look look, Done done)
      : shared_(std::make_shared<Shared>()), done_(std::move(done)) {
    if (shared_->wake.fd() >= 0) {
      woken_ = std::make_unique<QSocketNotifier>(shared_->wake.fd(), QSocketNotifier::Read);
      QObject::connect(woken_.get(), &QSocketNotifier::activated, &context_, [this] { deliver(); });
    } else {
      // No descriptor left to be woken by: the result is looked for on a
      // timer instead.
      QTimer::singleShot(kPollMs, &context_, [this] { deliver(); });
    }
    background_look_detail::run_detached(
        [shared = shared_, look = std::move(look), stop = stop_.get_token()] {
          std::optional<Result> result;
          try {
            result = look(stop);
          } catch (...) {
            // Out of memory in a look: nothing found, as when it could not look.
            result = Result{};
          }
          std::lock_guard<std::mutex> lock(shared->mutex);
          shared->result = std::move(result);
          shared->wake.signal();
        });
  }

  ~BackgroundLook() {
    stop_.request_stop();
    *alive_ = false;
    if (waiting_ != nullptr) waiting_->quit();
  }
  BackgroundLook(const BackgroundLook&) = delete;
  BackgroundLook& operator=(const BackgroundLook&) = delete;

  // The result has been handed to `done`.
  bool done() const { return delivered_; }

  // Runs the event loop, without the user's input (which waits for later),
  // until the result has been handed to `done` or `limit` has passed. True
  // when it has. Whatever runs meanwhile may drop this: then false, at once.
  bool wait(std::chrono::milliseconds limit) {
    if (delivered_) return true;
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    const std::shared_ptr<bool> alive = alive_;
    waiting_ = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!*alive) return false;
    waiting_ = nullptr;
    return delivered_;
  }

 private:
  static constexpr int kPollMs = 10;

  struct Shared {
    std::mutex mutex;
    std::optional<Result> result;  // guarded by mutex
    background_look_detail::Wake wake;
  };

  void deliver() {
    std::optional<Result> result;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      result.swap(shared_->result);
    }
    if (!result) {
      // Woken with nothing there: only without a wake-up descriptor, while
      // the look still runs.
      if (!woken_) QTimer::singleShot(kPollMs, &context_, [this] { deliver(); });
      return;
    }
    shared_->wake.clear();
    if (woken_) woken_->setEnabled(false);
    delivered_ = true;
    if (waiting_ != nullptr) waiting_->quit();
    // Last: `done` may drop this.
    Done done = std::move(done_);
    done(std::move(*result));
  }

  std::shared_ptr<Shared> shared_;
  Done done_;
  std::stop_source stop_;
  QObject context_;  // receives the wake-up; destroyed before shared_
  std::unique_ptr<QSocketNotifier> woken_;
  QEventLoop* waiting_ = nullptr;  // the loop of wait(), while it runs
  bool delivered_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once dropped
};

}  // namespace bt
