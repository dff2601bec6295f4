#include "posix/posix_io.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace bt {

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

std::optional<std::string> read_small_file(int fd) {
  std::string content;
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0 || content.size() > 4096) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace bt
