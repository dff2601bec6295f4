#include "convert/mpf_name.h"

#include <charconv>
#include <cstdio>

namespace bt {
namespace {

constexpr std::string_view kPartMarker = ".part-";
constexpr std::string_view kExtension = ".mpf";
constexpr std::string_view kIndexExtension = ".index.tsv";
constexpr std::size_t kStampLength = 15;  // "YYYYMMDD-hhmmss"

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "YYYYMMDD-hhmmss" or "YYYYMMDD-hhmmss_N".
bool is_stamp(std::string_view stem) {
  // The length test comes first, as it makes stem[8] and the substr calls valid. Only digits are
  // checked, not whether they form a real date or time.
  if (stem.size() < kStampLength || stem[8] != '-' || !all_digits(stem.substr(0, 8)) ||
      !all_digits(stem.substr(9, 6)))
    return false;
  const std::string_view rest = stem.substr(kStampLength);
  return rest.empty() || (rest[0] == '_' && all_digits(rest.substr(1)));
}

}  // namespace

std::string mpf_file_name(const LocalTime& time, int sequence) {
  char name[64];
  int length = std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d", time.year, time.month,
                             time.day, time.hour, time.minute, time.second);
  if (sequence >= 2) {
    length += std::snprintf(name + length, sizeof name - length, "_%d", sequence);
  }
  return std::string(name, length) + std::string(kExtension);
}

std::string scan_index_name(std::string_view first_mpf_name, int attempt) {
  std::string_view stem = first_mpf_name;
  if (stem.ends_with(kExtension)) stem.remove_suffix(kExtension.size());
  if (attempt <= 1) return std::string(stem) + std::string(kIndexExtension);
  // The first file's own number, which a name that is not a scan's lacks.
  long sequence = 1;
  // A longer stem that passes is_stamp has '_' and at least one digit after the stamp, so `digits`
  // is not empty.
  if (is_stamp(stem) && stem.size() > kStampLength) {
    const std::string_view digits = stem.substr(kStampLength + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), sequence).ec == std::errc{} &&
        sequence <= kMaxSequence) {
      stem = stem.substr(0, kStampLength);
    } else {
      // from_chars has already stored a number that parsed but exceeds kMaxSequence; the count
      // restarts at 1 behind the whole stem.
      sequence = 1;
    }
  }
  std::string name(stem);
  name += '_';
  // Attempt 2 gives 1 + 2 - 1 = 2 for a plain stamp, and 4 + 2 - 1 = 5 for one ending in "_4".
  name += std::to_string(sequence + attempt - 1);
  name += kIndexExtension;
  return name;
}

std::string mpf_temporary_name(std::string_view final_name, const WriterMark& writer) {
  // Appended in order: "." + a string inserts at the front of that string,
  // moving it, and g++ 12 takes that move for an overlapping copy (-Wrestrict).
  std::string name(1, '.');
  name += final_name;
  name += kPartMarker;
  name += writer_mark_text(writer);
  return name;
}

std::optional<WriterMark> mpf_temporary_owner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const std::size_t marker = name.rfind(kPartMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view file = name.substr(1, marker - 1);
  const std::string_view extension = file.ends_with(kIndexExtension) ? kIndexExtension : kExtension;
  if (!file.ends_with(extension) || !is_stamp(file.substr(0, file.size() - extension.size())))
    return std::nullopt;
  return parse_writer_mark(name.substr(marker + kPartMarker.size()));
}

}  // namespace bt
