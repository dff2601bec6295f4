// The per-user settings store: the plain text file
// $XDG_CONFIG_HOME/Vantorel.conf (by default ~/.config/Vantorel.conf), one
// section per settings section:
//   [Quillmere]
//   PORT=0
//   COM1=/dev/ttyUSB0
// Values are kept as the exact text, and a save changes only the text of its
// value, so what the user wrote by hand stays (qt/plain_settings_format.h).
// The file is replaced in one step (a temporary file in its folder, synced,
// then renamed over it, keeping its permissions and following a symbolic
// link), so a crash never leaves half a settings file; the folder is synced
// after the rename, so that settings once stored survive a power cut.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_paths.h"
#include "core/file_system.h"
#include "serial/settings_store.h"

namespace bt {

// Holds the settings of the one application `app` (the program's own,
// "Vantorel"); asked for another application it reads the defaults and
// refuses to write. Every call reads or writes the store afresh, so changes
// made by hand while the program runs are seen at the next read.
class QtSettingsStore : public SettingsStore {
 public:
  // The plain text file at `file_path` (created, with its folder, on the
  // first write). Empty: there is none; every key reads its default and
  // saving fails.
  explicit QtSettingsStore(QString file_path, std::string app = kSettingsApp);

  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& default_value) override;
  // Fails with kInvalidArgument for a name or value the store cannot hold
  // (a line break, "=" or "/" in a name), with kIo or kPermissionDenied when
  // the store cannot be written; the value is then not stored.
  Status SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                     const std::string& value) override;
  Status SaveSettings(const std::string& app, const std::string& section,
                      const Values& values) override;

  // A settings file larger than this is not read (a mistake, or a link to
  // something endless): the defaults hold, and saving is refused.
  static constexpr qsizetype kMaxFileBytes = 1 << 20;

  // Told, in Japanese, when the file is there but cannot be used (a named
  // pipe, a device, a folder, too large, unreadable): the defaults are used
  // then. Once per cause, not at every read, until the file reads well again.
  // Empty: nobody is told.
  void set_problem_sink(std::function<void(const std::string&)> sink);

 private:
  struct FileContent {
    bool exists = false;
    QByteArray content;   // empty when there is a problem
    std::string problem;  // why the file that is there cannot be used
  };
  FileContent read_file();
  Status save_to_file(const QString& section, const Values& values);

  QString location_;
  std::string app_;
  std::unique_ptr<FileSystem> disk_;
  std::function<void(const std::string&)> problem_sink_;
  std::string told_problem_;
};

// The file of the per-user store, $XDG_CONFIG_HOME/Vantorel.conf when
// that variable holds an absolute path, else $HOME/.config/Vantorel.conf;
// nullopt when neither gives one.
std::optional<std::string> user_settings_path(EnvLookup getenv);

// The store at the per-user location of this platform.
std::unique_ptr<QtSettingsStore> make_user_settings_store();

}  // namespace bt
