/*
 * Reads and writes single settings in one text file, leaving the parsing and editing of its text
 * to the plain_settings functions. Both public calls check the application and the names first; a
 * read then falls back to the default on failure, while a save returns an error Status. A save
 * takes the whole old text, has one value changed in it and replaces the file with the result. No
 * file content is kept between calls, so the path and the application name are the only state.
 */
#include "platform/qt_settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/plain_settings_format.h"

namespace bt {
namespace {

// Takes the bytes as UTF-8, as toStdString() does on the way back.
QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QtSettingsStore::QtSettingsStore(QString file_path, std::string app)
    : location_(std::move(file_path)), app_(std::move(app)) {}

std::string QtSettingsStore::GetSetting(const std::string& app, const std::string& section,
                                        const std::string& key, const std::string& default_value) {
  // A refused name looks the same to the caller as a setting that was never stored.
  if (app != app_ || !plain_settings_name_ok(qt(section)) || !plain_settings_name_ok(qt(key)))
    return default_value;
  // Read afresh at every call: edits made by hand are seen at once.
  QFile file(location_);
  // A missing file is the normal state before the first save, so it is no error here.
  if (!file.open(QIODevice::ReadOnly)) return default_value;
  std::optional<QString> value = plain_settings_value(file.readAll(), qt(section), qt(key));
  // This tests whether a value was found, not whether it has text: an empty stored value is
  // returned as empty, not replaced by the default.
  return value ? value->toStdString() : default_value;
}

Status QtSettingsStore::SaveSetting(const std::string& app, const std::string& section,
                                    const std::string& key, const std::string& value) {
  if (app != app_)
    return Status::error(ErrorCode::kInvalidArgument,
                         "この設定ストアは " + app_ + " の設定専用です");
  if (!plain_settings_name_ok(qt(section)) || !plain_settings_name_ok(qt(key)) ||
      !plain_settings_value_ok(qt(value)))
    return Status::error(ErrorCode::kInvalidArgument,
                         "保存できない設定です: [" + section + "] " + key + "=" + value);

  return save_to_file(qt(section), qt(key), qt(value));
}

Status QtSettingsStore::save_to_file(const QString& section, const QString& key,
                                     const QString& value) {
  const std::string where = location_.toStdString();
  const auto cannot_write = [&](const QString& reason) {
    return Status::error(
        ErrorCode::kPermissionDenied,
        "設定を保存できません: " + where + " に書き込めません (" + reason.toStdString() + ")");
  };
  // Stays empty when there is no file yet, so the first save builds its text from nothing.
  QByteArray before;
  QFile current(location_);
  if (current.exists()) {
    // Never write over a file that could not be read whole: what it holds
    // would go.
    const auto cannot_read = [&] {
      return Status::error(ErrorCode::kPermissionDenied,
                           "設定を保存できません: " + where + " を読み込めません (" +
                               current.errorString().toStdString() + ")");
    };
    if (!current.open(QIODevice::ReadOnly)) return cannot_read();
    before = current.readAll();
    // readAll() returns what it got even when reading breaks off, so only error() tells a short
    // read from a whole file.
    if (current.error() != QFileDevice::NoError) return cannot_read();
    current.close();
  }
  const QByteArray after = plain_settings_with_value(before, section, key, value);
  // An unchanged text is not written again. The exists() test still lets a missing file be created
  // if the new text is empty too.
  if (current.exists() && after == before) return Status::ok();

  // mkpath() also succeeds when the folder is already there; QSaveFile would not create it.
  if (!QDir().mkpath(QFileInfo(location_).absolutePath()))
    return cannot_write(QStringLiteral("フォルダを作成できません"));
  QSaveFile file(location_);
  if (!file.open(QIODevice::WriteOnly)) return cannot_write(file.errorString());
  // After a short write commit() is not reached, and the QSaveFile drops its temporary file when
  // it goes out of scope, leaving the old settings in place.
  if (file.write(after) != after.size() || !file.commit()) return cannot_write(file.errorString());
  return Status::ok();
}

std::optional<std::string> user_settings_path(EnvLookup getenv) {
  auto base = xdg_base_dir(getenv, "XDG_CONFIG_HOME", "/.config");
  if (!base) return std::nullopt;
  return *base + "/Vantorel.conf";
}

std::unique_ptr<SettingsStore> make_user_settings_store() {
  std::optional<std::string> path = user_settings_path(process_env);
  // Without HOME there is no per-user place; Qt's home (the root folder then)
  // at least makes every failure to save visible rather than silent.
  QString file = path ? QString::fromStdString(*path)
                      : QDir::homePath() + QStringLiteral("/.config/Vantorel.conf");
  return std::make_unique<QtSettingsStore>(file);
}

}  // namespace bt
