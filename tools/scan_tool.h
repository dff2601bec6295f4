// The console scanner: `brenvik-scan RECEIVE_FILE [OUTPUT_DIR]`. The whole
// program lives here, apart from main(), so tests can run it on a memory disk.
#pragma once

#include <cstdio>

#include "core/clock.h"
#include "core/file_system.h"

namespace bt {

struct ScanToolIo {
  std::FILE* out;  // the written .mpf paths, one per line
  std::FILE* err;  // messages, and progress when `err_is_tty`
  bool err_is_tty = false;
  long process_id = 0;  // written into a working folder's lock while it scans
};

// Returns the exit status: 0 when the scan ran (also when the box header or
// the title record stopped it), 1 when a file could not be read or written, 2
// for a usage error.
int run_scan_tool(int argc, const char* const* argv, FileSystem& fs, Clock& clock,
                  const ScanToolIo& io);

}  // namespace bt
