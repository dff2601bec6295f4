#include "tools/scan_tool.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "convert/extract_mpf.h"
#include "core/frm_main.h"
#include "tools/console_display.h"

namespace bt {
namespace {

constexpr const char* kUsage =
    "Usage: brenvik-scan RECEIVE_FILE [OUTPUT_DIR]\n"
    "\n"
    "Decodes the data records of a saved receive file (getdata.txt) into\n"
    ".mpf files named after the current date and time (YYYYMMDD-hhmmss.mpf;\n"
    "_2, _3, ... when several fall in one second). Existing files are never\n"
    "replaced.\n"
    "\n"
    "  OUTPUT_DIR  where the .mpf files go; default: the folder of RECEIVE_FILE.\n"
    "              Created when missing.\n"
    "\n"
    "Prints each .mpf path it writes on stdout. Exit status: 0 when the scan\n"
    "ran, also when the box header or the title record stopped it (said on\n"
    "stderr); 1 when a file could not be read or written; 2 for bad usage.\n";

// The output folder without trailing separators, so that joining a name
// gives one separator; "/" stays "/".
std::string folder_of(std::string_view receive_file) {
  std::string parent = std::filesystem::path(receive_file).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string without_trailing_slashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

int run_scan_tool(int argc, const char* const* argv, FileSystem& fs, Clock& clock,
                  const ScanToolIo& io) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, io.out);
    return 0;
  }
  if (argc < 2 || argc > 3 || std::string_view(argv[1]).empty() ||
      (argc == 3 && std::string_view(argv[2]).empty())) {
    std::fputs(kUsage, io.err);
    return 2;
  }

  ConsoleDisplay display(io.err, io.err_is_tty);
  FrmMain form(display, fs, clock);
  form.separator = '/';
  form.receive_path = argv[1];
  form.tmp_dir = without_trailing_slashes(argc == 3 ? argv[2] : folder_of(argv[1]));

  if (Status made = fs.create_directories(form.tmp_dir); !made.is_ok()) {
    display.show_message("出力フォルダを作成できません: " + form.tmp_dir + "\n" + made.message());
    return 1;
  }

  // A working folder's receive file may be in the middle of a reception or a
  // scan of the program: the same lock keeps this scan out meanwhile.
  if (std::filesystem::path(form.receive_path).filename() == "getdata.txt") {
    form.folder_lock_path = folder_of(form.receive_path) + "/getdata.lock";
    form.holder = "PID " + std::to_string(io.process_id) + " brenvik-scan\n";
  }
  ScanResult result = extract_mpf(form);
  display.finish();
  for (const std::string& path : result.written_paths) std::fprintf(io.out, "%s\n", path.c_str());
  std::fflush(io.out);

  switch (result.outcome) {
    case ScanOutcome::kCompleted:
      return 0;
    case ScanOutcome::kStoppedByHeader:
      display.show_message("ボックスヘッダに ZWWWPAGE.BOX がないため、変換を終了しました。");
      return 0;
    case ScanOutcome::kStoppedByTitle:
      display.show_message("タイトル行に「ブック」の列がないため、変換を終了しました。");
      return 0;
    case ScanOutcome::kRefused:
    case ScanOutcome::kFailed:
      break;
  }
  return 1;
}

}  // namespace bt
