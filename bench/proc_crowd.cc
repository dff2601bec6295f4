// bt-proc-crowd: a crowded system for the benchmarks that look at every
// process's descriptors. Starts PROCESSES children that sleep, each with
// DESCRIPTORS open descriptors (pipes, sockets, /dev/null and a file, in
// turn, as a busy desktop's programs hold them), prints "ready PID" once all
// are there, and ends them all when its stdin ends or a signal comes. The
// children go with it also when it is killed (PR_SET_PDEATHSIG).
//
// With --hold DEVICE it first opens DEVICE in exclusive mode (TIOCEXCL) and
// keeps it open, as a terminal program holding a serial port does: PID is
// then the holder's. A line "release" on stdin closes it ("released").
//
//   bt-proc-crowd [--hold DEVICE] PROCESSES DESCRIPTORS
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bt-proc-crowd: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// In a child: `count` descriptors of four kinds, then a word to the parent,
// then sleep until killed.
[[noreturn]] void sleeper(pid_t parent, int ready, int count) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
  ::prctl(PR_SET_NAME, "bt-sleeper");
  // Nothing of the parent's: the benchmark's pipes must see their ends.
  ::close_range(0, static_cast<unsigned>(ready) - 1, 0);
  ::close_range(static_cast<unsigned>(ready) + 1, ~0u, 0);
  int pipe_ends[2];
  int sockets[2];
  if (::pipe(pipe_ends) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) ::_exit(1);
  const int null = ::open("/dev/null", O_RDWR);
  const int file = ::open("/proc/self/exe", O_RDONLY);
  if (null < 0 || file < 0) ::_exit(1);
  const int kinds[] = {pipe_ends[0], sockets[0], null, file};
  for (int opened = 6; opened < count; ++opened) {
    if (::dup(kinds[opened % 4]) < 0) ::_exit(1);
  }
  (void)!::write(ready, "x", 1);
  ::close(ready);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string hold;
  int arg = 1;
  if (argc > 2 && std::string(argv[1]) == "--hold") {
    hold = argv[2];
    arg = 3;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: bt-proc-crowd [--hold DEVICE] PROCESSES DESCRIPTORS\n");
    return 2;
  }
  const int processes = std::atoi(argv[arg]);
  const int descriptors = std::atoi(argv[arg + 1]);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) fail("getrlimit");
  if (descriptors < 8 || static_cast<rlim_t>(descriptors) + 8 > files.rlim_cur) {
    std::fprintf(stderr, "bt-proc-crowd: %d descriptors a process is beyond ulimit -n (%llu)\n",
                 descriptors, static_cast<unsigned long long>(files.rlim_cur));
    return 2;
  }

  int held = -1;
  if (!hold.empty()) {
    held = ::open(hold.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0 || ::ioctl(held, TIOCEXCL) != 0) fail(hold.c_str());
  }

  // The signals that end it are taken as data, so that the children are
  // ended on every one of them.
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&ending, s);
  if (::sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) fail("sigprocmask");
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
  if (signals < 0) fail("signalfd");

  std::vector<pid_t> children;
  children.reserve(static_cast<std::size_t>(processes));
  auto end_children = [&children] {
    for (pid_t child : children) ::kill(child, SIGKILL);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
  };
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
  const pid_t self = ::getpid();
  for (int i = 0; i < processes; ++i) {
    const pid_t child = ::fork();
    if (child < 0) {
      const int error = errno;
      end_children();
      errno = error;
      fail("fork");
    }
    if (child == 0) sleeper(self, ready[1], descriptors);
    children.push_back(child);
  }
  ::close(ready[1]);
  int came = 0;
  char byte[256];
  while (came < processes) {
    const ssize_t got = ::read(ready[0], byte, sizeof byte);
    if (got <= 0) break;
    came += static_cast<int>(got);
  }
  if (came < processes) {
    end_children();
    std::fprintf(stderr, "bt-proc-crowd: only %d of %d processes started\n", came, processes);
    return 1;
  }
  std::printf("ready %d\n", static_cast<int>(self));
  std::fflush(stdout);

  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
  std::string line;
  for (;;) {
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
    if (waits[1].revents) break;
    if (waits[0].revents) {
      const ssize_t got = ::read(STDIN_FILENO, byte, sizeof byte);
      if (got <= 0) break;
      line.append(byte, static_cast<std::size_t>(got));
      for (std::size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
        if (line.compare(0, end, "release") != 0 || held < 0) continue;
        // The exclusive mode is the terminal's, not the descriptor's: it
        // would stay while any other program has it open.
        ::ioctl(held, TIOCNXCL);
        ::close(held);
        held = -1;
        std::printf("released\n");
        std::fflush(stdout);
      }
    }
  }
  end_children();
  return 0;
}
