// brenvik-scan on the real disk under faults that only the OS gives: a
// folder whose sync fails (folder_fsync_shim preloaded) and a low limit of
// open descriptors. Whatever fails, every file that is whole under its name
// is printed, and no message calls such a file unwritable.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_text.h"
#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A receive file of `records` data records, each of `groups` groups "0000"
// (3 zero bytes each).
std::string receive_file(int records, int groups) {
  std::string text = "\"M\",\"ZWWWPAGE.BOX\"\r\n\"T\",\"name\",\"\x83\x75\x83\x62\x83\x4e\"\r\n";
  for (int i = 0; i < records; ++i) {
    text += "\"D\",\"r" + std::to_string(i) + "\",\"";
    for (int g = 0; g < groups; ++g) text += "0000";
    text += "\"\r\n";
  }
  return text;
}

struct ScanRun {
  int status = -1;  // the exit status, -1 when it did not exit
  std::vector<std::string> printed;
  std::string err;
};

// Runs brenvik-scan on `input` into `out`, with `env` added and, when
// `descriptors` > 0, that limit on open descriptors.
ScanRun run_scan(const test::ScratchFolder& scratch, const std::string& input,
                 const std::string& out, const std::vector<std::string>& env, rlim_t descriptors) {
  const std::string out_file = scratch.file("stdout"), err_file = scratch.file("stderr");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen(out_file.c_str(), "w", stdout) ||
        !std::freopen(err_file.c_str(), "w", stderr))
      ::_exit(126);
    for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    if (descriptors > 0) {
      const rlimit limit{descriptors, descriptors};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execl(BT_BRENVIK_SCAN, BT_BRENVIK_SCAN, input.c_str(), out.c_str(), nullptr);
    ::_exit(127);
  }
  ScanRun run;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::istringstream lines(content_of(out_file));
  for (std::string line; std::getline(lines, line);) run.printed.push_back(line);
  run.err = content_of(err_file);
  return run;
}

std::size_t messages(const std::string& err) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = err.find("brenvik-scan: ", at)) != std::string::npos; ++at)
    count += at == 0 || err[at - 1] == '\n';
  return count;
}

// Every .mpf file under its own name is printed, whole, and named in no
// message; nothing else is printed, and no temporary is left. Returns how
// many there are.
std::size_t expect_whole_files_printed(const ScanRun& run, const std::string& out,
                                       std::size_t bytes) {
  std::set<std::string> on_disk, left;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) left.insert(name);
    if (!name.ends_with(".mpf")) continue;
    on_disk.insert(entry.path().string());
    EXPECT_EQ(content_of(entry.path().string()), std::string(bytes, '\0')) << name;
    EXPECT_EQ(run.err.find(name), std::string::npos) << "a whole file in a message: " << run.err;
  }
  EXPECT_EQ(std::set<std::string>(run.printed.begin(), run.printed.end()), on_disk) << run.err;
  EXPECT_EQ(run.printed.size(), on_disk.size());
  EXPECT_TRUE(left.empty()) << *left.begin();
  EXPECT_EQ(run.err.find("MPFファイルに書き込めません"), std::string::npos) << run.err;
  return on_disk.size();
}

TEST(BrenvikScanFaults, AFolderThatCannotBeSyncedIsSaidSoAndEveryWholeFileIsPrinted) {
  struct Case {
    const char* name;
    int records;
    int groups;
  };
  const Case cases[] = {
      {"one record", 1, 1},
      {"ten records", 10, 1},
      // Long enough for the disk to fall behind, so that records are named
      // while the folder's sync runs.
      {"ten long records", 10, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchFolder scratch("bt-folder-sync");
    const std::string input = scratch.file("getdata.txt"), out = scratch.file("out");
    std::ofstream(input, std::ios::binary) << receive_file(c.records, c.groups);
    const ScanRun run = run_scan(scratch, input, out,
                                 {"LD_PRELOAD=" BT_FOLDER_FSYNC_SHIM, "BT_FOLDER_FSYNC=eio",
                                  "ASAN_OPTIONS=verify_asan_link_order=0"},
                                 0);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(messages(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("brenvik-scan: フォルダの内容をディスクに書き込めません。\n  " + out +
                           "\n  " + error_text(EIO) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("電源が切れると一部のファイル名が失われることがあります。"),
              std::string::npos)
        << run.err;
    EXPECT_GE(expect_whole_files_printed(run, out, 3u * c.groups), 1u);
  }
}

// The files waiting for the disk hold a descriptor each; the limit runs out
// at a record, whose file cannot be created, and only that is said. A slow
// sync of the folder makes the disk fall behind the decoding, as a busy
// disk does.
TEST(BrenvikScanFaults, ADescriptorLimitCallsNoWholeFileUnwritable) {
  test::ScratchFolder scratch("bt-descriptors");
  const std::string input = scratch.file("getdata.txt");
  std::ofstream(input, std::ios::binary) << receive_file(12, 1);
  int limited = 0;
  for (rlim_t descriptors = 6; descriptors <= 12; ++descriptors) {
    for (int delay : {0, 2}) {
      for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE("limit " + std::to_string(descriptors) + ", delay " + std::to_string(delay) +
                     " ms, run " + std::to_string(attempt));
        const std::string out = scratch.file("out-" + std::to_string(descriptors) + "-" +
                                             std::to_string(delay) + "-" + std::to_string(attempt));
        const ScanRun run = run_scan(scratch, input, out,
                                     {"LD_PRELOAD=" BT_FOLDER_FSYNC_SHIM,
                                      "BT_FOLDER_FSYNC_DELAY_MS=" + std::to_string(delay),
                                      "ASAN_OPTIONS=verify_asan_link_order=0"},
                                     descriptors);
        ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
        EXPECT_LE(messages(run.err), 1u) << run.err;
        if (run.status == 1) {
          ++limited;
          EXPECT_NE(run.err.find("MPFファイルを作成できません。"), std::string::npos) << run.err;
          EXPECT_NE(run.err.find(error_text(EMFILE)), std::string::npos) << run.err;
        }
        (void)expect_whole_files_printed(run, out, 3);
      }
    }
  }
  // Without runs that met the limit, nothing was shown.
  EXPECT_GT(limited, 0);
}

}  // namespace
}  // namespace bt
