#include "platform/qt_settings_store.h"

#include <QDir>

#include "platform/plain_settings_format.h"

namespace bt {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

bool absolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

}  // namespace

QtSettingsStore::QtSettingsStore(QString file_path, std::string app)
    : QtSettingsStore(std::move(file_path), plain_settings_format(), std::move(app)) {}

QtSettingsStore::QtSettingsStore(QString location, QSettings::Format format, std::string app)
    : location_(std::move(location)), format_(format), app_(std::move(app)) {}

std::string QtSettingsStore::GetSetting(const std::string& app, const std::string& section,
                                        const std::string& key, const std::string& default_value) {
  if (app != app_ || !plain_settings_name_ok(qt(section)) || !plain_settings_name_ok(qt(key)))
    return default_value;
  // A QSettings of its own for every call: its status is sticky, and a fresh
  // one picks up edits made to the file since the last call.
  QSettings settings(location_, format_);
  const QVariant value = settings.value(qt(section) + QLatin1Char('/') + qt(key));
  return value.isValid() ? value.toString().toStdString() : default_value;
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

  QSettings settings(location_, format_);
  settings.setValue(qt(section) + QLatin1Char('/') + qt(key), qt(value));
  settings.sync();
  switch (settings.status()) {
    case QSettings::NoError:
      return Status::ok();
    case QSettings::AccessError:
      return Status::error(
          ErrorCode::kPermissionDenied,
          "設定を保存できません: " + location_.toStdString() + " に書き込めません");
    case QSettings::FormatError:
      break;
  }
  return Status::error(ErrorCode::kIo, "設定を保存できません: " + location_.toStdString() +
                                           " の形式が正しくありません");
}

std::optional<std::string> user_settings_path(EnvLookup getenv) {
  std::optional<std::string> config = getenv("XDG_CONFIG_HOME");
  if (absolute(config)) return *config + "/Vantorel.conf";
  std::optional<std::string> home = getenv("HOME");
  if (absolute(home)) return *home + "/.config/Vantorel.conf";
  return std::nullopt;
}

std::unique_ptr<SettingsStore> make_user_settings_store() {
#ifdef Q_OS_WIN
  return std::make_unique<QtSettingsStore>(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vantorel"),
                                           QSettings::NativeFormat);
#else
  std::optional<std::string> path = user_settings_path(process_env);
  // Without HOME there is no per-user place; Qt's home (the root folder then)
  // at least makes every failure to save visible rather than silent.
  QString file = path ? QString::fromStdString(*path)
                      : QDir::homePath() + QStringLiteral("/.config/Vantorel.conf");
  return std::make_unique<QtSettingsStore>(file);
#endif
}

}  // namespace bt
