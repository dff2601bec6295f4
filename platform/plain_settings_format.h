// A QSettings file format that keeps every value as the plain text between
// the "=" and the end of its line: no quotes, no escapes, no lists, no @types.
// The settings file is meant to be edited by hand (COM1=/dev/ttyUSB0), and a
// stored text must read back exactly as it stands, blanks included (" 0" is
// not "0"). Qt's own INI format trims, unquotes and splits at commas.
//
// The file:
//   [Quillmere]
//   PORT=0
//   COM1=/dev/ttyUSB0
// A line "[name]" starts a section; in "key=value" the key is trimmed and the
// value taken as it stands (a trailing CR dropped). Blank lines, lines that
// start with ";" or "#" and lines without "=" are skipped, and are not kept
// when the file is written again. UTF-8.
#pragma once

#include <QSettings>

namespace bt {

// The format, registered with QSettings on first use.
QSettings::Format plain_settings_format();

// Whether a section or key name, or a value, can be written and read back in
// this format. No line breaks anywhere; a name must be non-empty, without
// blanks around it, without "=", "/" or a backslash (QSettings takes both as the
// section separator), and must not start with "[", ";" or "#".
bool plain_settings_name_ok(const QString& name);
bool plain_settings_value_ok(const QString& value);

}  // namespace bt
