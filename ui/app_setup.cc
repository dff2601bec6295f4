#include "ui/app_setup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <optional>

#include "core/app_paths.h"

namespace bt {
namespace {

// The name Qt lists the family `english` under in this locale, or nothing
// when fontconfig does not know it.
std::optional<QString> listed_family(const char* english) {
  const QString name = QString::fromLatin1(english);
  // The match first: Qt learns a family's other names only once it has asked
  // fontconfig for it, and until then does not know "IPAPGothic" in a
  // Japanese locale.
  const QString matched = QFontInfo(QFont(name)).family();
  if (!QFontDatabase::hasFamily(name)) return std::nullopt;
  return matched;
}

}  // namespace

bool has_ipa_gothic() { return listed_family("IPAPGothic").has_value(); }

QFont program_font(const QFont& desktop) {
  // fontconfig knows each family by all its names, and Qt lists it by the
  // one in the user's language: IPAPGothic is "IPA Pゴシック" under
  // LANG=ja_JP.UTF-8. The family is found by its English name and set by the
  // name Qt lists it under, so the match is exact in every locale. Glyphs the
  // proportional face lacks come from IPAGothic, then whatever fontconfig
  // finds.
  QStringList listed;
  for (const char* english : {"IPAPGothic", "IPAGothic"}) {
    if (std::optional<QString> name = listed_family(english)) listed << *name;
  }
  QFont font = desktop;
  if (!listed.isEmpty()) font.setFamilies(listed);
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

Result<std::string> program_dir() {
  if (auto dir = user_data_dir(process_env)) return *dir;
  return Status::error(
      ErrorCode::kNotFound,
      "ホームフォルダがないため、受信ファイルとMPFファイルを置くフォルダがありません（" +
          home_folder(process_env).status().message() +
          "）。\n受信と変換はできません。HOME にホームフォルダを設定するか、"
          "XDG_DATA_HOME に置き場所のフォルダを設定して、起動し直してください。");
}

}  // namespace bt
