// brenvik-scan: the conversion without the window.
#include <unistd.h>

#include <cstdio>

#include "tools/scan_tool.h"

int main(int argc, char** argv) {
  auto fs = bt::make_posix_file_system();
  auto clock = bt::make_system_clock();
  bt::ScanToolIo io{stdout, stderr, ::isatty(STDERR_FILENO) == 1, static_cast<long>(::getpid())};
  return bt::run_scan_tool(argc, argv, *fs, *clock, io);
}
