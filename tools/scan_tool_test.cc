#include "tools/scan_tool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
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
// The memory disk, acting whenever a file is created.
struct WatchedFileSystem : test::MemoryFileSystem {
  std::function<void()> on_create;
  Result<std::unique_ptr<WritableFile>> create_writable(const std::string& path,
                                                        CreateMode mode) override {
    if (on_create) on_create();
    return MemoryFileSystem::create_writable(path, mode);
  }
};

struct ScanToolTest : ::testing::Test {
  WatchedFileSystem fs;
  test::FakeClock clock;
  std::FILE* out = nullptr;  // the tool's stdout while it runs
  std::function<std::string(const std::string&)> refuse_output_folder;

  bool japanese = false;  // the locale asks for Japanese
  ToolRun run(std::vector<const char*> args, bool on_terminal = false) {
    args.insert(args.begin(), "brenvik-scan");
    out = std::tmpfile();
    std::FILE* err = on_terminal ? out : std::tmpfile();
    int status = run_scan_tool(static_cast<int>(args.size()), args.data(), fs, clock,
                               {out, err, on_terminal, refuse_output_folder, japanese});
    ToolRun r{status, read_all(out), read_all(err)};
    std::fclose(out);
    if (err != out) std::fclose(err);
    out = nullptr;
    return r;
  }
  // What the tool has flushed to stdout so far, as a reader at the other end
  // of a pipe would have it.
  std::string flushed_out() const {
    std::string s(4096, '\0');
    const ssize_t n = ::pread(fileno(out), s.data(), s.size(), 0);
    s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return s;
  }
  // What a terminal shows of UTF-8 `text`: a carriage return goes back to
  // the start of the line, a character overwrites the columns it covers (two
  // for a Japanese one, whose second column holds ""). Trailing blanks are
  // dropped.
  static std::vector<std::string> screen_of(const std::string& text) {
    std::vector<std::vector<std::string>> lines(1);
    std::size_t column = 0;
    for (std::size_t at = 0; at < text.size();) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::string c = text.substr(at, length);
      at += length;
      if (c == "\r") {
        column = 0;
      } else if (c == "\n") {
        lines.emplace_back();
        column = 0;
      } else {
        std::vector<std::string>& cells = lines.back();
        for (const std::string& cell :
             length == 1 ? std::vector<std::string>{c} : std::vector<std::string>{c, ""}) {
          if (column >= cells.size()) cells.resize(column + 1, " ");
          cells[column++] = cell;
        }
      }
    }
    std::vector<std::string> shown;
    for (const std::vector<std::string>& cells : lines) {
      std::string line;
      for (const std::string& cell : cells) line += cell;
      line.erase(line.find_last_not_of(' ') + 1);
      shown.push_back(line);
    }
    return shown;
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
  fs.files["/dev/stdin"] = kGood;
  fs.streams.insert("/dev/stdin");
  struct Case {
    std::vector<const char*> args;
    std::string expected_out;
  };
  const Case cases[] = {
      {{"/data/getdata.txt"}, "/data/20261220-040506.mpf\n/data/20261220-040506_2.mpf\n"},
      {{"/data/getdata.txt", "/out/"}, "/out/20261220-040506.mpf\n/out/20261220-040506_2.mpf\n"},
      // Standard input, into the current folder unless another is given.
      {{"-"}, "./20261220-040506.mpf\n./20261220-040506_2.mpf\n"},
      {{"-", "/in"}, "/in/20261220-040506.mpf\n/in/20261220-040506_2.mpf\n"},
      {{"/dev/stdin", "/in2"}, "/in2/20261220-040506.mpf\n/in2/20261220-040506_2.mpf\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.err, "") << "no progress when stderr is no terminal";
  }
  EXPECT_TRUE(fs.directories.count("/out"));
  EXPECT_EQ(fs.files["/out/20261220-040506.mpf"], std::string(3, '\0'));
  EXPECT_EQ(fs.files["/out/20261220-040506_2.mpf"], std::string("\x01\x01\x41"));
}

TEST_F(ScanToolTest, ExitStatusTellsAStopFromAFailure) {
  fs.files["/d/no-header.txt"] = "\"M\",\"OTHER.BOX\"\r\"D\",\"0000\"\r";
  fs.files["/d/no-title.txt"] = "\"M\",\"ZWWWPAGE.BOX\"\r\"T\",\"x\"\r\"D\",\"0000\"\r";
  fs.files["/d/ok.txt"] = kGood;
  fs.uncreatable.insert("/d/.20261220-040506.mpf.part-4242");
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
    // One message, its further lines indented under the program's name.
    EXPECT_TRUE(r.err.starts_with("brenvik-scan: ")) << r.err;
    EXPECT_EQ(r.err.find("\nbrenvik-scan"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\n\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(fs.files.count("/d/20261220-040506_2.mpf"), 0u) << "nothing written after a failure";
}

TEST_F(ScanToolTest, EachPathIsOnStdoutAsSoonAsItsFileIsWhole) {
  fs.files["/d/getdata.txt"] = kGood + "\"D\",\"c\",\"2222\"\r\n";
  fs.uncreatable.insert("/d/.20261220-040506_3.mpf.part-4242");
  std::vector<std::string> out_at_each_file;
  fs.on_create = [&] { out_at_each_file.push_back(flushed_out()); };
  ToolRun r = run({"/d/getdata.txt"});
  EXPECT_EQ(r.status, 1);
  const std::string first = "/d/20261220-040506.mpf\n";
  const std::string second = "/d/20261220-040506_2.mpf\n";
  // The last file made is the index of the two.
  EXPECT_EQ(out_at_each_file,
            (std::vector<std::string>{"", first, first + second, first + second}));
  EXPECT_EQ(r.out, first + second);
}

TEST_F(ScanToolTest, TheProgressIsOneLineRedrawnInPlaceOnATerminal) {
  // Each record long enough for the bar to move in steps.
  const std::string record = "\"D\",\"a\",\"" + std::string(400, '0') + "\"\r\n";
  fs.files["/d/getdata.txt"] = "\"T\",\"name\",\"" + kBook + "\"\r\n" + record + record;
  ToolRun r = run({"/d/getdata.txt"}, /*on_terminal=*/true);
  EXPECT_EQ(r.status, 0);
  // At the end the terminal shows the paths alone; the progress went before
  // each of them and has left nothing behind.
  EXPECT_EQ(screen_of(r.out),
            (std::vector<std::string>{"/d/20261220-040506.mpf", "/d/20261220-040506_2.mpf", ""}));
  EXPECT_NE(r.out.find("\rbrenvik-scan: 1 件目  50%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\rbrenvik-scan: 2 件目 100%"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST_F(ScanToolTest, OptionsAndUsageErrors) {
  fs.files["-odd.txt"] = kGood;
  struct Case {
    std::vector<const char*> args;
    int status;
    const char* out_contains;  // "" : nothing on stdout
    const char* err_contains;  // "" : nothing on stderr
  };
  const Case cases[] = {
      {{"--help"}, 0, "RECEIVE_FILE [OUTPUT_DIR]", ""},
      {{"a.txt", "-h"}, 0, "Exit status:", ""},
      {{"--version"}, 0, "brenvik-scan " BT_VERSION "\n", ""},
      {{"-V"}, 0, "brenvik-scan ", ""},
      // After "--" an option's name is a file name.
      {{"--", "--version"}, 1, "", "--version"},
      {{"--", "-odd.txt", "/o"}, 0, "/o/20261220-040506.mpf\n", ""},
      {{"-odd.txt"}, 2, "", "brenvik-scan: 不明なオプションです: -odd.txt\n"},
      {{"--help=all"}, 2, "", "不明なオプションです: --help=all\n"},
      {{}, 2, "", "brenvik-scan: 受信ファイルが指定されていません。\n"},
      {{"a", "b", "c", "d"}, 2, "", "brenvik-scan: 引数が多すぎます: c d\n"},
      {{""}, 2, "", "brenvik-scan: 空のファイル名は使えません。\n"},
      {{"a", ""}, 2, "", "空のファイル名"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.args);
    const std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << where << ": " << r.err;
    if (*c.out_contains == '\0') {
      EXPECT_EQ(r.out, "") << where;
    } else {
      EXPECT_NE(r.out.find(c.out_contains), std::string::npos) << where << ": " << r.out;
    }
    if (*c.err_contains == '\0') {
      EXPECT_EQ(r.err, "") << where;
    } else {
      EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << where << ": " << r.err;
    }
  }
  // A Japanese locale has the whole help in Japanese, every section of it.
  japanese = true;
  const std::string help = run({"--help"}).out;
  for (const char* part :
       {"使用法: brenvik-scan [オプション]... [--] 受信ファイル [出力フォルダ]\n",
        "\nオプション:\n  -h, --help     ", "\n終了ステータス:\n  0  ",
        "\n  3  最後のデータレコードが切れていた"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  for (const char* english : {"Usage", "Options", "Exit status", "print this help"}) {
    EXPECT_EQ(help.find(english), std::string::npos) << english;
  }
  japanese = false;

  // A usage error is one message, as the others are: its second line, the
  // way to the help, is indented under the first.
  EXPECT_EQ(run({"--bogus"}).err,
            "brenvik-scan: 不明なオプションです: --bogus\n"
            "  使い方は brenvik-scan --help で表示されます。\n");
}

TEST_F(ScanToolTest, AFileWithoutDataRecordsIsToldWhy) {
  const std::string header = "\"M\",\"ZWWWPAGE.BOX\"";
  struct Case {
    const char* file;
    std::string content;
    const char* why;
  };
  const Case cases[] = {
      {"/d/empty.txt", "", "受信ファイルは空です。"},
      {"/d/passwd", "root:x:0:0:root:/root:/bin/bash\n", "受信ファイルにボックスヘッダ"},
      // Lines in LF alone make the whole file one "M" line.
      {"/d/lf.txt", header + "\n\"T\",\"" + kBook + "\"\n\"D\",\"0000\"\n",
       "受信ファイルの行がLFだけ"},
      {"/d/titles.txt", header + "\r\n\"T\",\"" + kBook + "\"\r\n", "受信ファイルにデータレコード"},
  };
  for (const Case& c : cases) {
    fs.files[c.file] = c.content;
    ToolRun r = run({c.file, "/out"});
    EXPECT_EQ(r.status, 0) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_TRUE(r.err.starts_with("brenvik-scan: " + std::string(c.why))) << r.err;
    EXPECT_NE(r.err.find("MPFファイルは作成されませんでした。\n  " + std::string(c.file)),
              std::string::npos)
        << r.err;
  }
}

// A receive file whose transfer stopped in the middle of a record: the
// records before it are written and printed, the cut one is not, and the
// exit status tells a script that the data is not whole.
TEST_F(ScanToolTest, ARecordCutOffByTheEndOfTheFileIsToldAndFailsTheRun) {
  const std::string page = "\"D\",\"c\",\"" + std::string(240, 'z');  // of a 1000-byte page
  struct Case {
    const char* file;
    std::string content;
    int status;
    std::string out;
    const char* err;  // the message's start; "" for none
  };
  const Case cases[] = {
      {"/d/cut.txt", kGood + page, 3, "/out/20261220-040506.mpf\n/out/20261220-040506_2.mpf\n",
       "brenvik-scan: 受信ファイルの最後のデータレコード(3件目、249バイト)"
       "は途中で切れています"},
      {"/d/only.txt", "\"M\",\"ZWWWPAGE.BOX\"\r\n\"D\",\"00", 3, "",
       "brenvik-scan: 受信ファイルの最後のデータレコード(1件目、7バイト)"},
      // Whole but for its line end: its closing quotation mark came.
      {"/d/whole.txt", kGood + "\"D\",\"c\",\"2222\"", 0,
       "/out/20261220-040506.mpf\n/out/20261220-040506_2.mpf\n/out/20261220-040506_3.mpf\n", ""},
  };
  for (const Case& c : cases) {
    fs.files[c.file] = c.content;
    ToolRun r = run({c.file, "/out"});
    EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    if (*c.err == '\0') EXPECT_EQ(r.err, "") << c.file;
    std::erase_if(fs.files, [](const auto& file) { return file.first.starts_with("/out/"); });
  }
}

TEST_F(ScanToolTest, TheOutputFolderIsCheckedAndMadeOnlyForAnOpenReceiveFile) {
  fs.files["/d/ok.txt"] = kGood;
  fs.unreadable.insert("/d/locked.txt");

  ToolRun unreadable = run({"/d/locked.txt", "/new"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("/d/locked.txt"), std::string::npos) << unreadable.err;
  ToolRun missing = run({"/d/missing.txt", "/new"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(fs.directories.count("/new"), 0u) << "made for a file that could not be opened";

  std::vector<std::string> asked;
  refuse_output_folder = [&](const std::string& dir) {
    asked.push_back(dir);
    return std::string("/dev はデバイスのファイルシステムにあります。");
  };
  ToolRun refused = run({"/d/ok.txt", "/dev/"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(asked, std::vector<std::string>{"/dev"});
  EXPECT_NE(refused.err.find("出力フォルダを使えません。\n  /dev\n  /dev はデバイス"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(fs.directories.count("/dev"), 0u);
  refuse_output_folder = nullptr;

  fs.fail_create_directories = true;
  ToolRun r = run({"/d/ok.txt", "/ro/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/ro/out"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

// What a full disk or a closed stdout does to the paths: the run fails.
TEST_F(ScanToolTest, AFailedWriteToStdoutIsAFailure) {
  fs.files["/d/ok.txt"] = kGood;
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  const char* args[] = {"brenvik-scan", "/d/ok.txt"};
  EXPECT_EQ(run_scan_tool(2, args, fs, clock, {full, err, false, {}}), 1);
  // Told once, though two paths failed; the files are written all the same.
  const std::string told = read_all(err);
  EXPECT_EQ(told.find("標準出力に書き込めません"), told.rfind("標準出力に書き込めません")) << told;
  EXPECT_NE(told.find("標準出力に書き込めません"), std::string::npos) << told;
  EXPECT_EQ(fs.files.count("/d/20261220-040506_2.mpf"), 1u);
  std::fclose(full);

  // Unflushed output meets the full disk only at the close.
  full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::fputs("x\n", full);
  EXPECT_EQ(close_stdout(full, err, 0), 1);
  std::FILE* fine = std::tmpfile();
  EXPECT_EQ(close_stdout(fine, err, 0), 0);
  std::FILE* fine_after_failure = std::tmpfile();
  EXPECT_EQ(close_stdout(fine_after_failure, err, 2), 2);
  std::fclose(err);
}

TEST_F(ScanToolTest, AReceiveFileInUseIsNotScannedAndNothingIsLeftBesideIt) {
  fs.files["/data/getdata.txt"] = kGood;
  fs.locked_files.insert("/data/getdata.txt");  // the window receiving into it now
  ToolRun r = run({"/data/getdata.txt", "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("別のプログラム"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fs.directories.count("/out"), 0u) << "no output folder made for a refused scan";

  fs.locked_files.clear();
  EXPECT_EQ(run({"/data/getdata.txt", "/out"}).status, 0);
  EXPECT_TRUE(fs.locked_files.empty()) << "the file's lock goes with the scan";
  EXPECT_TRUE(fs.locks.empty()) << "no lock file beside the receive file";
  for (const auto& [path, content] : fs.files)
    EXPECT_TRUE(path == "/data/getdata.txt" || path.starts_with("/out/")) << path;
}

}  // namespace
}  // namespace bt
