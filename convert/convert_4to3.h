// Record payload decoding: four text characters carry three bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/decode_6bit.h"
#include "convert/mpf_writer.h"
#include "convert/yield_pacer.h"
#include "core/file_system.h"
#include "core/frm_main.h"
#include "core/status.h"

namespace bt {

// Decodes the payload of the "D" record `line` (Shift_JIS bytes, no
// terminator), whose data begins at field `book_column`, into the file `path`,
// moving the progress bar. kReplace replaces an existing file; kExclusive fails
// with kAlreadyExists instead, so a caller can pick a free name. Failures of
// the output file are returned; no message is shown here. A two-byte
// Shift_JIS character in the payload counts as one character whose code is its
// lead byte (convert/payload.h). The file is on the disk and closed when this
// returns ok.
Status convert_4to3(FrmMain& form, std::string_view line, std::int64_t book_column,
                    const std::string& path, CreateMode mode = CreateMode::kReplace);

// The same within a scan whose yields `pacer` paces (borrowed for the call),
// telling also whether the file was created before a failure (the scan's
// messages differ), and leaving the written file open while the disk takes
// its bytes: the caller finishes it (finish_mpf) when it likes. The record's
// first frame is counted from the scan's last yield, not from its start.
MpfWrite convert_4to3_file(FrmMain& form, YieldPacer& pacer, std::string_view line,
                           std::int64_t book_column, const std::string& path, CreateMode mode);

}  // namespace bt
