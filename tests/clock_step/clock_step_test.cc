// The real-time clock set after a serial lock or a scan's temporary file was
// written, on the real code paths: bt-clock-step-probe judges them with
// clock_step_shim preloaded, which moves every reading of the real-time
// clock in that process and nothing else. The holders and writers are real
// processes of this test, the files on the real disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "convert/extract_mpf.h"
#include "core/file_system.h"
#include "core/frm_main.h"
#include "posix/comm_errors.h"
#include "posix/device_lock.h"
#include "posix/posix_file_system.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/support/process_views.h"
#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

using std::chrono::seconds;

// What the probe printed, line by line after its "step" line, which must
// show the step asked for.
std::string probe(seconds step, const std::string& arguments) {
  const std::string command =
      "LD_PRELOAD='" BT_CLOCK_STEP_SHIM "' BT_CLOCK_STEP=" + std::to_string(step.count()) +
      " ASAN_OPTIONS=verify_asan_link_order=0:${ASAN_OPTIONS:-} '" BT_CLOCK_STEP_PROBE "' " +
      arguments;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  const int status = ::pclose(out);
  EXPECT_EQ(status, 0) << command << "\n" << text;
  const std::string expected = "step " + std::to_string(step.count()) + "\n";
  if (text.rfind(expected, 0) != 0) {
    ADD_FAILURE() << "the probe's clock was not set by " << step.count()
                  << " s: the shim did not take hold\n"
                  << text;
    return {};
  }
  return text.substr(expected.size());
}

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A child process of the test, killed when dropped if it still runs.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Whether a byte came on `fd` within 30 s.
bool signalled(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&waiting, 1, 30000) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST(ClockStep, ALiveLockIsHeldAndAGoneOnesIsTakenHoweverTheClockWasSet) {
  test::ScratchFolder folder("bt-clock-lock");
  const std::string device = "/dev/ttyUSB7";
  const std::string path = folder.file(lock_file_name(device));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Another copy of the program that has just opened the port.
    const CommOr<DeviceLock> lock = DeviceLock::take(folder.path().string(), device);
    if (!lock.ok()) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  Child holder(pid);
  ::close(ready[1]);
  const bool locked = signalled(ready[0]);
  ::close(ready[0]);
  ASSERT_TRUE(locked) << "the holder did not take its lock";
  const std::string held = content_of(path);
  const std::string arguments = "lock '" + folder.path().string() + "' " + device;

  for (const seconds step : test::kClockSteps) {
    SCOPED_TRACE("clock set by " + std::to_string(step.count()) + " s");
    const std::string seen = probe(step, arguments);
    const std::string in_use = "holder " + std::to_string(pid) + "\ntake ERROR " +
                               std::to_string(kCommErrorPortInUse) + " ";
    EXPECT_EQ(seen.substr(0, in_use.size()), in_use) << seen;
    // Put back after a failure, so that every step is judged on its own.
    if (content_of(path) != held) {
      ADD_FAILURE() << "the live holder's lock was replaced";
      std::ofstream(path, std::ios::binary) << held;
    }
  }

  // Killed: its lock stays behind, and is taken whatever the clock.
  holder.kill();
  for (const seconds step : test::kClockSteps) {
    SCOPED_TRACE("clock set by " + std::to_string(step.count()) + " s");
    std::ofstream(path, std::ios::binary) << held;
    EXPECT_EQ(probe(step, arguments), "holder 0\ntake OK\n");
    // The probe's own lock went with it.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// A scan stopped for good in the middle of a record, its temporary file
// made; the names of the files in `folder` that are temporaries.
std::vector<std::string> temporaries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".part-") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(ClockStep, ARunningScansTemporaryStaysAndAKilledOnesGoesHoweverTheClockWasSet) {
  test::ScratchFolder folder("bt-clock-scan");
  const std::string book = "\x83\x75\x83\x62\x83\x4E";  // ブック in Shift_JIS
  std::ofstream(folder.file("getdata.txt"), std::ios::binary)
      << "\"T\",\"" + book + "\"\r\"D\",\"" + std::string(200000, '0') + "\"\r";
  std::ofstream(folder.file("empty.txt"), std::ios::binary) << "";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Another scan into the same folder, in the middle of its record.
    test::FakeMainDisplay display;
    test::FakeClock clock;
    clock.reading_step = std::chrono::milliseconds(20);  // the decoding yields
    std::unique_ptr<FileSystem> disk = make_posix_file_system();
    FrmMain form{display, *disk, clock};
    form.tmp_dir = folder.path().string();
    form.receive_path = folder.file("getdata.txt");
    display.on_yield = [&] {
      if (temporaries(folder.path()).empty()) return;
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    };
    (void)extract_mpf(form);
    ::_exit(1);
  }
  Child writer(pid);
  ::close(ready[1]);
  const bool writing = signalled(ready[0]);
  ::close(ready[0]);
  ASSERT_TRUE(writing) << "the writer never got into the middle of its record";
  const std::vector<std::string> written = temporaries(folder.path());
  ASSERT_EQ(written.size(), 1u);
  const std::string temporary = folder.file(written[0]);
  const std::string arguments =
      "scan '" + folder.path().string() + "' '" + folder.file("empty.txt") + "'";

  for (const seconds step : test::kClockSteps) {
    SCOPED_TRACE("clock set by " + std::to_string(step.count()) + " s");
    EXPECT_EQ(probe(step, arguments), "scan 0\n");
    if (!std::filesystem::exists(temporary)) {
      ADD_FAILURE() << "a running scan's file was removed";
      std::ofstream(temporary, std::ios::binary) << "put back";
    }
  }

  writer.kill();
  for (const seconds step : test::kClockSteps) {
    SCOPED_TRACE("clock set by " + std::to_string(step.count()) + " s");
    std::ofstream(temporary, std::ios::binary) << "left by a killed scan";
    EXPECT_EQ(probe(step, arguments), "scan 0\n");
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "a killed scan's file stayed";
  }
}

}  // namespace
}  // namespace bt
