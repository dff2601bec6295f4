/*
 * Reads and writes settings as "key=value" lines under "[section]" headers. The reader and the
 * writer are handed to QSettings at registration and meet only in the settings map, where a key
 * inside a section has the form "section/key". The two checks at the end let a caller test names
 * and values beforehand; the writer itself tests values only.
 */
#include "platform/plain_settings_format.h"

#include <QIODevice>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace bt {
namespace {

bool has_line_break(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool read_plain(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray content = device.readAll();
  QString section;
  for (QByteArray raw : content.split('\n')) {
    if (raw.endsWith('\r')) raw.chop(1);
    const QString line = QString::fromUtf8(raw);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
        trimmed.startsWith(QLatin1Char('#')))
      continue;
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      section = trimmed.mid(1, trimmed.size() - 2).trimmed();
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0) continue;
    const QString key = line.left(equals).trimmed();
    if (key.isEmpty()) continue;
    // Only the first "=" splits: "A= x=1" under [S] becomes "S/A" with the value " x=1". A key
    // that comes twice keeps the later value.
    map.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, line.mid(equals + 1));
  }
  return true;
}

bool write_plain(QIODevice& device, const QSettings::SettingsMap& map) {
  // QSettings hands over "section/key"; a key without a section goes first.
  QMap<QString, QList<QPair<QString, QString>>> sections;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    const QString value = it.value().toString();
    // Leaves before anything reaches the device. A break inside a value would turn its rest into a
    // line of its own.
    if (has_line_break(value)) return false;
    // Cuts at the first slash only: "a/b/c" is written as "b/c" under [a] and reads back as
    // "a/b/c".
    const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : it.key().left(slash);
    sections[section].append({it.key().mid(slash + 1), value});
  }

  QByteArray out;
  bool first = true;
  for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
    if (!it.key().isEmpty()) {
      if (!first) out += '\n';
      out += '[' + it.key().toUtf8() + "]\n";
    }
    for (const auto& [key, value] : it.value()) out += key.toUtf8() + '=' + value.toUtf8() + '\n';
    first = false;
  }
  return device.write(out) == out.size();
}

}  // namespace

QSettings::Format plain_settings_format() {
  // Registered once per process; the id is never changed afterwards.
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("conf"), read_plain, write_plain);
  return format;
}

// The reader's rules decide what is refused. A key "[a" with the value "b]", for one, would come
// back as the header "[a=b]".
bool plain_settings_name_ok(const QString& name) {
  return !name.isEmpty() && name == name.trimmed() && !has_line_break(name) &&
         !name.contains(QLatin1Char('=')) && !name.contains(QLatin1Char('/')) &&
         !name.contains(QLatin1Char('\\')) && !name.startsWith(QLatin1Char('[')) &&
         !name.startsWith(QLatin1Char(';')) && !name.startsWith(QLatin1Char('#'));
}

bool plain_settings_value_ok(const QString& value) { return !has_line_break(value); }

}  // namespace bt
