/*
 * Checks the exact messages about busy and missing ports against a made-up set of processes and
 * USB devices. Each test runs a table of cases, and each case builds its own FakeKernel, so no
 * process leaks from one into the next. The device itself is a real node, /dev/null, because the
 * code under test calls stat() on it. Lock files are judged on real processes, which is why the
 * second test starts some of its own.
 */
#include "platform/port_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/fake_kernel.h"
#include "tests/support/lock_holders.h"

namespace bt {
namespace {

using testing::FakeKernel;

// The device: any character device serves, its number is what is matched.
constexpr const char* kDevice = "/dev/null";
// A character device as well, but with another number: a match by kind alone would wrongly name
// the processes that have only this one open.
constexpr const char* kOther = "/dev/zero";
// In the range a lock file may name, and far above the process IDs a test
// runs with, so never this test's own.
constexpr long kPid = 4'000'001;

// Makes kDevice appear as a serial adapter with these USB numbers. The port's path lies below that
// of the USB device, and the tty's below the port's; the three must stay in step.
void on_usb(FakeKernel& k, const std::string& vendor, const std::string& product) {
  const std::string port = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0";
  k.usb_device("pci0000:00/0000:00:14.0/usb1/1-2", vendor, product);
  k.bind(port, "usb-serial", "ch341-uart");
  k.tty(kDevice, port + "/tty/ttyUSB0", port);
}

// The part of the advice that is the same for every device; each case adds the udev rule it
// expects. The wording repeats that of port_holder.cc, so a change there has to be made here too.
const std::string kModemManagerWait =
    "ModemManager は新しい機器がﾓﾃﾞﾑかどうかを数秒かけて調べます。数秒待ってからやり直して"
    "ください。\n"
    "毎回こうなるなら、この機器を調べさせないように、次の1行を "
    "/etc/udev/rules.d/99-brenvik-tolvane.rules に書いて、機器を差し直してください：\n";

TEST(PortHolder, NamesTheHolderAndSaysWhatToDoAboutAService) {
  const struct {
    const char* name;
    std::function<void(FakeKernel&, const std::string& lock_folder)> setup;
    std::string text;  // "LOCKS" stands for the lock folder
  } cases[] = {
      {"a program with the device open, under another name of it",
       [](FakeKernel& k, const std::string&) {
         // The descriptor leads to a link and not to /dev/null by name, so the holder is found
         // only if the device numbers are compared.
         std::filesystem::create_symlink(kDevice, k.file("by-id-link"));
         k.process(kPid, "minicom", {{kOther, k.file("by-id-link")}});
         // Has descriptors, but none on the device, so it must not appear in the text.
         k.process(kPid + 1, "bash", {{kOther, kOther}});
       },
       "minicom (PID 4000001) が /dev/null を開いています"},
      {"every other holder, and not this process beside them",
       [](FakeKernel& k, const std::string&) {
         // Uses the real process ID of the test, because that is what find_port_holders() compares
         // with getpid().
         k.process(::getpid(), "self", {{kDevice}});
         // Added before the lower process ID, while the expected text has them in rising order.
         k.process(kPid + 1, "cu", {{kDevice}});
         k.process(kPid, "minicom", {{kDevice}});
       },
       "minicom (PID 4000001) が /dev/null を開いています\n"
       "cu (PID 4000002) が /dev/null を開いています"},
      {"ModemManager on a USB adapter: wait, or the rule with its numbers",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "1a86", "7523");
         // The device is the second descriptor here, so the search must go on past the first.
         k.process(kPid, "ModemManager", {{kOther, kDevice}});
       },
       "ModemManager (PID 4000001) が /dev/null を開いています\n" + kModemManagerWait +
           "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"ModemManager on a port without USB numbers: the rule by the kernel's name",
       [](FakeKernel& k, const std::string&) { k.process(kPid, "ModemManager", {{kDevice}}); },
       "ModemManager (PID 4000001) が /dev/null を開いています\n" + kModemManagerWait +
           "KERNEL==\"null\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"brltty: the package to remove, or its rule",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "1a86", "7523");
         k.process(kPid, "brltty", {{kDevice}});
       },
       "brltty (PID 4000001) が /dev/null を開いています\n"
       "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が、この機器を点字ﾃﾞｨｽﾌﾟﾚｲと見て使っています。\n"
       "点字ﾃﾞｨｽﾌﾟﾚｲを使わないなら、sudo apt remove brltty で取り除いてください。使うなら、"
       "/etc/brltty.conf の braille-device にその表示器を指定してください。udev の規則 "
       "85-brltty.rules が brltty を起動しているなら、それを /etc/udev/rules.d/ に写して、"
       "この機器 (1a86:7523) の行を消してください。"},
      {"an open descriptor goes before the lock file",
       [](FakeKernel& k, const std::string& locks) {
         k.process(kPid, "minicom", {{kDevice}});
         // Names a third process ID, which would show up in the text if the lock file were
         // consulted although a descriptor was found.
         std::ofstream(locks + "/LCK..null") << "4000009\n";
       },
       "minicom (PID 4000001) が /dev/null を開いています"},
      {"ModemManager's descriptors hidden: it may be the holder",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "0403", "6001");
         // nullopt stands for descriptors that cannot be looked at, unlike a list without the
         // device, which would clear the process.
         k.process(kPid, "ModemManager", std::nullopt);
         // Hidden in the same way, but not one of the two services, so it must be left out.
         k.process(kPid + 1, "sshd", std::nullopt);
       },
       "ModemManager (PID 4000001) が /dev/null を開いているかもしれません\n" + kModemManagerWait +
           "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"ModemManager's descriptors hidden, but the port is not on USB: not its",
       [](FakeKernel& k, const std::string&) { k.process(kPid, "ModemManager", std::nullopt); },
       ""},
      {"only an ordinary program's descriptors hidden: nobody to name",
       [](FakeKernel& k, const std::string&) { k.process(kPid, "sshd", std::nullopt); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    const std::string locks = kernel.file("lock");
    std::filesystem::create_directories(locks);
    c.setup(kernel, locks);
    std::string expected = c.text;
    if (std::size_t at = expected.find("LOCKS"); at != std::string::npos)
      expected.replace(at, 5, locks);
    EXPECT_EQ(port_holder_text(kDevice, locks, kernel.folders()), expected);
  }
}

// The lock file names a holder only while its lock holds, as judged when the
// lock is taken: the processes are this system's, their names the fake's.
TEST(PortHolder, TheLockFileNamesOnlyAProcessThatMayHaveWrittenIt) {
  testing::LockHolders holders;  // started before the lock files below
  ASSERT_TRUE(holders.ok());
  // The process ID differs from run to run, so the expected texts are put together here.
  const std::string live = std::to_string(holders.live);
  const std::string named =
      "cu (PID " + live + ") が /dev/null を使っています (ﾛｯｸﾌｧｲﾙ LOCKS/LCK..null)";
  const struct {
    const char* name;
    std::string content;
    bool long_ago;  // written an hour ago, by the file's time before its process started
    bool has_name;  // the fake shows the process's name
    std::string text;
  } cases[] = {
      {"a live process", "   " + live + "\n", false, true, named},
      {"a live process whose name cannot be read", live, false, false,
       "PID " + live + " のﾌﾟﾛｸﾞﾗﾑ が /dev/null を使っています (ﾛｯｸﾌｧｲﾙ LOCKS/LCK..null)"},
      // Named whatever the file's time says: the clock may have been set.
      {"a live process, by the file's time started after the lock", live + "\n", true, true, named},
      {"a process that has gone", std::to_string(holders.dead) + "\n", false, true, ""},
      {"a zombie", std::to_string(holders.zombie) + "\n", false, true, ""},
      {"no process ID", "", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    const std::string locks = kernel.file("lock");
    std::filesystem::create_directories(locks);
    const std::string lock = locks + "/LCK..null";
    // The temporary stream closes at the end of this statement. The content is therefore on disk
    // before the file's time is set back below; a later write would move the time forward again.
    std::ofstream(lock) << c.content;
    if (c.long_ago) {
      timespec then{};
      ::clock_gettime(CLOCK_REALTIME, &then);
      then.tv_sec -= 3600;
      // Access time and modification time, in the order utimensat() takes them.
      const timespec times[2] = {then, then};
      ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    }
    if (c.has_name) {
      // The dead process and the zombie get a name too, so their empty text must come from the
      // judgement of the lock and not from a name that was missing. With only kOther open, none of
      // them is found by its descriptors, which would end the search before the lock file.
      for (const long pid : {holders.live, holders.dead, holders.zombie})
        kernel.process(pid, "cu", {{kOther}});
    }
    std::string expected = c.text;
    // The folder is known only once the fake exists, so the table holds a five-letter mark that is
    // replaced here.
    if (std::size_t at = expected.find("LOCKS"); at != std::string::npos)
      expected.replace(at, 5, locks);
    EXPECT_EQ(port_holder_text(kDevice, locks, kernel.folders()), expected);
  }
}

// The hint needs both an adapter's name and a running brltty; the last two cases each take one of
// them away. The devices need not exist on the machine, as only their names are read.
TEST(PortHolder, AMissingUsbAdapterMayHaveBeenTakenByBrltty) {
  const std::string taken =
      "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が動いています。CH340 などの機器は、差すとすぐ brltty "
      "に取られて消えることがあります。\n"
      "点字ﾃﾞｨｽﾌﾟﾚｲを使わないなら、sudo apt remove brltty で取り除いてください。使うなら、"
      "/etc/brltty.conf の braille-device にその表示器を指定してください。udev の規則 "
      "85-brltty.rules が brltty を起動しているなら、それを /etc/udev/rules.d/ に写して、"
      "この機器の行を消してください。";
  const struct {
    const char* device;
    const char* running;
    std::string text;
  } cases[] = {
      {"/dev/ttyUSB0", "brltty", taken},
      {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "brltty", taken},
      {"/dev/ttyACM0", "brltty", taken},
      {"/dev/ttyS4", "brltty", ""},  // not an adapter brltty could take
      {"/dev/ttyUSB0", "ModemManager", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " with " + c.running);
    FakeKernel kernel;
    // The descriptors are hidden on purpose: the hint must rest on the process's name alone.
    kernel.process(kPid, c.running, std::nullopt);
    EXPECT_EQ(missing_device_hint(c.device, kernel.folders()), c.text);
  }
}

}  // namespace
}  // namespace bt
