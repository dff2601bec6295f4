// brenvik-scan: the conversion without the window.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/app_paths.h"
#include "core/message_language.h"
#include "posix/posix_file_system.h"
#include "posix/posix_io.h"
#include "posix/system_clock.h"
#include "posix/user_folders.h"
#include "tools/output_folder.h"
#include "tools/scan_tool.h"

namespace {

// A standard stream closed by the caller (`brenvik-scan f >&-`) would hand its
// number to the next file opened, and the paths meant for stdout would land
// in an .mpf file. A read-only /dev/null takes the number instead, so a write
// to the closed stream fails as it should and the exit status says so.
void hold_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (held != fd && held >= 0) ::close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  bt::ignore_file_size_signal();
  auto fs = bt::make_posix_file_system();
  auto clock = bt::make_system_clock();
  bt::ScanToolIo io{stdout, stderr, ::isatty(STDERR_FILENO) == 1, bt::output_folder_refusal,
                    bt::japanese_messages(bt::process_env)};
  int status = bt::run_scan_tool(argc, argv, *fs, *clock, io);
  return bt::close_stdout(stdout, stderr, status);
}
