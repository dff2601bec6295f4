#include "tools/scan_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

const std::string kBook = "\x83\x75\x83\x62\x83\x4E";  // "ブック" in Shift_JIS
const std::string kGood = "\"M\",\"ZWWWPAGE.BOX\"\r\n\"T\",\"name\",\"" + kBook +
                          "\"\r\n\"D\",\"a\",\"0000\"\r\n\"D\",\"b\",\"1111\"\r\n";

struct ToolRun {
  int status;
  std::string out, err;
};

// Captures the tool's two streams in temporary files. On a terminal both
// streams show on one screen in the order written, so they share one file
// and `out` and `err` both hold that screen.
struct ScanToolTest : ::testing::Test {
  testing::MemoryFileSystem fs;
  testing::FakeClock clock;

  ToolRun run(std::vector<const char*> args, bool on_terminal = false) {
    args.insert(args.begin(), "brenvik-scan");
    std::FILE* out = std::tmpfile();
    std::FILE* err = on_terminal ? out : std::tmpfile();
    int status = run_scan_tool(static_cast<int>(args.size()), args.data(), fs, clock,
                               {out, err, on_terminal});
    ToolRun r{status, read_all(out), read_all(err)};
    std::fclose(out);
    if (err != out) std::fclose(err);
    return r;
  }
  static std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
  }
};

TEST_F(ScanToolTest, WritesIntoTheGivenOrTheReceiveFilesFolder) {
  fs.files["/data/getdata.txt"] = kGood;
  struct Case {
    std::vector<const char*> args;
    bool on_terminal;
    std::string expected_out;  // on a terminal: the whole screen
  };
  const Case cases[] = {
      {{"/data/getdata.txt"}, false, "/data/20261220-040506.mpf\n/data/20261220-040506_2.mpf\n"},
      {{"/data/getdata.txt", "/out/"},
       false,
       "/out/20261220-040506.mpf\n/out/20261220-040506_2.mpf\n"},
      // The progress of both records, its line ended, then the paths.
      {{"/data/getdata.txt", "/tty"},
       true,
       "\r  0%\r100%\r  0%\r100%\n/tty/20261220-040506.mpf\n/tty/20261220-040506_2.mpf\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.args, c.on_terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected_out);
    if (!c.on_terminal) {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_TRUE(fs.directories.count("/out"));
  EXPECT_EQ(fs.files["/out/20261220-040506.mpf"], std::string(3, '\0'));
  EXPECT_EQ(fs.files["/out/20261220-040506_2.mpf"], std::string("\x01\x01\x41"));
}

TEST_F(ScanToolTest, ExitStatusTellsAStopFromAFailure) {
  fs.files["/d/no-header.txt"] = "\"M\",\"OTHER.BOX\"\r\"D\",\"0000\"\r";
  fs.files["/d/no-title.txt"] = "\"M\",\"ZWWWPAGE.BOX\"\r\"T\",\"x\"\r\"D\",\"0000\"\r";
  fs.files["/d/ok.txt"] = kGood;
  fs.uncreatable.insert("/d/20261220-040506.mpf");
  struct Case {
    const char* file;
    int status;
    const char* err_contains;
  };
  const Case cases[] = {
      {"/d/no-header.txt", 0, "ZWWWPAGE.BOX"},
      {"/d/no-title.txt", 0, "ブック"},
      {"/d/missing.txt", 1, "/d/missing.txt"},
      {"/d/ok.txt", 1, "/d/20261220-040506.mpf"},  // the output cannot be created
  };
  for (const Case& c : cases) {
    ToolRun r = run({c.file});
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << c.file << ": " << r.err;
  }
  EXPECT_EQ(fs.files.count("/d/20261220-040506_2.mpf"), 0u) << "nothing written after a failure";
}

TEST_F(ScanToolTest, UsageAndAnOutputFolderThatCannotBeMade) {
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"a", "b", "c"}).status, 2);
  ToolRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("RECEIVE_FILE [OUTPUT_DIR]"), std::string::npos);

  fs.files["/d/ok.txt"] = kGood;
  fs.fail_create_directories = true;
  ToolRun r = run({"/d/ok.txt", "/ro/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/ro/out"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST_F(ScanToolTest, AWorkingFolderInUseByTheProgramIsNotScanned) {
  fs.files["/data/getdata.txt"] = kGood;
  fs.locks["/data/getdata.lock"] = "PID 42 brenvik-tolvane\n";  // receiving into it now
  ToolRun r = run({"/data/getdata.txt", "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("PID 42 brenvik-tolvane"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fs.files.count("/out/20261220-040506.mpf"), 0u);

  // Any other receive file is the user's own, and no folder's lock applies.
  fs.files["/data/saved.txt"] = kGood;
  EXPECT_EQ(run({"/data/saved.txt", "/out"}).status, 0);
  fs.locks.clear();
  EXPECT_EQ(run({"/data/getdata.txt", "/out"}).status, 0);
  EXPECT_TRUE(fs.locks.empty());
}

}  // namespace
}  // namespace bt
