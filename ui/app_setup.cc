#include "ui/app_setup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <algorithm>
#include <iterator>
#include <optional>

#include "core/app_paths.h"
#include "posix/user_folders.h"

namespace bt {
namespace {

// The name Qt lists the family `name` under in this locale, or nothing when
// fontconfig does not know it.
std::optional<QString> listed_family(const QString& name) {
  // The match first: Qt learns a family's other names only once it has asked
  // fontconfig for it, and until then does not know "IPAPGothic" in a
  // Japanese locale.
  const QString matched = QFontInfo(QFont(name)).family();
  if (!QFontDatabase::hasFamily(name)) return std::nullopt;
  return matched;
}

// The names fontconfig gives its generic families: a desktop hands them out
// when nobody chose a face (Qt's own default is "Sans Serif").
bool is_generic(const QString& family) {
  static constexpr const char* kGeneric[] = {"",      "sans serif", "sans-serif", "sans",
                                             "serif", "monospace",  "system-ui"};
  const QString name = family.trimmed().toLower();
  return std::any_of(std::begin(kGeneric), std::end(kGeneric),
                     [&](const char* generic) { return name == QLatin1String(generic); });
}

}  // namespace

bool has_ipa_gothic() { return listed_family(QStringLiteral("IPAPGothic")).has_value(); }

QFont program_font(const QFont& desktop) {
  // fontconfig knows each family by all its names, and Qt lists it by the
  // one in the user's language: IPAPGothic is "IPA Pゴシック" under
  // LANG=ja_JP.UTF-8. The family is found by its English name and set by the
  // name Qt lists it under, so the match is exact in every locale.
  QStringList listed;
  const QString chosen =
      desktop.families().isEmpty() ? desktop.family() : desktop.families().first();
  if (!is_generic(chosen)) {
    std::optional<QString> found = listed_family(chosen);
    // A face that cannot draw the texts is no choice for them: they are
    // Japanese throughout.
    if (found && QFontDatabase::writingSystems(*found).contains(QFontDatabase::Japanese)) {
      listed << *found;
    }
  }
  for (const char* english : {"IPAPGothic", "IPAGothic"}) {
    std::optional<QString> name = listed_family(QString::fromLatin1(english));
    if (name && !listed.contains(*name)) listed << *name;
  }
  QFont font = desktop;
  if (!listed.isEmpty()) font.setFamilies(listed);
  return font;
}

void use_japanese_font() { QApplication::setFont(program_font(QApplication::font())); }

ProgramFontKeeper::ProgramFontKeeper() {
  keep();
  connect(qApp, &QGuiApplication::fontChanged, this, [this] { keep(); });
}

void ProgramFontKeeper::keep() {
  // Setting the font tells of it again.
  if (keeping_) return;
  const QFont wanted = program_font(QApplication::font());
  if (wanted == QApplication::font()) return;
  keeping_ = true;
  QApplication::setFont(wanted);
  keeping_ = false;
}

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
