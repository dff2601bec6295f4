#include "qt/qt_settings_store.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

#include "core/error_text.h"
#include "core/file_system.h"

#include "posix/posix_file_system.h"
#include "posix/user_folders.h"
#include "qt/plain_settings_format.h"

namespace bt {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The commit has synced the new file and renamed it over the old one; the
// folder is synced too, so that the rename, and with it the OK that the user
// saw succeed, survives a power cut. Should that fail, the file is still
// whole under its name and a crash leaves the old one or the new one.
void keep_name(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

QtSettingsStore::QtSettingsStore(QString file_path, std::string app)
    : location_(std::move(file_path)), app_(std::move(app)), disk_(make_posix_file_system()) {}

void QtSettingsStore::set_problem_sink(std::function<void(const std::string&)> sink) {
  problem_sink_ = std::move(sink);
}

QtSettingsStore::FileContent QtSettingsStore::read_file() {
  FileContent read;
  if (location_.isEmpty()) return read;  // no home: the defaults
  const std::string path = QFile::encodeName(location_).toStdString();
  // A regular file only (a link to one is fine), so that a pipe, a device or
  // a folder under its name is neither waited on nor read without end.
  Result<std::unique_ptr<ReadableFile>> opened =
      disk_->open_readable(path, ReadableKind::kRegularFile);
  if (!opened.is_ok()) {
    if (opened.status().code() != ErrorCode::kNotFound) read.problem = opened.status().message();
  } else {
    read.exists = true;
    char buffer[64 * 1024];
    for (;;) {
      Result<std::size_t> got = opened.value()->read(buffer, sizeof buffer);
      if (!got.is_ok()) {
        read.problem = got.status().message();
        break;
      }
      if (got.value() == 0) break;
      read.content.append(buffer, static_cast<qsizetype>(got.value()));
      if (read.content.size() > kMaxFileBytes) {
        read.problem = "ファイルが大きすぎます (設定ファイルは 1 MiB まで)";
        break;
      }
    }
  }
  if (read.problem.empty()) {
    told_problem_.clear();
  } else {
    read.content.clear();
    // Told once, not at every key the program reads, until it changes.
    if (read.problem != told_problem_ && problem_sink_) {
      problem_sink_("設定ファイルを読み込めないため、標準の設定を使います。\n" + path + "\n" +
                    read.problem);
    }
    told_problem_ = read.problem;
  }
  return read;
}

std::string QtSettingsStore::GetSetting(const std::string& app, const std::string& section,
                                        const std::string& key, const std::string& default_value) {
  if (app != app_ || !plain_settings_name_ok(qt(section)) || !plain_settings_name_ok(qt(key)))
    return default_value;
  // Read afresh at every call: edits made by hand are seen at once.
  const FileContent file = read_file();
  std::optional<QString> value = plain_settings_value(file.content, qt(section), qt(key));
  return value ? value->toStdString() : default_value;
}

Status QtSettingsStore::SaveSetting(const std::string& app, const std::string& section,
                                    const std::string& key, const std::string& value) {
  return SaveSettings(app, section, {{key, value}});
}

Status QtSettingsStore::SaveSettings(const std::string& app, const std::string& section,
                                     const Values& values) {
  if (app != app_)
    return Status::error(ErrorCode::kInvalidArgument,
                         "この設定ストアは " + app_ + " の設定専用です");
  for (const auto& [key, value] : values) {
    if (!plain_settings_name_ok(qt(section)) || !plain_settings_name_ok(qt(key)) ||
        !plain_settings_value_ok(qt(value)))
      return Status::error(ErrorCode::kInvalidArgument,
                           "保存できない設定です: [" + section + "] " + key + "=" + value);
  }
  return save_to_file(qt(section), values);
}

Status QtSettingsStore::save_to_file(const QString& section, const Values& values) {
  if (location_.isEmpty()) {
    return Status::error(ErrorCode::kNotFound,
                         "設定を保存できません: 設定ファイルを置くホームフォルダがありません (" +
                             home_folder(process_env).status().message() + ")");
  }
  const std::string where = location_.toStdString();
  const auto cannot_write = [&](const QString& reason) {
    return Status::error(
        ErrorCode::kPermissionDenied,
        "設定を保存できません: " + where + " に書き込めません (" + reason.toStdString() + ")");
  };
  // Never write over a file that could not be read whole: what it holds
  // would go.
  const FileContent before = read_file();
  if (!before.problem.empty()) {
    return Status::error(
        ErrorCode::kPermissionDenied,
        "設定を保存できません: " + where + " を読み込めません (" + before.problem + ")");
  }
  QByteArray after = before.content;
  for (const auto& [key, value] : values)
    after = plain_settings_with_value(after, section, qt(key), qt(value));
  if (before.exists && after == before.content) return Status::ok();

  if (!QDir().mkpath(QFileInfo(location_).absolutePath()))
    return cannot_write(QStringLiteral("フォルダを作成できません"));
  QSaveFile file(location_);
  // Qt words a failed call as strerror does, in English outside a Japanese
  // locale; the call's errno is told in Japanese instead.
  const auto failed = [&] {
    const int error = errno;
    return cannot_write(error != 0 ? QString::fromStdString(error_text(error))
                                   : file.errorString());
  };
  errno = 0;
  if (!file.open(QIODevice::WriteOnly)) return failed();
  errno = 0;
  if (file.write(after) != after.size() || !file.commit()) return failed();
  keep_name(QFileInfo(QFileInfo(location_).canonicalFilePath()).absolutePath());
  return Status::ok();
}

std::optional<std::string> user_settings_path(EnvLookup getenv) {
  auto base = xdg_base_dir(getenv, "XDG_CONFIG_HOME", "/.config");
  if (!base) return std::nullopt;
  return *base + "/Vantorel.conf";
}

std::unique_ptr<QtSettingsStore> make_user_settings_store() {
  // Without a usable home there is no per-user place, and none elsewhere
  // stands in for it (Qt's home is the root folder then): the standard
  // settings hold, and saving says why it cannot.
  std::optional<std::string> path = user_settings_path(process_env);
  return std::make_unique<QtSettingsStore>(path ? QString::fromStdString(*path) : QString());
}

}  // namespace bt
