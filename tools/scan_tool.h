// The console scanner: `brenvik-scan [OPTION]... [--] RECEIVE_FILE [OUTPUT_DIR]`.
// The whole program lives here, apart from main(), so tests can run it on a
// memory disk.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "core/clock.h"
#include "core/file_system.h"

namespace bt {

struct ScanToolIo {
  std::FILE* out;  // the written .mpf paths, one per line
  std::FILE* err;  // messages, and progress when `err_is_tty`
  bool err_is_tty = false;
  // Why no .mpf file may go into a folder, or "" when it may (usually
  // output_folder_refusal). Empty: every folder is accepted.
  std::function<std::string(const std::string& dir)> refuse_output_folder;
  // The help in Japanese (core/message_language.h); the messages are
  // Japanese in any locale.
  bool japanese = false;
};

// Exit statuses, as `--help` and the manual page state them.
inline constexpr int kExitOk = 0;       // the scan ran, with or without .mpf files
inline constexpr int kExitFailure = 1;  // a file, a folder or stdout failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCutRecord = 3;  // the last data record was cut off

// Returns one of the exit statuses above. Flushes `io.out` and counts a failed
// write to it as a failure; closing it is the caller's.
int run_scan_tool(int argc, const char* const* argv, FileSystem& fs, Clock& clock,
                  const ScanToolIo& io);

// Closes the program's stdout at its end and turns the `status` of the run
// into the exit status: a failed close (a full disk behind a redirection)
// is a failure, said on `err`.
int close_stdout(std::FILE* out, std::FILE* err, int status);

}  // namespace bt
