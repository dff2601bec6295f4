// frm_Options, the serial settings dialog: seven drop-down lists filled from
// the settings store when it opens, written back on OK and (as the earlier
// values) on cancel. It works on the store alone; the main window applies
// the settings after it has closed.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "serial/serial_settings.h"
#include "serial/settings_store.h"

class QComboBox;

namespace bt {

class OptionsDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows a message to the user (the main window's message box).
  using MessageSink = std::function<void(const std::string& text)>;

  // Loads the selections from `store` at once (the dialog's Form_Load).
  // `store` is not owned and must outlive the dialog.
  OptionsDialog(SettingsStore& store, MessageSink show_message, QWidget* parent = nullptr);

  // The drop-down list of a stored key ("PORT", "SPEED", …); owned by the
  // dialog. Null for a key that has none.
  QComboBox* list(std::string_view key) const;
  // What the seven lists show now, in the order of setting_lists().
  SettingIndices selection() const;

  // Esc, the cancel button and the window frame all cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Form_Load();
  // Index 0 is OK, 1 is cancel.
  void cmd_set_Click(int index);
  // "速度以外を標準設定に戻す(&R)".
  void Command1_Click();

  void select(const SettingIndices& indices);
  void store_selection(const SettingIndices& indices);
  void store_settings(const SerialSettings& settings);

  SettingsStore& store_;
  MessageSink show_message_;
  // What the store held when the dialog opened, as read (absent keys with
  // their defaults): cancel writes exactly this back.
  SerialSettings loaded_;
  // The control array cmb_settings, in the order of setting_lists(); reach
  // them by key through list().
  std::array<QComboBox*, kSettingCount> lists_{};
};

}  // namespace bt
