#include "core/frm_main.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

struct FormFixture : ::testing::Test {
  test::FakeMainDisplay display;
  test::MemoryFileSystem fs;
  test::FakeClock clock;
  FrmMain form{display, fs, clock};
};

TEST_F(FormFixture, FormLoadSetsPathsAndCreatesTheWorkingFolder) {
  ASSERT_TRUE(form_load_paths(form, "/data/Vantorel", '/').is_ok());
  EXPECT_EQ(form.app_dir, "/data/Vantorel/");
  EXPECT_EQ(form.tmp_dir, "/data/Vantorel/tmp");
  EXPECT_EQ(form.receive_path, "/data/Vantorel/tmp/getdata.txt");
  EXPECT_EQ(form.separator, '/');
  EXPECT_TRUE(fs.directories.count("/data/Vantorel/tmp"));
  EXPECT_TRUE(display.messages.empty());
}

TEST_F(FormFixture, FormLoadReportsAFolderThatCannotBeMade) {
  fs.fail_create_directories = true;
  EXPECT_FALSE(form_load_paths(form, "/ro", '/').is_ok());
  ASSERT_EQ(display.messages.size(), 1u);
  // Looks for the folder's path alone, so the wording around it can change freely.
  EXPECT_NE(display.messages[0].find("/ro/tmp"), std::string::npos);
  // The paths are still set, so the window can name them.
  EXPECT_EQ(form.receive_path, "/ro/tmp/getdata.txt");
}

// No usable home: said once at the start, and every later need of the
// working folder is refused with the same words; no folder is made anywhere,
// the root of the file system included.
TEST_F(FormFixture, WithoutAFolderNothingIsMadeAnywhere) {
  const std::string why = "ホームフォルダがないため (HOME が設定されていません)";
  form_load_without_folder(form, why);
  EXPECT_EQ(display.messages, std::vector<std::string>{why});
  EXPECT_EQ(form.tmp_dir, "");
  EXPECT_EQ(form.receive_path, "");
  display.messages.clear();
  const Status made = make_working_folder(form);
  EXPECT_FALSE(made.is_ok());
  EXPECT_EQ(display.messages, std::vector<std::string>{why});
  EXPECT_TRUE(fs.directories.empty());
  // A later Form_Load with a folder has one again.
  ASSERT_TRUE(form_load_paths(form, "/data/Vantorel", '/').is_ok());
  EXPECT_EQ(form.no_folder, "");
}

}  // namespace
}  // namespace bt
