// The settings file's format on arbitrary bytes: reading and writing must
// neither crash nor read outside a buffer (the build adds ASan and UBSan), a
// value written reads back as written, and every other key keeps its value.
//
// The first byte picks the section and key to write, the second how many of
// the last bytes are the value. The rest is the file.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "qt/plain_settings_format.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr const char* kSections[] = {"Quillmere", "Other", "q"};
constexpr const char* kKeys[] = {"PORT", "SPEED", "COM1", "x", "PORT2"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t value_length = std::min<std::size_t>(data[1] % 32, size - 2);
  const QByteArray content(reinterpret_cast<const char*>(data + 2),
                           static_cast<qsizetype>(size - 2 - value_length));
  const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data + size - value_length),
                                          static_cast<qsizetype>(value_length));
  const QString section = QString::fromLatin1(kSections[data[0] % 3]);
  const QString key = QString::fromLatin1(kKeys[data[0] / 3 % 5]);
  if (!bt::plain_settings_value_ok(value)) return 0;

  const QByteArray after = bt::plain_settings_with_value(content, section, key, value);
  check(bt::plain_settings_value(after, section, key) == value);
  for (const char* other_section : kSections) {
    for (const char* other_key : kKeys) {
      const QString s = QString::fromLatin1(other_section), k = QString::fromLatin1(other_key);
      if (s == section && k == key) continue;
      check(bt::plain_settings_value(after, s, k) == bt::plain_settings_value(content, s, k));
    }
  }
  // Writing the value that is there changes nothing.
  check(bt::plain_settings_with_value(after, section, key, value) == after);
  return 0;
}
