// The library data scan: reads the receive file record by record and turns
// every data record into a time-stamped .mpf file in tmp_dir.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/frm_main.h"

namespace bt {

enum class ScanOutcome {
  kCompleted,        // the whole file was read
  kStoppedByHeader,  // an "M" record without "ZWWWPAGE.BOX"
  kStoppedByTitle,   // a "T" record without the book column
  kRefused,          // a scan or a reception was running, here or in another copy
  kFailed,           // a file failed or memory ran out (message shown)
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::kCompleted;
  // Every .mpf file completely written, in order. Also filled on kFailed.
  std::vector<std::string> written_paths;
};

// Reads form.receive_path, writes into form.tmp_dir, sets form.mpf_path and the
// process caption. Yields to the event loop while it works.
ScanResult extract_mpf(FrmMain& form);

// The test button: the scan on whatever the receive file holds now.
inline ScanResult Command1_Click(FrmMain& form) { return extract_mpf(form); }

// `line` is one "T" record (Shift_JIS bytes, no terminator). Returns the
// 1-based field number of the book column ("ブック"), or 0.
std::int64_t find_book_column(FrmMain& form, std::string_view line);

}  // namespace bt
