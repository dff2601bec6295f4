// Who writes a file that is only ever written by one process at a time and
// left behind when that process is killed (a scan's temporary file): its
// process id and, where /proc tells it, when that process started. The id
// alone is given again once the writer has ended, in this boot or after the
// next; the start tells the writer from every later process with its id, and
// needs no clock that anyone may set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/process_view.h"

namespace bt {

struct WriterMark {
  long pid = 0;
  std::optional<ProcessStart> start;  // nullopt: only the id is known
  bool operator==(const WriterMark&) const = default;
};

// "PID-TICKS-BOOT" (4242-123456-d7f805c8a18a4501896b4421368a9dd5), or "PID"
// for a mark without its start.
std::string writer_mark_text(const WriterMark& mark);

// A mark from writer_mark_text's text, exactly; nullopt for any other text.
std::optional<WriterMark> parse_writer_mark(std::string_view text);

// The mark of the process that reads `view`.
WriterMark own_writer_mark(ProcessView& view);

// Whether the writer of `mark` runs still: the process with its id runs a
// program (program_runs), and started when the mark says, in this boot. A
// mark without a start, or a process whose start this user may not read,
// counts as its writer while it runs: what goes by this keeps the file.
bool writer_runs(const WriterMark& mark, ProcessView& view);

}  // namespace bt
