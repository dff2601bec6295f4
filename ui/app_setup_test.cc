#include "ui/app_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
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

TEST(AppSetupTest, TheApplicationFontIsIpaGothic) {
  if (!QFontDatabase::families().contains(QStringLiteral("IPAPGothic"))) {
    GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
  }
  QFont before = QApplication::font();
  use_japanese_font();
  EXPECT_EQ(QApplication::font().family().toStdString(), "IPAPGothic");
  QApplication::setFont(before);
}

}  // namespace
}  // namespace bt
