#include "qt/plain_settings_format.h"

#include <QList>

namespace bt {
namespace {

bool has_line_break(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// One line of the file, as byte offsets into it.
struct Line {
  enum Kind { kSkipped, kSection, kEntry };
  Kind kind = kSkipped;
  qsizetype begin = 0;
  qsizetype end = 0;          // before the line's CR LF or LF
  qsizetype value_begin = 0;  // kEntry: after the "="
  bool terminated = false;    // followed by a line break
  // kSection: the section's name; kEntry: the key as the store addresses it,
  // "section/key" (or "key" before any section).
  QString name;
};

QList<Line> parse(const QByteArray& content) {
  QList<Line> lines;
  QString section;
  qsizetype begin = 0;
  while (begin < content.size()) {
    Line line;
    line.begin = begin;
    qsizetype newline = content.indexOf('\n', begin);
    line.terminated = newline >= 0;
    qsizetype stop = line.terminated ? newline : content.size();
    begin = stop + 1;
    if (stop > line.begin && content[stop - 1] == '\r') --stop;
    line.end = stop;

    const QString text = QString::fromUtf8(content.constData() + line.begin, line.end - line.begin);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
        trimmed.startsWith(QLatin1Char('#'))) {
      lines.append(line);
      continue;
    }
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      section = trimmed.mid(1, trimmed.size() - 2).trimmed();
      line.kind = Line::kSection;
      line.name = section;
      lines.append(line);
      continue;
    }
    // "=" is one byte in UTF-8 and never part of another character.
    const qsizetype equals = content.indexOf('=', line.begin);
    const QString key =
        equals < 0 || equals >= line.end
            ? QString()
            : QString::fromUtf8(content.constData() + line.begin, equals - line.begin).trimmed();
    if (!key.isEmpty()) {
      line.kind = Line::kEntry;
      line.value_begin = equals + 1;
      line.name = section.isEmpty() ? key : section + QLatin1Char('/') + key;
    }
    lines.append(line);
  }
  return lines;
}

const Line* last_entry(const QList<Line>& lines, const QString& name) {
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (it->kind == Line::kEntry && it->name == name) return &*it;
  }
  return nullptr;
}

// Ends the file's last line, which has no LF. A CR there already ends the
// line as it is read (the CR is not part of the value), so only the LF of CR
// LF is added: a second CR would become part of the line.
void end_last_line(QByteArray& content, const QByteArray& eol) {
  if (content.endsWith('\n')) return;
  content += content.endsWith('\r') ? QByteArray("\n") : eol;
}

}  // namespace

bool plain_settings_name_ok(const QString& name) {
  return !name.isEmpty() && name == name.trimmed() && !has_line_break(name) &&
         !name.contains(QLatin1Char('=')) && !name.contains(QLatin1Char('/')) &&
         !name.contains(QLatin1Char('\\')) && !name.startsWith(QLatin1Char('[')) &&
         !name.startsWith(QLatin1Char(';')) && !name.startsWith(QLatin1Char('#'));
}

bool plain_settings_value_ok(const QString& value) { return !has_line_break(value); }

std::optional<QString> plain_settings_value(const QByteArray& content, const QString& section,
                                            const QString& key) {
  const QList<Line> lines = parse(content);
  const Line* entry = last_entry(lines, section + QLatin1Char('/') + key);
  if (entry == nullptr) return std::nullopt;
  return QString::fromUtf8(content.constData() + entry->value_begin,
                           entry->end - entry->value_begin);
}

QByteArray plain_settings_with_value(const QByteArray& content, const QString& section,
                                     const QString& key, const QString& value) {
  const QList<Line> lines = parse(content);
  QByteArray result = content;
  if (const Line* entry = last_entry(lines, section + QLatin1Char('/') + key)) {
    return result.replace(entry->value_begin, entry->end - entry->value_begin, value.toUtf8());
  }

  // New lines end as the file's first line does.
  const qsizetype first_break = content.indexOf('\n');
  const QByteArray eol = first_break > 0 && content[first_break - 1] == '\r' ? "\r\n" : "\n";
  const QByteArray entry_text = key.toUtf8() + '=' + value.toUtf8();

  // After the last entry (or the header) of the section's last block: blank
  // lines and comments before the next section stay with that one.
  const Line* after = nullptr;
  bool inside = false;
  for (const Line& line : lines) {
    if (line.kind == Line::kSection) {
      inside = line.name == section;
      if (inside) after = &line;
    } else if (inside && line.kind == Line::kEntry) {
      after = &line;
    }
  }
  if (after == nullptr) {
    if (!result.isEmpty()) {
      end_last_line(result, eol);
      result += eol;
    }
    return result + '[' + section.toUtf8() + ']' + eol + entry_text + eol;
  }
  if (!after->terminated) {
    end_last_line(result, eol);
    return result + entry_text;
  }
  const qsizetype next_line = content.indexOf('\n', after->end) + 1;
  return result.insert(next_line, entry_text + eol);
}

}  // namespace bt
