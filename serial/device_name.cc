#include "serial/device_name.h"

namespace bt {
namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::string default_device_for_port(std::int16_t number) {
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::string device_from_setting(std::int16_t number, std::string_view stored) {
  std::string_view name = trim_blanks(stored);
  if (name.empty()) return default_device_for_port(number);
  if (name.front() != '/') return "/dev/" + std::string(name);
  return std::string(name);
}

}  // namespace bt
