#include "core/posix_io.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace bt {

bool process_alive(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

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
