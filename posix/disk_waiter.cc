#include "posix/disk_waiter.h"

#include <utility>
#include <vector>

namespace bt {

// Shared by the thread, which sets it once, and the caller's PendingSync.
struct DiskWaiter::Outcome {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Status> status;  // guarded by mutex
};

class DiskWaiter::Pending : public PendingSync {
 public:
  explicit Pending(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  ~Pending() override {
    std::unique_lock lock(outcome_->mutex);
    outcome_->ended.wait(lock, [&] { return outcome_->status.has_value(); });
  }

  std::optional<Status> outcome(std::chrono::nanoseconds limit) override {
    std::unique_lock lock(outcome_->mutex);
    outcome_->ended.wait_for(lock, limit, [&] { return outcome_->status.has_value(); });
    return outcome_->status;
  }

 private:
  std::shared_ptr<Outcome> outcome_;
};

DiskWaiter::~DiskWaiter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<DiskWaiter::Outcome> DiskWaiter::push(std::function<Status()> wait) {
  auto outcome = std::make_shared<Outcome>();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(wait), outcome});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
  return outcome;
}

std::unique_ptr<PendingSync> DiskWaiter::queue(std::function<Status()> wait) {
  return std::make_unique<Pending>(push(std::move(wait)));
}

void DiskWaiter::queue_unwatched(std::function<void()> work) {
  (void)push([work = std::move(work)] {
    work();
    return Status::ok();
  });
}

void DiskWaiter::run() {
  for (;;) {
    std::deque<Job> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, with nothing left to wait for
      batch.swap(jobs_);
    }
    // From the last back: on a journaling file system the flush that puts the
    // last file on the disk takes those written before it along, and their
    // own syncs then find little left to do. Each still gets its own sync.
    std::vector<Status> statuses(batch.size());
    for (std::size_t i = batch.size(); i-- > 0;) {
      statuses[i] = batch[i].wait();
      batch[i].wait = nullptr;  // what it owned (the file) is closed before the outcome is told
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Outcome& outcome = *batch[i].outcome;
      {
        std::lock_guard lock(outcome.mutex);
        outcome.status = std::move(statuses[i]);
      }
      outcome.ended.notify_all();
    }
  }
}

}  // namespace bt
