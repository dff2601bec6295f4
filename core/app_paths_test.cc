#include "core/app_paths.h"

#include <gtest/gtest.h>

namespace bt {
namespace {

TEST(AppPathsTest, FollowsTheProgramDirectory) {
  struct Case {
    const char* program_dir;
    char separator;
    const char* app_dir;
    const char* tmp_dir;
    const char* receive_path;
  };
  const Case cases[] = {
      {"C:\\", '\\', "C:\\", "C:\\tmp", "C:\\tmp\\getdata.txt"},
      {"C:\\Tools", '\\', "C:\\Tools\\", "C:\\Tools\\tmp", "C:\\Tools\\tmp\\getdata.txt"},
      {"C:\\Tools\\", '\\', "C:\\Tools\\", "C:\\Tools\\tmp", "C:\\Tools\\tmp\\getdata.txt"},
      {"/home/u/.local/share/Vantorel", '/', "/home/u/.local/share/Vantorel/",
       "/home/u/.local/share/Vantorel/tmp", "/home/u/.local/share/Vantorel/tmp/getdata.txt"},
      {"/", '/', "/", "/tmp", "/tmp/getdata.txt"},
  };
  for (const Case& c : cases) {
    AppPaths p = make_app_paths(c.program_dir, c.separator);
    EXPECT_EQ(p.app_dir, c.app_dir) << c.program_dir;
    EXPECT_EQ(p.tmp_dir, c.tmp_dir) << c.program_dir;
    EXPECT_EQ(p.receive_path, c.receive_path) << c.program_dir;
  }
}

}  // namespace
}  // namespace bt
