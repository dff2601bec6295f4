// A fixture for tests of the serial adapter on a pseudo-terminal: the slave
// is the device the adapter opens, the master plays the handheld. A
// pseudo-terminal has no modem lines; a test that needs them sets
// play_lines_ before SetUp() and moves `lines_` by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "qt/tty_serial_port.h"
#include "serial/port_settings.h"
#include "serial/settings_store.h"
#include "tests/support/played_modem_line_source.h"
#include "tests/support/pty_pair.h"

namespace bt::test {

class PtyPortFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<PtyPair>> created = PtyPair::create();
    ASSERT_TRUE(created.is_ok()) << created.status().message();
    pty_ = std::move(created.value());
  }

  // The adapter, naming its devices from `store` (which must outlive it);
  // it reads `lines_` where play_lines_ is set.
  std::unique_ptr<TtySerialPort> make_port(SettingsStore& store) {
    if (!play_lines_) return std::make_unique<TtySerialPort>(devices_named_in(store));
    return std::make_unique<TtySerialPort>(devices_named_in(store), [this](int) {
      return std::make_unique<PlayedModemLineSource>(lines_);
    });
  }

  // Writes from another thread, as the handheld would, while the test's
  // thread runs the event loop. Joined, or asked to stop, when dropped.
  std::jthread write_in_background(std::string data) {
    return std::jthread([this, data = std::move(data)](std::stop_token stop) {
      Status written = pty_->write_all(data, stop);
      if (!written) ADD_FAILURE() << written.message();
    });
  }

  std::unique_ptr<PtyPair> pty_;
  bool play_lines_ = false;
  PlayedLines lines_;
};

}  // namespace bt::test
