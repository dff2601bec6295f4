// The per-user settings store: the plain text file
// $XDG_CONFIG_HOME/Vantorel.conf (by default ~/.config/Vantorel.conf), one
// section per settings section:
//   [Quillmere]
//   PORT=0
//   COM1=/dev/ttyUSB0
// Values are kept as the exact text, and a save changes only the text of its
// value, so what the user wrote by hand stays (platform/plain_settings_format.h).
// The file is replaced in one step (a temporary file in its folder, synced,
// then renamed over it, keeping its permissions and following a symbolic
// link), so a crash never leaves half a settings file.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "core/app_paths.h"
#include "serial/settings_store.h"

namespace bt {

// Holds the settings of the one application `app` (the program's own,
// "Vantorel"); asked for another application it reads the defaults and
// refuses to write. Every call reads or writes the store afresh, so changes
// made by hand while the program runs are seen at the next read.
class QtSettingsStore : public SettingsStore {
 public:
  // The plain text file at `file_path` (created, with its folder, on the
  // first write).
  explicit QtSettingsStore(QString file_path, std::string app = kSettingsApp);

  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& default_value) override;
  // Fails with kInvalidArgument for a name or value the store cannot hold
  // (a line break, "=" or "/" in a name), with kIo or kPermissionDenied when
  // the store cannot be written; the value is then not stored.
  Status SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                     const std::string& value) override;

 private:
  Status save_to_file(const QString& section, const QString& key, const QString& value);

  QString location_;
  std::string app_;
};

// The file of the per-user store, $XDG_CONFIG_HOME/Vantorel.conf when
// that variable holds an absolute path, else $HOME/.config/Vantorel.conf;
// nullopt when neither gives one.
std::optional<std::string> user_settings_path(EnvLookup getenv);

// The store at the per-user location of this platform.
std::unique_ptr<SettingsStore> make_user_settings_store();

}  // namespace bt
