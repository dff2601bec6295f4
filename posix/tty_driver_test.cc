/*
 * Lays out made-up /sys trees and checks which driver name and USB numbers tty_driver() finds by
 * climbing them. Each table row carries a function that builds its tree, and the loop gives every
 * row a fresh FakeKernel, so no row sees another's entries. The name found then goes through
 * driver_modem_lines(), which ties each driver to the end signal expected of it. The second test
 * covers the ways out that need no made-up tree: a real pseudo-terminal and a plain file.
 */
#include "posix/tty_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "posix/driver_modem_lines.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/pty_pair.h"

namespace bt {
namespace {

using test::FakeKernel;

// tty_driver() stats the path and goes on only for a character device. This one can be opened
// without serial hardware, and the made-up tree decides what seems to sit behind its numbers.
constexpr const char* kDevice = "/dev/null";
constexpr const char* kUsbPort = "pci0000:00/0000:00:14.0/usb1/1-2";
constexpr const char* kUsbInterface = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";

// A usb-serial adapter: the interface and the ttyUSB port each have a driver
// of their own, and the root hub above has numbers too.
void usb_serial(FakeKernel& k, const std::string& interface_driver, const std::string& port_driver,
                const std::string& vendor, const std::string& product) {
  const std::string port = std::string(kUsbInterface) + "/ttyUSB0";
  // The climb for USB numbers starts at the tty and must stop at the adapter, 1-2. If it went on
  // to the root hub it would report 1d6b:0002 instead.
  k.usb_device("pci0000:00/0000:00:14.0/usb1", "1d6b", "0002");
  k.usb_device(kUsbPort, vendor, product);
  k.bind(kUsbInterface, "usb", interface_driver);
  // The port lies one folder below the interface, and the search for a driver starts at the port.
  // With ch341 on the interface and ch341-uart here, the first step already gives ch341-uart.
  k.bind(port, "usb-serial", port_driver);
  k.tty(kDevice, port + "/tty/ttyUSB0", port);
}

TEST(TtyDriver, NamesTheDriverOfEveryKindOfPortAndWhatItTells) {
  const struct {
    const char* name;
    std::function<void(FakeKernel&)> sys;
    std::string driver;
    std::optional<UsbId> usb;
    EndSignal signal;
  } cases[] = {
      {"ftdi_sio: the ttyUSB port's own driver",
       [](FakeKernel& k) { usb_serial(k, "ftdi_sio", "ftdi_sio", "0403", "6001"); }, "ftdi_sio",
       UsbId{"0403", "6001"}, EndSignal::kCtsAndDsr},
      {"ch341: the port's driver, not the interface's",
       [](FakeKernel& k) { usb_serial(k, "ch341", "ch341-uart", "1a86", "7523"); }, "ch341-uart",
       UsbId{"1a86", "7523"}, EndSignal::kCtsAndDsr},
      {"cp210x only by looking",
       [](FakeKernel& k) { usb_serial(k, "cp210x", "cp210x", "10c4", "ea60"); }, "cp210x",
       UsbId{"10c4", "ea60"}, EndSignal::kLookingOnly},
      {"cdc_acm: the interface is the port",
       [](FakeKernel& k) {
         k.usb_device(kUsbPort, "2341", "0043");
         k.bind(kUsbInterface, "usb", "cdc_acm");
         // The tty's device is the interface itself, so the first step finds cdc_acm, while the
         // numbers come from one folder further up.
         k.tty(kDevice, std::string(kUsbInterface) + "/tty/ttyACM0", kUsbInterface);
       },
       "cdc_acm", UsbId{"2341", "0043"}, EndSignal::kDsrOnly},
      {"a built-in UART found by PNP",
       [](FakeKernel& k) {
         k.bind("pnp0/00:01", "pnp", "serial");
         k.tty(kDevice, "pnp0/00:01/tty/ttyS0", "pnp0/00:01");
       },
       "serial", std::nullopt, EndSignal::kCtsAndDsr},
      {"the serial core's own port devices of newer kernels are passed over",
       [](FakeKernel& k) {
         k.bind("pnp0/00:00", "pnp", "serial");
         k.bind("pnp0/00:00/00:00:0", "serial-base", "ctrl");
         k.bind("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
         // The search skips "port" at 00:00:0.0 and "ctrl" at 00:00:0, then takes "serial" at
         // 00:00. That is the third step of the four that kMostSteps allows.
         k.tty(kDevice, "pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0", "pnp0/00:00/00:00:0/00:00:0.0");
       },
       "serial", std::nullopt, EndSignal::kCtsAndDsr},
      {"a tty with no driver bound",
       [](FakeKernel& k) { k.tty(kDevice, "virtual/tty/tty1", "virtual/tty"); }, "", std::nullopt,
       EndSignal::kUnknown},
      {"a device /sys does not know", [](FakeKernel&) {}, "", std::nullopt, EndSignal::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    c.sys(kernel);
    const TtyDriver found = tty_driver(kDevice, kernel.folders());
    EXPECT_EQ(found.name, c.driver);
    // Holds for the row without a /sys entry too: there the major number decides, and that of
    // /dev/null is 1, outside 136 to 143.
    EXPECT_FALSE(found.pseudo_terminal);
    // An assertion that ends the test, because the lines below read found.usb wherever the row
    // expects numbers.
    ASSERT_EQ(found.usb.has_value(), c.usb.has_value());
    if (c.usb) {
      EXPECT_EQ(found.usb->vendor, c.usb->vendor);
      EXPECT_EQ(found.usb->product, c.usb->product);
    }
    EXPECT_EQ(driver_modem_lines(found.name, found.pseudo_terminal).signal, c.signal);
  }
}

TEST(TtyDriver, APseudoTerminalHasNoLinesAndAFileIsNoDevice) {
  Result<std::unique_ptr<test::PtyPair>> pty = test::PtyPair::create();
  ASSERT_TRUE(pty.is_ok());
  // Uses the default kernel folders. With no entry for the slave there, its major number marks it
  // as a pseudo-terminal and the name stays empty.
  const TtyDriver found = tty_driver(pty.value()->slave_path());
  EXPECT_TRUE(found.pseudo_terminal);
  EXPECT_EQ(driver_modem_lines(found.name, found.pseudo_terminal).signal, EndSignal::kNone);

  FakeKernel kernel;
  // A regular file fails the character device check, so the result comes back empty before the
  // kernel folders are read.
  std::ofstream(kernel.file("plain")) << "x";
  const TtyDriver file = tty_driver(kernel.file("plain"), kernel.folders());
  EXPECT_FALSE(file.pseudo_terminal);
  EXPECT_EQ(file.name, "");
  EXPECT_FALSE(file.usb);
}

}  // namespace
}  // namespace bt
