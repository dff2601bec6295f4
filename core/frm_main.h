// The run-time state of the main form: one instance for the whole run, owned
// by whoever builds the program (the window, or the console scanner). The
// procedures of the conversion and of the serial link read and write it
// directly, as procedures of the form would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/file_system.h"
#include "core/main_display.h"
#include "core/status.h"

namespace bt {

struct FrmMain {
  // The outside world. Not owned; each must outlive the form.
  MainDisplay& display;
  FileSystem& fs;
  Clock& clock;

  // Working paths, set by Form_Load.
  char separator = '/';
  std::string app_dir;
  std::string tmp_dir;
  std::string receive_path;

  // The current reception.
  bool abort_requested = false;
  // 64 bits: a 32-bit count would wrap after 2 GiB of a long reception.
  std::int64_t received_bytes = 0;
  // Open while a reception runs; null otherwise.
  std::unique_ptr<WritableFile> receive_file;

  // The .mpf file being written.
  std::string mpf_path;

  // True while extract_mpf runs: a second scan requested during one of its
  // yields, or a reception start, is refused rather than nested.
  bool scan_running = false;

  FrmMain(MainDisplay& d, FileSystem& f, Clock& c) : display(d), fs(f), clock(c) {}
  FrmMain(const FrmMain&) = delete;
  FrmMain& operator=(const FrmMain&) = delete;
};

// Form_Load's path set-up: fills the paths from `program_dir` and `separator`
// and creates tmp_dir when it is missing. A failure to create it is shown in a
// message box naming the path and returned. (The port check that ends start-up
// belongs to the serial link.)
Status form_load_paths(FrmMain& form, std::string_view program_dir, char separator);

}  // namespace bt
