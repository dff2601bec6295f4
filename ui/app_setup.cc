#include "ui/app_setup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QStandardPaths>

#include "core/app_paths.h"

namespace bt {

QFont program_font(const QFont& desktop) {
  QFont font = desktop;
  const QStringList families = QFontDatabase::families();
  for (const char* family : {"IPAPGothic", "IPAGothic"}) {
    QString name = QString::fromLatin1(family);
    if (families.contains(name)) {
      // Fall back per glyph to IPAGothic and then whatever fontconfig finds.
      font.setFamilies({name, QStringLiteral("IPAGothic")});
      break;
    }
  }
  return font;
}

void use_japanese_font() { QApplication::setFont(program_font(QApplication::font())); }

bool install_qt_japanese(QTranslator& translator) {
  if (!translator.load(QStringLiteral("qtbase_ja"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  return QApplication::installTranslator(&translator);
}

std::string program_dir() {
  if (auto dir = user_data_dir(process_env)) return *dir;
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::tempPath();
  return QFile::encodeName(data + QStringLiteral("/Vantorel")).toStdString();
}

}  // namespace bt
