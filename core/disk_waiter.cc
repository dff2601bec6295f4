#include "core/disk_waiter.h"

#include <utility>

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

std::unique_ptr<PendingSync> DiskWaiter::queue(std::function<Status()> wait) {
  auto outcome = std::make_shared<Outcome>();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(wait), outcome});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
  return std::make_unique<Pending>(std::move(outcome));
}

void DiskWaiter::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, with nothing left to wait for
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Status status = job.wait();
    job.wait = nullptr;  // what it owned (the file) is closed before the outcome is told
    {
      std::lock_guard lock(job.outcome->mutex);
      job.outcome->status = std::move(status);
    }
    job.outcome->ended.notify_all();
  }
}

}  // namespace bt
