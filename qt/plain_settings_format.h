// The settings file: plain text meant to be edited by hand (COM1=/dev/ttyUSB0,
// with a note about which cable that is), so the program reads it as it
// stands and, writing a value, changes that value and nothing else.
//
// The file:
//   ; the blue cable
//   [Quillmere]
//   PORT=0
//   COM1=/dev/ttyUSB0
// A line "[name]" starts a section; in "key=value" the key is trimmed and the
// value taken as it stands, blanks included (" 0" is not "0"), a trailing CR
// dropped: no quotes, no escapes, no lists, no @types, unlike Qt's own INI
// format. Blank lines, lines that start with ";" or "#" and lines without "="
// are skipped when reading, and kept when writing. A key given twice reads as
// its last one. UTF-8; lines end in LF or CR LF.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace bt {

// Whether a section or key name, or a value, can be written and read back in
// this format. No line breaks anywhere; a name must be non-empty, without
// blanks around it, without "=", "/" or a backslash (Qt's settings take both as
// the section separator), and must not start with "[", ";" or "#".
bool plain_settings_name_ok(const QString& name);
bool plain_settings_value_ok(const QString& value);

// The value of `key` in `section` of the file's `content`; nullopt when the
// file has none.
std::optional<QString> plain_settings_value(const QByteArray& content, const QString& section,
                                            const QString& key);

// `content` with `key` in `section` set to `value` (names and value as the
// _ok functions accept). Only the text of the value changes, in place where
// the key stands (at its last line, the one that is read); a new key goes
// after the last entry of the section's last block, a missing section at the
// end of the file. Comments, blank lines, other sections and keys, their order
// and their line ends stay byte for byte.
QByteArray plain_settings_with_value(const QByteArray& content, const QString& section,
                                     const QString& key, const QString& value);

}  // namespace bt
