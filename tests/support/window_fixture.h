// The main window on fakes, for the window and dialog tests: a memory disk,
// a still clock, a scripted serial port and a settings store in a map.
// Messages are collected instead of shown; the serial devices are a list.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QString>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/port_settings.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/memory_file_system.h"
#include "tests/fakes/memory_settings_store.h"
#include "ui/main_window.h"

namespace bt::test {

inline std::string utf8(const QString& s) { return s.toStdString(); }

// The drivers of `drivers` by path, as /sys would tell them; none for any
// other path. `drivers` must outlive the lookup.
inline DriverLookup driver_table(const std::map<std::string, TtyDriver>& drivers) {
  return [&drivers](const std::string& path) {
    auto it = drivers.find(path);
    return it == drivers.end() ? TtyDriver{} : it->second;
  };
}

struct WindowFixture : ::testing::Test {
  static constexpr const char* kProgramDir = "/data/Vantorel";

  MemoryFileSystem fs;
  FakeClock clock;
  FakeSerialPort port;
  MemorySettingsStore store;
  std::vector<std::string> messages;
  // What the system lists as serial devices, and what /sys tells of the
  // driver behind a path (none for the others).
  std::vector<SerialDevice> detected;
  std::map<std::string, TtyDriver> drivers;
  std::unique_ptr<MainWindow> window;

  void SetUp() override {
    // Each COM number opens the device that the settings name, as the
    // program's port does.
    port.device_of = devices_named_in(store);
    window = std::make_unique<MainWindow>(fs, clock, port, store);
    window->set_message_presenter([this](const QString& text) { messages.push_back(utf8(text)); });
    window->set_device_source({[this] { return detected; }, {}, driver_table(drivers)});
  }
  // Form_Load, then the window shown and active.
  void load_and_show(const std::string& program_dir = kProgramDir) {
    window->Form_Load(program_dir);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Keys reach the window's shortcuts only while it is active.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  template <typename T = QWidget>
  T* find(const char* name) {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QAction* action(const char* name) { return find<QAction>(name); }
  // The text of status panel 1, 2 or 3.
  std::string panel(int number) {
    auto* label = find<QLabel>(("sb1_panel" + std::to_string(number)).c_str());
    return label != nullptr ? utf8(label->text()) : "";
  }
  void click(const char* name) { QTest::mouseClick(find(name), Qt::LeftButton); }
};

}  // namespace bt::test
