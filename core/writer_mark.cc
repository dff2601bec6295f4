/*
 * Turns a process's identity, its id and where known its start, into text and back, and judges
 * whether that process still runs. Parsing splits at the first two hyphens and checks each part's
 * characters before converting it; judging compares the mark with what the view tells of the id
 * now.
 */
#include "core/writer_mark.h"

#include <charconv>

namespace bt {
namespace {

// Far beyond any process id of Linux (2^22), short of overflowing a long.
constexpr std::size_t kMaxPidDigits = 9;
constexpr std::size_t kBootDigits = 32;

bool all_of(std::string_view text, std::string_view allowed) {
  // An empty part is refused here: find_first_not_of finds nothing in it and would let it pass.
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

template <typename Number>
std::optional<Number> number(std::string_view digits) {
  Number value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string writer_mark_text(const WriterMark& mark) {
  std::string text = std::to_string(mark.pid);
  if (mark.start) {
    text += '-';
    text += std::to_string(mark.start->ticks);
    text += '-';
    text += mark.start->boot;
  }
  return text;
}

std::optional<WriterMark> parse_writer_mark(std::string_view text) {
  const std::size_t first = text.find('-');
  const std::string_view pid = text.substr(0, first);
  // The digit limit also guarantees that the conversion below yields a value: at most 999999999,
  // which fits even a 32-bit long.
  if (!all_of(pid, "0123456789") || pid.size() > kMaxPidDigits) return std::nullopt;
  WriterMark mark{*number<long>(pid), std::nullopt};
  if (first == std::string_view::npos) return mark;
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find('-');
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view ticks = rest.substr(0, second);
  const std::string_view boot = rest.substr(second + 1);
  if (!all_of(ticks, "0123456789") || !all_of(boot, "0123456789abcdef") ||
      boot.size() != kBootDigits)
    return std::nullopt;
  // Ticks have no digit limit, so twenty nines pass the check above and are refused here for
  // overflowing 64 bits.
  const std::optional<std::uint64_t> counted = number<std::uint64_t>(ticks);
  if (!counted) return std::nullopt;
  mark.start = ProcessStart{*counted, std::string(boot)};
  return mark;
}

WriterMark own_writer_mark(ProcessView& view) {
  const long self = view.own_pid();
  return {self, process_start(self, view)};
}

bool writer_runs(const WriterMark& mark, ProcessView& view) {
  // Comes before the starts are compared, so that a kernel thread is refused even when its start
  // matches the mark.
  if (!program_runs(mark.pid, view)) return false;
  if (!mark.start) return true;
  const std::optional<ProcessStart> now = process_start(mark.pid, view);
  return !now || *now == *mark.start;
}

}  // namespace bt
