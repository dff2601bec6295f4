#include "qt/open_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/pty_pair.h"

namespace bt {
namespace {

using namespace std::chrono_literals;
using test::run_events_for;
using test::run_events_until;

constexpr long kPid = 4'000'001;

// The device's node opened and closed again by "another program": inotify
// tells of it whoever opens it.
void open_and_close(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

// Who opened the device is looked for at every process, which takes seconds
// on a crowded system and may hang on a look at /proc: the watch goes on
// meanwhile, tells of the open as still looked for, also once the device has
// closed, and names the opener when the look ends. The played /proc's opener
// can be named only once the test lets its name go.
TEST(OpenWatch, AnOpenerIsLookedForWhileTheWatchGoesOnAndNamedWhenFound) {
  auto pty = test::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  const std::string& device = pty.value()->slave_path();
  test::FakeKernel kernel;
  OpenWatch watch(device, kernel.folders());
  run_events_for(20);  // the look at the start, at nobody
  ASSERT_EQ(watch.openers(), std::vector<PortOpener>{});

  kernel.process(kPid, "minicom", {{device}});
  kernel.hold_name(kPid);
  const std::vector<PortOpener> looking{{PortOpener::Seen::kLooking, 0, {}, {}}};
  {
    // Ends the wait of a watch that waits for the name.
    test::LateRelease late(kernel, kPid, "minicom", 3s);
    open_and_close(device);
    EXPECT_TRUE(run_events_until([&] { return watch.openers() == looking; }));
    EXPECT_FALSE(late.released()) << "the watch waited for the opener's name";
  }
  // The port closes.
  watch.catch_up();
  watch.stop_watching();
  EXPECT_EQ(watch.openers(), looking);

  ASSERT_TRUE(kernel.release_name(kPid, "minicom"));
  const std::vector<PortOpener> named{{PortOpener::Seen::kNamed, kPid, "minicom", {}}};
  EXPECT_TRUE(run_events_until([&] { return watch.openers() == named; }));
  // The device is not watched any more.
  open_and_close(device);
  run_events_for(50);
  EXPECT_EQ(watch.openers(), named);
}

// A watch dropped while its look hangs: the look ends by itself later and
// touches nothing of the watch (the address sanitizer build would see it).
TEST(OpenWatch, AWatchDroppedDuringALookLeavesTheLookToItself) {
  auto pty = test::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  const std::string& device = pty.value()->slave_path();
  test::FakeKernel kernel;
  kernel.process(kPid, "minicom", {{device}});
  kernel.hold_name(kPid);
  auto watch = std::make_unique<OpenWatch>(device, kernel.folders());
  open_and_close(device);
  run_events_for(20);
  watch.reset();
  EXPECT_TRUE(kernel.release_name(kPid, "minicom"));
  run_events_for(50);
}

}  // namespace
}  // namespace bt
