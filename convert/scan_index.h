// The index of one scan: a small text file beside the .mpf files that lists
// each file the scan wrote with the title of its record, so that a user who
// received twenty pages can tell them apart without opening each.
//
// UTF-8, tab-separated, a header line and then one line per file in the
// order written, each line ended by LF:
//
//   ファイル名 <TAB> タイトル <TAB> 更新日時 <TAB> バイト数
//   20261220-040506.mpf <TAB> 番組表 <TAB> 2026-12-20 04:05:07 <TAB> 1234
//
// The name has no folder. The title is empty when the title record has no
// タイトル field. The time (local, YYYY-MM-DD hh:mm:ss) and the size are
// those of the file on the disk, both empty when the disk cannot tell them.
// A spreadsheet, a text editor and the shell's tools all open it as it is.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "core/status.h"

namespace bt {

struct IndexWrite {
  Status status;
  std::string path;  // the index's own name, in the folder of the first path
};

// Puts a written file on the disk and closes it, returning how that went:
// in the scan, FileSystem::sync_later and a wait that lets the window in.
using KeepFile = std::function<Status(std::unique_ptr<WritableFile>)>;

// Writes the index of a scan as durably as its .mpf files: whole under a
// hidden temporary name, on the disk (through `keep`), then under the first
// free name that scan_index_name gives for the first of `paths`, never over
// an existing file. On a failure the temporary file is removed. `paths` must
// not be empty.
IndexWrite write_scan_index(FileSystem& fs, char separator, const std::vector<std::string>& paths,
                            const std::vector<std::string>& titles, const KeepFile& keep);

}  // namespace bt
