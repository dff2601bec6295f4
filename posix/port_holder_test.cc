#include "posix/port_holder.h"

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

using test::FakeKernel;

// The device: any character device serves, its number is what is matched.
constexpr const char* kDevice = "/dev/null";
constexpr const char* kOther = "/dev/zero";
// In the range a lock file may name, and far above the process IDs a test
// runs with, so never this test's own.
constexpr long kPid = 4'000'001;

constexpr const char* kUsbDevice = "pci0000:00/0000:00:14.0/usb1/1-2";
constexpr const char* kInterface = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";

// A usb-serial adapter (FTDI, CH340, …): one vendor-specific interface with
// its ttyUSB port, which is the device.
void on_usb(FakeKernel& k, const std::string& vendor, const std::string& product) {
  const std::string port = std::string(kInterface) + "/ttyUSB0";
  k.usb_device(kUsbDevice, vendor, product);
  k.usb_interface(kInterface);
  k.bind(kInterface, "usb", "ch341");
  k.bind(port, "usb-serial", "ch341-uart");
  k.tty(kDevice, port + "/tty/ttyUSB0", port);
}

// A CDC-ACM device whose ttyACM0 is the device, AT-capable as the kernel's
// own gadget says it is; with `ports` ttys in all.
void on_acm(FakeKernel& k, int ports) {
  k.usb_device(kUsbDevice, "1d6b", "0104");
  k.usb_interface(kInterface, "02", "02", "01");
  k.bind(kInterface, "usb", "cdc_acm");
  k.tty(kDevice, std::string(kInterface) + "/tty/ttyACM0", kInterface);
  for (int n = 1; n < ports; ++n) {
    const std::string other = std::string(kUsbDevice) + "/1-2:1." + std::to_string(2 * n);
    k.usb_interface(other, "02", "02", "01");
    k.port(other, "tty/ttyACM" + std::to_string(n));
  }
}

// ModemManager runs as root: its descriptors are hidden from an ordinary
// user, as is every other root process's.
void modem_manager(FakeKernel& k,
                   const std::vector<std::string>& arguments = {"/usr/sbin/ModemManager"}) {
  k.process(kPid + 10, "ModemManager", std::nullopt);
  k.arguments(kPid + 10, arguments);
}

const std::string kModemManagerAdvice =
    "ModemManager (ﾓﾃﾞﾑを管理するｻｰﾋﾞｽ) が、差し込まれたこの機器をﾓﾃﾞﾑかどうか調べています。"
    "その間 (差し込んでから約20秒) はﾎﾟｰﾄを開いたままにして、ｻﾞｳﾙｽに AT ｺﾏﾝﾄﾞを送ります。"
    "しばらく待ってからやり直してください。\n"
    "毎回こうならないように、次の1行を /etc/udev/rules.d/99-brenvik-tolvane.rules に書いて、"
    "機器を差し直してください：\n";
const std::string kBrlttyRemedy =
    "点字ﾃﾞｨｽﾌﾟﾚｲを使わないなら、sudo apt remove brltty で取り除いてから、機器を差し直して"
    "ください。使うなら、/etc/brltty.conf でその表示器を braille-device usb:ｼﾘｱﾙ番号 か "
    "braille-driver 機種 (2文字) で指定し、sudo systemctl restart brltty を実行してから、"
    "機器を差し直してください。";
const std::string kHidden =
    "他のﾕｰｻﾞｰのﾌﾟﾛｾｽが /dev/null を開いています (どのﾌﾟﾛｾｽかは、このﾕｰｻﾞｰには見えません)";
const std::string kCandidate = "ID_MM_CANDIDATE=1";

TEST(PortHolder, NamesTheHolderAndSaysWhatToDoAboutAService) {
  const struct {
    const char* name;
    std::function<void(FakeKernel&, const std::string& lock_folder)> setup;
    std::string text;
  } cases[] = {
      {"a program with the device open, under another name of it",
       [](FakeKernel& k, const std::string&) {
         std::filesystem::create_symlink(kDevice, k.file("by-id-link"));
         k.process(kPid, "minicom", {{kOther, k.file("by-id-link")}});
         k.process(kPid + 1, "bash", {{kOther, kOther}});
       },
       "minicom (PID 4000001) が /dev/null を開いています"},
      {"every other holder, and not this process beside them",
       [](FakeKernel& k, const std::string&) {
         k.process(::getpid(), "self", {{kDevice}});
         k.process(kPid + 1, "cu", {{kDevice}});
         k.process(kPid, "minicom", {{kDevice}});
       },
       "minicom (PID 4000001) が /dev/null を開いています\n"
       "cu (PID 4000002) が /dev/null を開いています"},
      {"ModemManager seen with it open on a USB adapter: wait, or the rule with its numbers",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "1a86", "7523");
         k.process(kPid, "ModemManager", {{kOther, kDevice}});
       },
       "ModemManager (PID 4000001) が /dev/null を開いています\n" + kModemManagerAdvice +
           "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"ModemManager seen with it open on a port without USB numbers: the rule by its name",
       [](FakeKernel& k, const std::string&) { k.process(kPid, "ModemManager", {{kDevice}}); },
       "ModemManager (PID 4000001) が /dev/null を開いています\n" + kModemManagerAdvice +
           "KERNEL==\"null\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"brltty seen with it open: what keeps brltty off",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "1a86", "7523");
         k.process(kPid, "brltty", {{kDevice}});
       },
       "brltty (PID 4000001) が /dev/null を開いています\n"
       "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が、この機器を点字ﾃﾞｨｽﾌﾟﾚｲと見て使っています。\n" +
           kBrlttyRemedy},
      {"an open descriptor goes before the lock file",
       [](FakeKernel& k, const std::string& locks) {
         k.process(kPid, "minicom", {{kDevice}});
         std::ofstream(locks + "/LCK..null") << "4000009\n";
       },
       "minicom (PID 4000001) が /dev/null を開いています"},
      {"nobody seen, and only root's processes hidden: another user's process, not a guess",
       [](FakeKernel& k, const std::string&) {
         k.process(kPid, "python3", std::nullopt);
         k.process(kPid + 1, "bash", {{kOther}});
       },
       kHidden},
      {"nobody seen and nothing hidden: nobody to name",
       [](FakeKernel& k, const std::string&) { k.process(kPid, "bash", {{kOther}}); }, ""},
      {"ModemManager runs, but it leaves an FTDI adapter alone: not named",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "0403", "6001");
         k.udev(kDevice, {kCandidate});
         modem_manager(k);
       },
       kHidden},
      {"a single ttyACM is left alone too",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 1);
         k.udev(kDevice, {kCandidate});
         modem_manager(k);
       },
       kHidden},
      {"a two-port ACM device that came 5 s ago: ModemManager probes it, said plainly",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 2);
         k.udev(kDevice, {kCandidate}, 5);
         modem_manager(k);
       },
       kHidden + "\n" + kModemManagerAdvice +
           "ATTRS{idVendor}==\"1d6b\", ATTRS{idProduct}==\"0104\", "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"the same device plugged in 5 minutes ago: ModemManager is done with it",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 2);
         k.udev(kDevice, {kCandidate}, 300);
         modem_manager(k);
       },
       kHidden},
      {"the same device, but ModemManager does not run",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 2);
         k.udev(kDevice, {kCandidate});
         k.process(kPid, "systemd", std::nullopt);
       },
       kHidden},
      {"the same device, not a candidate for udev",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 2);
         k.udev(kDevice, {"ID_BUS=usb"});
         modem_manager(k);
       },
       kHidden},
      {"the same device, ignored by a rule like the one the message gives",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 2);
         k.udev(kDevice, {kCandidate, "ID_MM_DEVICE_IGNORE=1"});
         modem_manager(k);
       },
       kHidden},
      {"an ACM device that speaks no AT commands, though it has two ports",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 2);
         std::ofstream(k.file("sys/devices/") + kInterface + "/bInterfaceProtocol") << "00\n";
         k.udev(kDevice, {kCandidate});
         modem_manager(k);
       },
       kHidden},
      {"a CH340 on a USB device that also has a network interface",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "1a86", "7523");
         k.usb_interface(std::string(kUsbDevice) + "/1-2:1.1");
         k.port(std::string(kUsbDevice) + "/1-2:1.1", "net/usb0");
         k.udev(kDevice, {kCandidate});
         modem_manager(k);
       },
       kHidden + "\n" + kModemManagerAdvice +
           "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"an FTDI adapter that udev hands to ModemManager by name",
       [](FakeKernel& k, const std::string&) {
         on_usb(k, "0403", "6001");
         k.udev(kDevice, {kCandidate, "ID_MM_DEVICE_PROCESS=1"});
         modem_manager(k, {"/usr/sbin/ModemManager", "--filter-policy=ALLOWLIST-ONLY"});
       },
       kHidden + "\n" + kModemManagerAdvice +
           "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"a two-port ACM device under the allowlist-only policy",
       [](FakeKernel& k, const std::string&) {
         on_acm(k, 2);
         k.udev(kDevice, {kCandidate});
         modem_manager(k, {"/usr/sbin/ModemManager", "--filter-policy", "allowlist-only"});
       },
       kHidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    const std::string locks = kernel.file("lock");
    std::filesystem::create_directories(locks);
    c.setup(kernel, locks);
    EXPECT_EQ(port_holder_text(kDevice, locks, kernel.folders()), c.text);
  }
}

// Any program may give itself a name that acts in the message instead of
// showing: turns the text around it, clears the terminal, breaks the line.
// The message shows such a name written out.
TEST(PortHolder, AHolderWhoseNameWouldActIsNamedVisibly) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"\xe2\x80\xae"
       "moc.exe",
       "\\u202emoc.exe"},
      {"\x1b[2Jminicom", "\\x1b[2Jminicom"},
      {"cu\nroot", "cu\\x0aroot"},
      {"tab\there", "tab\\x09here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    FakeKernel kernel;
    const std::string locks = kernel.file("lock");
    std::filesystem::create_directories(locks);
    kernel.process(kPid, c.name, {{kDevice}});
    const std::string text = port_holder_text(kDevice, locks, kernel.folders());
    EXPECT_NE(text.find(c.shown + " (PID 4000001)"), std::string::npos) << text;
    EXPECT_EQ(text.find(c.name), std::string::npos) << "the name as it acts: " << text;
  }
}

// Asked to stop, the look at every process's descriptors ends with nobody
// named: what it saw of only some processes would name the wrong one, or
// none where there is one.
TEST(PortHolder, ALookAskedToStopNamesNobody) {
  FakeKernel kernel;
  const std::string locks = kernel.file("lock");
  std::filesystem::create_directories(locks);
  kernel.process(kPid, "minicom", {{kDevice}});
  kernel.process(kPid + 1, "python3", std::nullopt);
  std::stop_source stop;
  EXPECT_EQ(port_holder_text(kDevice, locks, kernel.folders(), stop.get_token()),
            "minicom (PID 4000001) が /dev/null を開いています");
  stop.request_stop();
  EXPECT_EQ(port_holder_text(kDevice, locks, kernel.folders(), stop.get_token()), "");
}

// The lock file names a holder only while its lock holds, as judged when the
// lock is taken: the processes are this system's, their names the fake's.
TEST(PortHolder, TheLockFileNamesOnlyAProcessThatMayHaveWrittenIt) {
  test::LockHolders holders;  // started before the lock files below
  ASSERT_TRUE(holders.ok());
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
    std::ofstream(lock) << c.content;
    if (c.long_ago) {
      timespec then{};
      ::clock_gettime(CLOCK_REALTIME, &then);
      then.tv_sec -= 3600;
      const timespec times[2] = {then, then};
      ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    }
    if (c.has_name) {
      for (const long pid : {holders.live, holders.dead, holders.zombie})
        kernel.process(pid, "cu", {{kOther}});
    }
    std::string expected = c.text;
    if (std::size_t at = expected.find("LOCKS"); at != std::string::npos)
      expected.replace(at, 5, locks);
    EXPECT_EQ(port_holder_text(kDevice, locks, kernel.folders()), expected);
  }
}

// brltty's claim: the adapter's interface taken through usbfs. Its
// descriptors are root's; where they can be looked at, the USB device's node
// (played by /dev/zero) must be among them.
TEST(PortHolder, AMissingOrLostAdapterIsBlamedOnBrlttyOnlyWhenItsClaimIsSeen) {
  // A lost one also when its interface, ours at the open, is left with no
  // driver while brltty runs: brltty took it and let go again.
  const std::string taken =
      "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が USB 機器 1a86:7523 (USB Serial) を点字ﾃﾞｨｽﾌﾟﾚｲと見て"
      "取ったため、そのｼﾘｱﾙﾎﾟｰﾄは消えています。\n" +
      kBrlttyRemedy;
  enum class Brltty { kNone, kHidden, kHoldingTheUsbNode, kHoldingOther };
  enum class Interface { kNone, kSerialDriver, kUsbfs, kNoDriver };
  const struct {
    const char* device;
    Brltty brltty;
    Interface interface;
    std::string text;
    std::optional<std::string> lost;  // when the lost adapter's text differs
  } cases[] = {
      {"/dev/ttyUSB0", Brltty::kHidden, Interface::kUsbfs, taken, std::nullopt},
      {"/dev/ttyUSB0", Brltty::kHoldingTheUsbNode, Interface::kUsbfs, taken, std::nullopt},
      {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", Brltty::kHidden, Interface::kUsbfs,
       taken, std::nullopt},
      {"/dev/ttyACM0", Brltty::kHidden, Interface::kUsbfs, taken, std::nullopt},
      // Start-up before anything is plugged in, or an adapter brltty leaves
      // alone, with brltty running: not its doing.
      {"/dev/ttyUSB0", Brltty::kHidden, Interface::kNone, "", std::nullopt},
      {"/dev/ttyUSB0", Brltty::kHidden, Interface::kSerialDriver, "", std::nullopt},
      {"/dev/ttyUSB0", Brltty::kHidden, Interface::kNoDriver, "", taken},
      {"/dev/ttyUSB0", Brltty::kNone, Interface::kNoDriver, "", std::nullopt},
      // Another program's claim.
      {"/dev/ttyUSB0", Brltty::kNone, Interface::kUsbfs, "", std::nullopt},
      {"/dev/ttyUSB0", Brltty::kHoldingOther, Interface::kUsbfs, "", std::nullopt},
      // Not an adapter's name at all.
      {"/dev/ttyS4", Brltty::kHidden, Interface::kUsbfs, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " brltty " + std::to_string(int(c.brltty)) +
                 " interface " + std::to_string(int(c.interface)));
    FakeKernel kernel;
    switch (c.brltty) {
      case Brltty::kNone:
        kernel.process(kPid, "bash", {{kOther}});
        break;
      case Brltty::kHidden:
        kernel.process(kPid, "brltty", std::nullopt);
        break;
      case Brltty::kHoldingTheUsbNode:
        kernel.process(kPid, "brltty", {{kDevice, kOther}});
        break;
      case Brltty::kHoldingOther:
        kernel.process(kPid, "brltty", {{kDevice}});
        break;
    }
    if (c.interface != Interface::kNone) {
      kernel.usb_device(kUsbDevice, "1a86", "7523");
      kernel.usb_details(kUsbDevice, "USB Serial", kOther);
      kernel.usb_interface(kInterface);
      if (c.interface == Interface::kUsbfs) kernel.bind(kInterface, "usb", "usbfs");
      if (c.interface == Interface::kSerialDriver) kernel.bind(kInterface, "usb", "ch341");
    }
    EXPECT_EQ(missing_device_hint(c.device, kernel.folders()), c.text);
    if (std::string(c.device) == "/dev/ttyUSB0") {
      const std::string interface = kernel.file("sys/devices/") + kInterface;
      EXPECT_EQ(lost_device_hint(interface, kernel.folders()), c.lost.value_or(c.text)) << "lost";
    }
  }
}

}  // namespace
}  // namespace bt
