// Lets the window repaint during long work without yielding per item: the
// work reports how many bytes it has gone through, and the pacer yields once
// each time another 64 KiB has passed.
#pragma once

#include <cstddef>

#include "core/main_display.h"

namespace bt {

class YieldPacer {
 public:
  static constexpr std::size_t kBytesPerYield = std::size_t{64} << 10;

  // Borrows `display` for the pacer's lifetime.
  explicit YieldPacer(MainDisplay& display) : display_(display) {}

  void advance(std::size_t bytes) {
    pending_ += bytes;
    if (pending_ >= kBytesPerYield) {
      pending_ = 0;
      display_.yield();
    }
  }

 private:
  MainDisplay& display_;
  std::size_t pending_ = 0;
};

}  // namespace bt
