// A pseudo-terminal pair for the tests and the benchmark of the serial
// adapter: the master end plays the handheld, the slave is the device the
// adapter opens. A pseudo-terminal has no modem lines, so no CTS or DSR.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bt::test {

class PtyPair {
 public:
  // A new pair, master set raw, slave unlocked. Owns the master descriptor.
  static Result<std::unique_ptr<PtyPair>> create();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }

  // Writes all of `data` to the master, waiting while the slave's buffer is
  // full, until done or `stop` is requested (then kIo). Meant for a writer
  // thread while the thread under test reads the slave.
  Status write_all(std::string_view data, std::stop_token stop = {});

  // Hangs the line up: the slave sees the other end go away.
  void close_master();

 private:
  PtyPair(int master, std::string slave_path)
      : master_(master), slave_path_(std::move(slave_path)) {}
  int master_;
  std::string slave_path_;
};

// `size` random bytes from `seed`, beginning with every byte value once (as
// far as the size allows), so a line that drops or changes any value shows.
std::string binary_pattern(std::size_t size, unsigned seed);

}  // namespace bt::test
