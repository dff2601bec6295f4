// Run by clock_step_test with clock_step_shim preloaded: looks at a serial
// lock, or clears a folder's temporary files by a scan, as the program does,
// on a real-time clock set BT_CLOCK_STEP seconds away, and prints what it
// found.
//
//   bt-clock-step-probe lock FOLDER DEVICE   the holder that the lock file of
//                                            DEVICE in FOLDER names, then
//                                            whether the lock can be taken
//   bt-clock-step-probe scan FOLDER RECEIVE  a scan of RECEIVE into FOLDER
//
// The first line, "step N", is how far the real-time clock that the process
// reads stands from the kernel's: the test fails on any other than its own,
// so a shim that was not loaded cannot pass for one that was.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "convert/extract_mpf.h"
#include "core/file_system.h"
#include "core/frm_main.h"
#include "posix/device_lock.h"
#include "posix/posix_file_system.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"

namespace {

long step_seen() {
  timespec kernel{};
  ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &kernel);
  timespec seen{};
  ::clock_gettime(CLOCK_REALTIME, &seen);
  const double apart =
      static_cast<double>(seen.tv_sec - kernel.tv_sec) + (seen.tv_nsec - kernel.tv_nsec) / 1e9;
  return static_cast<long>(apart < 0 ? apart - 0.5 : apart + 0.5);
}

int lock(const std::string& folder, const std::string& device) {
  std::printf("holder %ld\n", bt::lock_holder(folder, device).value_or(0));
  const bt::CommOr<bt::DeviceLock> r = bt::DeviceLock::take(folder, device);
  if (r.ok()) {
    std::printf("take OK\n");
  } else {
    std::printf("take ERROR %d %s\n", r.error, r.description.c_str());
  }
  return 0;
}

int scan(const std::string& folder, const std::string& receive) {
  bt::test::FakeMainDisplay display;
  bt::test::FakeClock clock;
  std::unique_ptr<bt::FileSystem> disk = bt::make_posix_file_system();
  bt::FrmMain form{display, *disk, clock};
  form.tmp_dir = folder;
  form.receive_path = receive;
  std::printf("scan %d\n", static_cast<int>(bt::extract_mpf(form).outcome));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("step %ld\n", step_seen());
  const std::string what = argc > 1 ? argv[1] : "";
  if (argc == 4 && what == "lock") return lock(argv[2], argv[3]);
  if (argc == 4 && what == "scan") return scan(argv[2], argv[3]);
  std::fprintf(stderr, "usage: bt-clock-step-probe lock FOLDER DEVICE | scan FOLDER RECEIVE\n");
  return 2;
}
