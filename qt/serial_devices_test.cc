/*
 * Checks the naming, lookup and summary of serial devices without any hardware. A scratch folder
 * plays /dev, with plain files as devices and real symbolic links to them, and a hand-written list
 * takes the place of the system's enumeration. The tests pass that list through name_by_id first
 * where links matter, then look at the names or search by path.
 */
#include "qt/serial_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

// /dev in a scratch folder: two adapters, one of them with a by-id link.
struct FakeDev : ::testing::Test {
  test::ScratchFolder scratch{"bt-serial-devices"};
  fs::path root = scratch.path();
  std::string dev, by_id;
  void SetUp() override {
    dev = (root / "dev").string();
    by_id = (root / "dev/serial/by-id").string();
    fs::create_directories(by_id);
    for (const char* name : {"ttyUSB0", "ttyACM0"}) std::ofstream(fs::path(dev) / name);
    // The target is relative to the link's own folder: two levels up from dev/serial/by-id is dev.
    fs::create_symlink("../../ttyUSB0",
                       fs::path(by_id) / "usb-FTDI_FT232R_USB_UART_A10K3TQZ-if00-port0");
    // A link to a device that has gone.
    fs::create_symlink("../../ttyUSB9", fs::path(by_id) / "usb-gone-if00-port0");
  }
  // In the state before name_by_id: sorted by path, each name equal to its device. The tests rely
  // on this order, with ttyACM0 at index 0 and ttyUSB0 at index 1.
  std::vector<SerialDevice> detected() {
    return {{dev + "/ttyACM0", dev + "/ttyACM0", "", "", ""},
            {dev + "/ttyUSB0", dev + "/ttyUSB0", "FTDI", "FT232R USB UART", "A10K3TQZ"}};
  }
};

TEST_F(FakeDev, AnAdapterWithALinkIsNamedByIt) {
  std::vector<SerialDevice> devices = detected();
  name_by_id(devices, by_id);
  EXPECT_EQ(devices[0].name, dev + "/ttyACM0");
  EXPECT_EQ(devices[1].name, by_id + "/usb-FTDI_FT232R_USB_UART_A10K3TQZ-if00-port0");
  EXPECT_EQ(devices[1].device, dev + "/ttyUSB0");

  // No by-id folder (no USB adapter plugged in since boot): names stay.
  devices = detected();
  name_by_id(devices, (root / "none").string());
  EXPECT_EQ(devices[1].name, dev + "/ttyUSB0");
}

TEST_F(FakeDev, APathFindsTheDeviceItOpens) {
  std::vector<SerialDevice> devices = detected();
  name_by_id(devices, by_id);
  // Lies outside the by-id folder and matches no stored name, so it can be found only by resolving
  // it.
  fs::create_symlink(fs::path(dev) / "ttyUSB0", root / "my-adapter");
  struct Case {
    std::string path;
    const char* device;  // null: none
  } cases[] = {
      {by_id + "/usb-FTDI_FT232R_USB_UART_A10K3TQZ-if00-port0", "ttyUSB0"},
      {dev + "/ttyUSB0", "ttyUSB0"},
      {(root / "my-adapter").string(), "ttyUSB0"},
      {dev + "/ttyACM0", "ttyACM0"},
      {by_id + "/usb-gone-if00-port0", nullptr},
      {dev + "/ttyS2", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const SerialDevice* found = find_device(devices, c.path);
    if (c.device == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      // Compares the device path, not the name, because name_by_id has already changed the name of
      // ttyUSB0.
      EXPECT_EQ(found->device, dev + "/" + c.device) << c.path;
    }
  }
}

// Covers the separators too: no blank or comma may be left at the edge when a part is unknown.
TEST(DeviceSummary, SaysWhatIsKnown) {
  struct Case {
    SerialDevice device;
    const char* want;
  } cases[] = {
      {{"", "", "FTDI", "FT232R USB UART", "A10K3TQZ"},
       "FTDI FT232R USB UART, シリアル番号：A10K3TQZ"},
      {{"", "", "Prolific", "Prolific USB-Serial Controller", ""},
       "Prolific USB-Serial Controller"},
      {{"", "", "", "", "0001"}, "シリアル番号：0001"},
      {{"", "", "", "", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(device_summary(c.device), c.want);
}

}  // namespace
}  // namespace bt
