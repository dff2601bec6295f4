#include "serial/device_name.h"

#include <gtest/gtest.h>

#include "tests/fakes/memory_settings_store.h"

namespace bt {
namespace {

TEST(DeviceForPort, TheComKeyNamesTheDeviceElseTheNthSerialPort) {
  struct Case {
    std::int16_t port;
    const char* stored;  // "COMn" value; nullptr: absent
    const char* want;
  } cases[] = {
      {1, nullptr, "/dev/ttyS0"},
      {8, nullptr, "/dev/ttyS7"},
      {1, "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {3, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {1, "  /dev/ttyACM0\t", "/dev/ttyACM0"},
      {1, "ttyUSB1", "/dev/ttyUSB1"},
      {1, "", "/dev/ttyS0"},
      {2, "   ", "/dev/ttyS1"},
  };
  for (const Case& c : cases) {
    test::MemorySettingsStore store;
    if (c.stored) store.set("COM" + std::to_string(c.port), c.stored);
    store.set("COM9", "/dev/not-this-one");
    EXPECT_EQ(device_for_port(c.port, store), c.want)
        << c.port << " " << (c.stored ? c.stored : "-");
  }
}

}  // namespace
}  // namespace bt
