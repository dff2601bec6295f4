// The names of the .mpf files, the local date and time of the conversion, and
// of the index that lists a scan's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/writer_mark.h"

namespace bt {

// "YYYYMMDD-hhmmss.mpf" for `sequence` 1; "YYYYMMDD-hhmmss_N.mpf" for N >= 2,
// so that records converted within one second each keep their own file.
std::string mpf_file_name(const LocalTime& time, int sequence);

// Far more files than one second can hold; only a file system that claims
// every name is taken gets this far.
inline constexpr int kMaxSequence = 100000;

// The index of a scan whose first file is `first_mpf_name`:
// "YYYYMMDD-hhmmss.mpf" gives "YYYYMMDD-hhmmss.index.tsv", which sorts beside
// it. That name may be taken, by the index of an earlier scan whose files were
// deleted since; the index is never put over it, and takes the next number as
// the .mpf files of one second do: `attempt` 2, 3, ... counts on from the
// first file's own number ("YYYYMMDD-hhmmss_2.index.tsv", ...; for
// "YYYYMMDD-hhmmss_4.mpf" "_5", ...). The name stays one that
// mpf_temporary_owner knows, so a leftover of its temporary is cleared.
std::string scan_index_name(std::string_view first_mpf_name, int attempt = 1);

// A record's file (or a scan's index) is written under a hidden name beside
// its own and renamed once whole, so a name without the dot always stands for
// a complete file: ".YYYYMMDD-hhmmss.mpf.part-MARK", where `final_name` is
// mpf_file_name's and MARK the text of `writer`, the writing process's mark
// (core/writer_mark.h).
std::string mpf_temporary_name(std::string_view final_name, const WriterMark& writer);

// The writer's mark in a name made by mpf_temporary_name from a record's file
// or an index, also one with the id alone, as older versions of the program
// made them; nullopt for any other name, which a scan therefore never
// removes.
std::optional<WriterMark> mpf_temporary_owner(std::string_view name);

}  // namespace bt
