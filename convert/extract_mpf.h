// The library data scan: reads the receive file record by record and turns
// every data record into a time-stamped .mpf file in tmp_dir.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/yield_pacer.h"
#include "core/frm_main.h"

namespace bt {

enum class ScanOutcome {
  kCompleted,        // the whole file was read
  kStoppedByHeader,  // an "M" record without "ZWWWPAGE.BOX"
  kStoppedByTitle,   // a "T" record without the book column
  kRefused,          // a scan or a reception was running, here or in another copy,
                     // or another program holds the receive file's lock
  kFailed,           // a file failed or memory ran out (message shown)
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::kCompleted;
  // Every .mpf file completely written, in order. Also filled on kFailed.
  std::vector<std::string> written_paths;
  // The title of each "D" record read, in order, as UTF-8: the field that the
  // title record calls タイトル, empty without one. The files written are
  // those of the first records, so written_paths[i] holds record_titles[i].
  // A record cut off by the end of the file (below) has none.
  std::vector<std::string> record_titles;
  // The index that lists the files written (convert/scan_index.h); empty
  // when none was written.
  std::string index_path;
  // What the file held, for telling why a scan made no file: the lines read,
  // whether one was the box header, and whether a line other than a data
  // record had a line feed inside (lines that end in LF alone).
  std::int64_t lines_read = 0;
  bool box_header_seen = false;
  bool line_feed_inside = false;
  // The last data record was cut off: the end of the file came with neither
  // a line end nor the record's closing quotation mark. No .mpf file is made
  // of it (it would be a short file that looks whole); its bytes stay in the
  // receive file. How long it is, and whether it has a line feed inside.
  bool last_record_cut = false;
  std::int64_t cut_record_bytes = 0;
  bool cut_record_line_feed = false;
};

// Each member has an initializer, so that a designated initializer can leave
// it out without a warning.
struct ScanOptions {
  // Called with the path of each .mpf file once it is whole under its name
  // and that name is on the disk, so that a scan stopped later has already
  // told what it wrote. The disk takes a record's bytes while the next ones
  // are decoded, so a path may come a few records later, or at the end.
  std::function<void(const std::string& path)> on_file_written = {};
  // The receive file may be a pipe or a device, and opening a pipe waits for
  // its writer: for the console scanner reading the file it is named, or
  // standard input. Otherwise only a regular file is read, so a window never
  // hangs in opening one.
  bool allow_stream = false;
  // The file to read instead of form.receive_path, which the reception
  // always writes (the window's ﾌｧｲﾙ → 開く); empty for form.receive_path,
  // which is then, as the reception treats it, never read through a
  // symbolic link. A file named here may be one.
  std::string receive_path = {};
  // The file to read, already open and locked by the caller, from where it
  // stands; null: the scan opens the file itself and takes its lock. Not
  // owned; must outlive the scan. (The console scanner opens its file first,
  // so that a file it cannot read or that is in use leaves no new folder.)
  ReadableFile* opened = nullptr;
};

// Reads form.receive_path (or options.receive_path), writes into form.tmp_dir
// (made again when it is missing), sets form.mpf_path and the process
// caption. Yields to the event loop while it works.
//
// Each .mpf file is written under a hidden temporary name (mpf_name.h) and
// gets its own name only once all its bytes are on the disk, so a failed or
// killed write, or a crash of the machine, never leaves a file under a
// finished-looking name; the folder is synced after the renames, so that a
// name once told is not lost to a crash either. The syncs wait on the file
// system's thread (FileSystem::sync_later); the scan waits for them a frame
// at a time between yields. A scan first removes the temporary files that
// writers no longer running left in tmp_dir. A scan that wrote files ends
// by writing its index beside them.
//
// A scan that ran to its end or was stopped by a record sets MPF化完了 and
// then shows what scan_notice() (scan_notice.h) tells of it, if anything.
ScanResult extract_mpf(FrmMain& form, const ScanOptions& options = {});

// Opens the file at `path` for a scan and takes its lock, so that no
// reception empties it and no other scan reads it meanwhile, whatever name
// they use for it; a pipe only when options.allow_stream. The failure is
// shown; kBusy when another program holds the lock.
Result<std::unique_ptr<ReadableFile>> open_receive_file(FrmMain& form, const std::string& path,
                                                        const ScanOptions& options);

// The test button: the scan on whatever the receive file holds now.
inline ScanResult Command1_Click(FrmMain& form) { return extract_mpf(form); }

// `line` is one "T" record (Shift_JIS bytes, no terminator). Returns the
// 1-based field number of the book column ("ブック"), or 0.
std::int64_t find_book_column(FrmMain& form, std::string_view line);

// The same within a scan whose yields `pacer` paces (borrowed for the call).
std::int64_t find_book_column(YieldPacer& pacer, std::string_view line);

// The same search for the column titled `title` (Shift_JIS): a field before
// the last by its exact inner text, the last one by holding it anywhere.
std::int64_t find_titled_column(YieldPacer& pacer, std::string_view line, std::string_view title);

}  // namespace bt
