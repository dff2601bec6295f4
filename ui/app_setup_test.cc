#include "ui/app_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTranslator>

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

}  // namespace
}  // namespace bt
