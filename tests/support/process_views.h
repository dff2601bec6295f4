// Machines for the rules that judge the process a file names
// (core/process_view.h): this one with its real-time clock set some way off
// since the files a test looks at were written, and one whose processes the
// test chooses.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "posix/this_machine.h"

namespace bt::test {

// The steps the rules must withstand: a correction of a few seconds, a
// minute, and a clock an hour off (a time zone taken for UTC), each way.
inline constexpr std::chrono::seconds kClockSteps[] = {
    std::chrono::seconds(3),  std::chrono::seconds(-3), std::chrono::minutes(1),
    std::chrono::minutes(-1), std::chrono::hours(1),    std::chrono::hours(-1),
};

// This machine after its real-time clock was set `step` away (as NTP sets it
// a while after the boot, or an administrator with date -s): the time since
// the boot, the processes and their starts stay as they are.
class SteppedMachine : public ThisMachine {
 public:
  explicit SteppedMachine(std::chrono::seconds step) : step_(step) {}
  timespec real_time() override {
    timespec now = ThisMachine::real_time();
    now.tv_sec += step_.count();
    return now;
  }

 private:
  std::chrono::seconds step_;
};

// A machine with the processes in `stats` alone, each with the fields of its
// /proc/PID/stat after the name (nullopt: this user may not look), booted as
// `boot`.
class ChosenProcesses : public ThisMachine {
 public:
  static constexpr std::uint64_t kKernelThread = 0x00200000;  // PF_KTHREAD

  std::map<long, std::optional<std::string>> stats;
  std::string boot = std::string(32, 'b');

  // The fields of a process in `state` ('S', 'Z', ...) with `flags` that
  // started `ticks` after the boot.
  static std::string fields(char state, std::uint64_t flags, std::uint64_t ticks) {
    return std::string(1, state) + " 1 1 1 0 -1 " + std::to_string(flags) +
           " 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(ticks) + " 0 0";
  }

  bool signal_reaches(long pid) override { return stats.count(pid) > 0; }
  std::optional<std::string> stat_fields(long pid) override {
    auto it = stats.find(pid);
    return it == stats.end() ? std::nullopt : it->second;
  }
  std::optional<std::string> boot_id() override { return boot; }
};

}  // namespace bt::test
