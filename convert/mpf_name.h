// The names of the .mpf files, the local date and time of the conversion, and
// of the index that lists a scan's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace bt {

// "YYYYMMDD-hhmmss.mpf" for `sequence` 1; "YYYYMMDD-hhmmss_N.mpf" for N >= 2,
// so that records converted within one second each keep their own file.
std::string mpf_file_name(const LocalTime& time, int sequence);

// The index of a scan whose first file is `first_mpf_name`:
// "YYYYMMDD-hhmmss.mpf" gives "YYYYMMDD-hhmmss.index.tsv", which sorts beside it.
std::string scan_index_name(std::string_view first_mpf_name);

// A record's file (or a scan's index) is written under a hidden name beside its own and renamed
// once whole, so a name without the dot always stands for a complete file:
// ".YYYYMMDD-hhmmss.mpf.part-PID", where `final_name` is mpf_file_name's and
// `pid` the writing process.
std::string mpf_temporary_name(std::string_view final_name, long pid);

// The writing process of a name made by mpf_temporary_name from a record's
// file or an index; nullopt for any other name, which a scan therefore never
// removes.
std::optional<long> mpf_temporary_owner(std::string_view name);

}  // namespace bt
