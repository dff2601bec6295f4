// frm_Options, the serial settings dialog: seven drop-down lists filled from
// the settings store when it opens, written back on OK and (as the earlier
// values) on cancel. Beside them, the device that the chosen COM number opens,
// which the user may set to any detected serial device or a typed path, with
// its driver and whether that can tell the end of a transfer by CTS or DSR;
// the list follows devices plugged in and out while the dialog is open. It works
// on the store alone; the main window applies the settings after it has
// closed.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qt/serial_devices.h"
#include "serial/port_settings.h"
#include "serial/settings_store.h"
#include "ui/form_scale.h"

class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QGroupBox;
class QLabel;
class QSpinBox;
class QTimer;

namespace bt {

class ElidedLabel;

// What the user chose in the dialog.
struct OptionsChoice {
  SettingIndices lists{};  // in the order of setting_lists()
  // The device of every COM number whose device the user changed, as it is
  // stored (empty: the standard device of that number).
  std::map<std::int16_t, std::string> devices;
  // The end by quiet of every COM number whose setting the user changed:
  // seconds, 0 for off.
  std::map<std::int16_t, int> quiet_ends;
};

class OptionsDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows a message to the user (the main window's message box).
  using MessageSink = std::function<void(const std::string& text)>;

  // Loads the selections from `store` at once (the dialog's Form_Load).
  // `store` is not owned and must outlive the dialog. `devices` lists the
  // serial devices, now and whenever one of its folders changes.
  OptionsDialog(SettingsStore& store, MessageSink show_message, QWidget* parent = nullptr,
                DeviceSource devices = system_devices());

  // The drop-down list of a stored key ("PORT", "SPEED", …); owned by the
  // dialog. Null for a key that has none.
  QComboBox* list(std::string_view key) const;
  // What the seven lists show now, in the order of setting_lists().
  SettingIndices selection() const;
  // Everything OK would store.
  OptionsChoice choice() const;

  // The detected devices for the chosen COM number, with a field for a path.
  QComboBox* device_list() const { return device_list_; }
  // 「無通信で終了」 and its seconds, for the chosen COM number.
  QCheckBox* quiet_end_check() const { return quiet_end_check_; }
  QSpinBox* quiet_end_seconds() const { return quiet_end_seconds_; }
  // Lists the devices afresh; runs by itself shortly after a watched folder
  // changed.
  void refresh_devices();

  // The scale of the form at its font now.
  const FormScale& form_scale() const { return places_.scale(); }

  // Esc, the cancel button and the window frame all cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  // A font set while the dialog is open lays it out again for that font.
  void changeEvent(QEvent* event) override;

 private:
  void Form_Load();
  // Index 0 is OK, 1 is cancel.
  void cmd_set_Click(int index);
  // "速度以外を標準設定に戻す(&R)".
  void Command1_Click();

  void build_device_area();
  void select(const SettingIndices& indices);
  void store_choice(const OptionsChoice& choice);
  // The seven line settings and the COM numbers that `settings` holds in one
  // write of the store; a failure is told.
  void store_settings(const PortSettings& settings);
  std::int16_t chosen_port() const;
  // The chosen COM number's device, shown in the device area.
  void show_port_device();
  void show_device_facts();
  void show_quiet_end();
  // The two controls of the end by quiet changed: the chosen COM number's
  // setting follows them.
  void choose_quiet_end();
  void watch_device_folders();

  SettingsStore& store_;
  MessageSink show_message_;
  FormPlaces places_{QFont()};
  // What the store held when the dialog opened, as read (absent keys with
  // their defaults): cancel writes exactly this back.
  SerialSettings loaded_;
  // The control array cmb_settings, in the order of setting_lists(); reach
  // them by key through list().
  std::array<QComboBox*, kSettingCount> lists_{};

  DeviceSource device_source_;
  std::vector<SerialDevice> detected_;
  // The stored device of every port, index n-1: as read, and as chosen.
  std::vector<std::string> stored_devices_;
  std::vector<std::string> devices_;
  QGroupBox* device_frame_ = nullptr;
  QComboBox* device_list_ = nullptr;
  ElidedLabel* device_path_ = nullptr;
  QLabel* device_facts_ = nullptr;
  QLabel* device_driver_ = nullptr;  // the driver and how the end of a transfer shows
  // The end by quiet of every port, index n-1, in seconds (0 off): as read,
  // and as chosen.
  std::vector<int> stored_quiet_ends_;
  std::vector<int> quiet_ends_;
  QCheckBox* quiet_end_check_ = nullptr;
  QSpinBox* quiet_end_seconds_ = nullptr;
  QFileSystemWatcher* device_watcher_ = nullptr;
  QTimer* device_refresh_ = nullptr;
};

}  // namespace bt
