#include "tests/sample/sample_receive_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/extract_mpf.h"
#include "core/frm_main.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"

namespace bt::test {
namespace {

// The program's own scan of a receive file in the folder /t of `fs`.
ScanResult scan_into(MemoryFileSystem& fs, const std::string& receive_file) {
  FakeMainDisplay display;
  FakeClock clock;
  FrmMain form(display, fs, clock);
  form.tmp_dir = "/t";
  form.receive_path = "/t/getdata.txt";
  fs.files[form.receive_path] = receive_file;
  ScanResult result = extract_mpf(form);
  // EXPECT, because gtest's ASSERT macros return no value and would not compile in a function that
  // returns one.
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  return result;
}

// The .mpf files the scan makes of a receive file, in order.
std::vector<std::string> scan(const std::string& receive_file) {
  MemoryFileSystem fs;
  std::vector<std::string> contents;
  for (const std::string& path : scan_into(fs, receive_file).written_paths) {
    contents.push_back(fs.files[path]);
  }
  return contents;
}

TEST(SampleReceiveFileTest, TheScanGivesBackWhatTheEncoderWasGiven) {
  // The pair from the decoder's own table: z 0 1 l are 63 0 1 49.
  EXPECT_EQ(encode_3to4(std::string("\xFF\x00\x41", 3)), "z01l");

  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  std::vector<SamplePage> pages = sample_pages();
  // Tails of one and two bytes, and the top bits of every position.
  for (const std::string& bytes :
       {std::string("\x80", 1), std::string("\xC1\x7F", 2), std::string("\xFF\x80\x40", 3),
        every_byte, every_byte + "\xFE"}) {
    // 256 bytes are 85 groups and a tail of one; 257 leave a tail of two.
    pages.push_back({"x", bytes});
  }
  std::vector<std::string> expected;
  for (const SamplePage& page : pages) expected.push_back(page.bytes);
  EXPECT_EQ(scan(make_receive_file(pages)), expected);
}

TEST(SampleReceiveFileTest, TheScansIndexListsThePagesByTheirTitles) {
  MemoryFileSystem fs;
  const ScanResult result = scan_into(fs, sample_receive_file());
  ASSERT_EQ(result.index_path, "/t/20261220-040506.index.tsv");
  // A third sample page would need a row here; the sizes follow by themselves.
  EXPECT_EQ(fs.files[result.index_path],
            "ファイル名\tタイトル\t更新日時\tバイト数\n"
            "20261220-040506.mpf\t番組表\t2026-12-20 04:05:07\t" +
                std::to_string(sample_pages()[0].bytes.size()) +
                "\n20261220-040506_2.mpf\tニュース\t2026-12-20 04:05:07\t" +
                std::to_string(sample_pages()[1].bytes.size()) + "\n");
}

TEST(SampleReceiveFileTest, TheCommittedSampleIsTheEncodersOutput) {
  const std::string path = BT_SOURCE_DIR "/docs/sample/getdata.txt";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::ostringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), sample_receive_file())
      << "make it again: build/bt-write-sample docs/sample/getdata.txt";
}

}  // namespace
}  // namespace bt::test
