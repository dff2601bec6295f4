// The words a line wait or a line poll hands over, kept in order as they come
// on the thread that tells them, for tests to read.
#pragma once

#include <mutex>
#include <vector>

#include "posix/modem_line_wait.h"

namespace bt::test {

class WaitWords {
 public:
  // The reporter to give the wait or the poll; this object must outlive it.
  ModemLineWait::Reporter reporter() {
    return [this](const ModemLineWaitWord& word) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(word);
    };
  }
  std::vector<ModemLineWaitWord> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<ModemLineWaitWord> seen_;
};

}  // namespace bt::test
