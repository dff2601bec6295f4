#include "serial/port_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/memory_settings_store.h"

namespace bt {
namespace {

using ::testing::HasSubstr;

TEST(SerialSettings, ReadsOnlyTheProgramsOwnSection) {
  test::MemorySettingsStore store;
  store.values["Vantorel/Other/PORT"] = "5";
  store.values["Other/Quillmere/PORT"] = "5";
  store.set("SPEED", "3");
  SerialSettings s = read_serial_settings(store);
  EXPECT_EQ(s.port, "0");
  EXPECT_EQ(s.speed, "3");
  EXPECT_EQ(s.cs, "1");
}

TEST(SerialSettings, WritesTheSevenKeysInOrder) {
  test::MemorySettingsStore store;
  SerialSettings s;
  s.port = "2";
  s.speed = "4";
  ASSERT_TRUE(write_port_settings(store, {.lines = s}).is_ok());
  EXPECT_EQ(store.writes, (std::vector<std::string>{"PORT=2", "SPEED=4", "DATA=0", "STOP=0",
                                                    "PARITY=0", "X=0", "CS=1"}));
  EXPECT_EQ(*store.get("PORT"), "2");
}

TEST(SerialSettings, AFailedWriteIsReturned) {
  test::MemorySettingsStore store;
  store.fail_writes = true;
  Status written = write_port_settings(store, {.lines = SerialSettings{}});
  EXPECT_FALSE(written.is_ok());
  EXPECT_EQ(written.message(), "store is read-only");
  EXPECT_TRUE(store.writes.empty());
}

// Every key that is written reads back as it was, from one write of the
// store, in the order that new keys take in the settings file.
TEST(PortSettings, EveryKeyReadsBackAsWrittenFromOneWrite) {
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
  PortSettings written;
  written.lines = {"7", "4", "1", "1", "2", "1", "0"};
  written.devices = {{8, by_id}, {2, " ttyUSB0 "}};
  written.quiet_ends = {{8, kQuietEndMaxSeconds}, {1, 0}};
  test::MemorySettingsStore store;
  ASSERT_TRUE(write_port_settings(store, written).is_ok());
  EXPECT_EQ(store.store_writes, 1);
  EXPECT_EQ(store.writes,
            (std::vector<std::string>{"PORT=7", "SPEED=4", "DATA=1", "STOP=1", "PARITY=2", "X=1",
                                      "CS=0", "COM2= ttyUSB0 ", "COM8=" + by_id, "COM1_QUIET=0",
                                      "COM8_QUIET=3600"}));

  // Read, every COM number of the list is there; those not written as absent.
  PortSettings expected = written;
  for (std::int16_t n = 1; n <= kComPortCount; ++n) {
    expected.devices.try_emplace(n, "");
    expected.quiet_ends.try_emplace(n, 0);
  }
  const PortSettings read = read_port_settings(store);
  EXPECT_TRUE(read.lines == written.lines);
  EXPECT_EQ(read.devices, expected.devices);
  EXPECT_EQ(read.quiet_ends, expected.quiet_ends);
  EXPECT_TRUE(read_serial_settings(store) == written.lines);
  EXPECT_EQ(device_for_port(2, store), "/dev/ttyUSB0");
  EXPECT_EQ(devices_named_in(store)(8), by_id);
  EXPECT_EQ(read_quiet_end(store, 8).seconds, kQuietEndMaxSeconds);
}

// A store that refuses a write holding one key, as the settings file
// refuses a value it cannot hold, and takes any other.
struct RefusingStore : test::MemorySettingsStore {
  std::string refused;
  Status SaveSettings(const std::string& app, const std::string& section,
                      const Values& values) override {
    for (const auto& [key, value] : values) {
      if (key == refused) return Status::error(ErrorCode::kInvalidArgument, "cannot hold " + key);
    }
    return MemorySettingsStore::SaveSettings(app, section, values);
  }
};

// One OK of the dialog stores all its keys or none: a refused device or end
// by quiet leaves the line settings as they were too.
TEST(PortSettings, ARefusedKeyLeavesNoneWritten) {
  for (const char* refused : {"COM3", "COM3_QUIET"}) {
    SCOPED_TRACE(refused);
    RefusingStore store;
    store.refused = refused;
    const Status written = write_port_settings(
        store, {.lines = {.port = "2"}, .devices = {{3, "ttyUSB0"}}, .quiet_ends = {{3, 10}}});
    EXPECT_FALSE(written.is_ok());
    EXPECT_EQ(written.message(), std::string("cannot hold ") + refused);
    EXPECT_TRUE(store.values.empty());
  }
}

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

// Only a whole number of seconds, as the dialog writes it, turns the end by
// quiet on: a text read by its front would end a transfer at its first
// pause. Anything else is off and is told, but for the dialog's own off and
// an absent key.
TEST(QuietEnd, OnlyAWholeNumberOfSecondsTurnsItOnAnythingElseIsOffAndTold) {
  const struct {
    const char* stored;
    int seconds;
    bool told;
    const char* quoted = nullptr;  // as the message shows it, when not as stored
  } cases[] = {
      {"1", 1, false},
      {"10", 10, false},
      {"3600", 3600, false},
      {"0010", 10, false},
      {"0", 0, false},
      {"00", 0, false},
      {"", 0, false},
      {"3601", 0, true},
      {"99999999999999999999", 0, true},
      {"1e9", 0, true},
      {"1,5", 0, true},
      {"+1", 0, true},
      {"1.0", 0, true},
      {"1 # comment", 0, true},
      {" 10", 0, true},
      {"10 ", 0, true},
      {"10\r", 0, true, "10\\x0d"},
      {"-5", 0, true},
      {"abc", 0, true},
      {"٣", 0, true},     // ARABIC-INDIC DIGIT THREE
      {"１０", 0, true},  // full-width digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.stored + "\"");
    EXPECT_EQ(quiet_end_seconds(c.stored), c.seconds);
    test::MemorySettingsStore store;
    store.set("COM2_QUIET", c.stored);
    const QuietEnd read = read_quiet_end(store, 2);
    EXPECT_EQ(read.seconds, c.seconds);
    EXPECT_EQ(read_port_settings(store).quiet_ends.at(2), c.seconds);
    if (c.told) {
      const std::string quoted = c.quoted != nullptr ? c.quoted : c.stored;
      EXPECT_THAT(read.problem, HasSubstr("COM2_QUIETの「" + quoted + "」"));
    } else {
      EXPECT_EQ(read.problem, "");
    }
  }
  test::MemorySettingsStore empty;
  EXPECT_EQ(read_quiet_end(empty, 1).problem, "") << "an absent key is off, and nothing to tell";
}

// The message quotes what is stored as it reads, not as it would act, and
// not at any length.
TEST(QuietEnd, TheMessageQuotesTheStoredTextVisiblyAndShort) {
  const struct {
    std::string stored;
    std::string quoted;
  } cases[] = {
      {"\x1b[2J9", "「\\x1b[2J9」"},
      {"\xe2\x80\xae"
       "01",
       "「\\u202e01」"},
      {std::string(38, '9') + "ああ", "「" + std::string(38, '9') + "…」"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    test::MemorySettingsStore store;
    store.set("COM1_QUIET", c.stored);
    EXPECT_THAT(read_quiet_end(store, 1).problem, HasSubstr("COM1_QUIETの" + c.quoted));
  }
}

}  // namespace
}  // namespace bt
