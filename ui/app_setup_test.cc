#include "ui/app_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTranslator>
#include <string>

namespace bt {
namespace {

TEST(AppSetupTest, QtsOwnButtonsSpeakJapanese) {
  QTranslator translator;
  ASSERT_TRUE(install_qt_japanese(translator));
  // The texts of the standard buttons in message boxes and file dialogs.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "キャンセル");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Open").toStdString(), "開く");
  QCoreApplication::removeTranslator(&translator);
}

TEST(AppSetupTest, TheApplicationFontIsIpaPGothic) {
  QFont before = QApplication::font();
  use_japanese_font();
  if (!has_ipa_gothic()) {
    GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
  }
  // The proportional face, under whichever name this locale lists it.
  EXPECT_EQ(QFontInfo(QApplication::font()).family(),
            QFontInfo(QFont(QStringLiteral("IPAPGothic"))).family());
  QApplication::setFont(before);
}

// The face drawn with for what the desktop sets: a Japanese face the user
// chose, else IPA P Gothic; the size always the desktop's. A keeper applies
// the same rule when a theme sets the font again (qt6ct does, after start).
TEST(AppSetupTest, AChosenJapaneseFaceIsKeptAndAnyOtherBecomesIpaPGothic) {
  if (!has_ipa_gothic()) GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
  const QString ipa = QFontInfo(QFont(QStringLiteral("IPAPGothic"))).family();
  struct Case {
    const char* desktop;
    const char* drawn;  // null: IPA P Gothic
    const char* package;
  };
  const Case cases[] = {
      {"Sans Serif", nullptr, nullptr},
      {"DejaVu Sans", nullptr, nullptr},  // no Japanese glyphs
      {"No Such Face", nullptr, nullptr},
      {"Noto Sans CJK JP", "Noto Sans CJK JP", "fonts-noto-cjk"},
      {"IPAGothic", "IPAGothic", "fonts-ipafont-gothic"},
      {"VL Gothic", "VL Gothic", "fonts-vlgothic"},
      {"TakaoPGothic", "TakaoPGothic", "fonts-takao-gothic"},
  };
  const QFont before = QApplication::font();
  std::string missing;
  {
    ProgramFontKeeper keeper;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.desktop);
      if (c.package != nullptr && !QFontDatabase::hasFamily(QString::fromLatin1(c.drawn))) {
        missing += std::string(" ") + c.package;
        continue;
      }
      const QString drawn =
          c.drawn != nullptr ? QFontInfo(QFont(QString::fromLatin1(c.drawn))).family() : ipa;
      QFont desktop(QString::fromLatin1(c.desktop));
      desktop.setPointSizeF(12);
      EXPECT_EQ(QFontInfo(program_font(desktop)).family().toStdString(), drawn.toStdString());
      QApplication::setFont(desktop);  // as qt6ct sets it
      EXPECT_EQ(QFontInfo(QApplication::font()).family().toStdString(), drawn.toStdString());
      EXPECT_EQ(QApplication::font().pointSizeF(), 12);
    }
  }
  QApplication::setFont(before);
  if (!missing.empty()) GTEST_SKIP() << "faces missing: install" << missing;
}

}  // namespace
}  // namespace bt
