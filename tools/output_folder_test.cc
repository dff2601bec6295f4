/*
 * Checks output_folder_refusal against real paths: a scratch folder holding a file, a folder and
 * two links, plus the system's device folders. Each row of the table gives a path and a piece of
 * the expected refusal. The scratch folder is removed at the end.
 */
#include "tools/output_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bt {
namespace {

// On the real disk: the refusals depend on what the OS says about a path.
TEST(OutputFolderTest, RefusesWhatCannotHoldTheFilesAndNamesTheCause) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and is copied
  // only afterwards.
  char scratch_template[] = "/tmp/bt-output-folder-XXXXXX";
  ASSERT_NE(::mkdtemp(scratch_template), nullptr);
  const std::string scratch = scratch_template;
  std::ofstream(scratch + "/file") << "x";
  std::filesystem::create_symlink(scratch + "/gone", scratch + "/dangling");
  std::filesystem::create_directory(scratch + "/dir");
  std::filesystem::create_directory_symlink(scratch + "/dir", scratch + "/to-dir");

  struct Case {
    std::string dir;
    std::string refusal_contains;  // "" : accepted
  };
  const Case cases[] = {
      {scratch + "/dir", ""},
      {scratch + "/to-dir", ""},
      {scratch + "/new/deeper", ""},  // made later under a fit folder
      {scratch + "/file", scratch + "/file はフォルダではありません"},
      {scratch + "/file/sub", scratch + "/file はフォルダではありません"},
      {scratch + "/dangling", "存在しない " + scratch + "/gone へのリンク"},
      {scratch + "/dangling/sub", scratch + "/dangling は存在しない"},
      {"/dev", "/dev はデバイスのファイルシステム"},
      {"/dev/new-folder", "/dev はデバイスのファイルシステム"},
      {"/proc", "/proc はデバイス"},
      {"/proc/self", "/proc/self はデバイス"},
      {"/sys", "/sys はデバイス"},
  };
  for (const Case& c : cases) {
    const std::string refusal = output_folder_refusal(c.dir);
    // An empty string is found in every text, so acceptance needs an exact comparison.
    if (c.refusal_contains.empty()) {
      EXPECT_EQ(refusal, "") << c.dir;
    } else {
      EXPECT_NE(refusal.find(c.refusal_contains), std::string::npos) << c.dir << ": " << refusal;
    }
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace bt
