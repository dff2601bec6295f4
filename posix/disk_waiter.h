// The program's thread for waiting on the disk: fdatasync and fsync block
// for as long as the disk takes, which can be many frames on a busy disk, so
// the thread that decodes (the window's, in the program) hands them here and
// goes on. The thread runs the waits it is given, one after another, and
// records each outcome; it decides nothing. The waits queued while it was
// busy run together, the last first (see run()), and their outcomes are told
// together. Whoever handed a wait over looks at its outcome on their own
// thread (PendingSync) and acts.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/file_system.h"

namespace bt {

class DiskWaiter {
 public:
  DiskWaiter() = default;
  // Runs what is queued to its end, then joins the thread.
  ~DiskWaiter();
  DiskWaiter(const DiskWaiter&) = delete;
  DiskWaiter& operator=(const DiskWaiter&) = delete;

  // Queues `wait`, which blocks on the disk and returns how that went; the
  // thread starts with the first. Waits must not depend on each other's
  // order: each is whole by itself (a file's sync, a folder's). `wait` owns
  // what it needs (the file it syncs) and must touch nothing else.
  std::unique_ptr<PendingSync> queue(std::function<Status()> wait);
  // Queues `work` as a wait that nobody looks at: closing the last descriptor
  // of a file whose name has gone, when the disk frees its blocks, takes as
  // long as the file was large. It runs before the destructor returns.
  void queue_unwatched(std::function<void()> work);

 private:
  struct Outcome;
  struct Job {
    std::function<Status()> wait;
    std::shared_ptr<Outcome> outcome;
  };
  class Pending;

  std::shared_ptr<Outcome> push(std::function<Status()> wait);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;   // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace bt
