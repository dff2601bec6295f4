#include "core/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace bt {
namespace {

TEST(ErrorText, TheErrorsTheProgramMeetsHaveJapaneseWords) {
  struct Case {
    int error;
    const char* words;
  };
  const Case cases[] = {
      {ENOENT, "ファイルまたはフォルダがありません"},
      {EACCES, "アクセスが拒否されました"},
      {EBUSY, "装置が使用中です"},
      {EIO, "入出力エラーが発生しました"},
      {ENOSPC, "ディスクの空きが足りません"},
      {EROFS, "読み取り専用の場所です"},
      {ENODEV, "装置がありません"},
      {ENXIO, "装置が応答しません（ポートがないか、外されました）"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.error), c.words) << c.error;
}

// Whatever number comes, no English words from the C library: an error
// without words of its own is named by its symbol, or its number.
TEST(ErrorText, NoErrorNumberGivesEnglishWords) {
  for (int error = 0; error <= 140; ++error) {
    const std::string text = error_text(error);
    SCOPED_TRACE(error);
    EXPECT_FALSE(text.empty());
    for (char c : text) ASSERT_FALSE(c >= 'a' && c <= 'z') << text;
  }
  EXPECT_EQ(error_text(EHOSTUNREACH), "システムのエラー EHOSTUNREACH");
  EXPECT_EQ(error_text(100000), "システムのエラー 100000");
}

}  // namespace
}  // namespace bt
