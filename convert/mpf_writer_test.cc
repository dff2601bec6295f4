#include "convert/mpf_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

TEST(MpfWriter, ALongBodyGoesOutInPiecesAndAFullDiskStopsItWithTheFileClosed) {
  test::FakeMainDisplay display;
  test::MemoryFileSystem fs;
  fs.directories.insert("/t");
  test::FakeClock clock;
  YieldPacer pacer(display, clock);
  // Three pieces' worth of "zzzz" (FF FF FF), and room for one and a half.
  const std::string codes(kMpfWritePiece * 4, 'z');
  fs.space_left = kMpfWritePiece * 3 / 2;
  MpfWrite written = write_mpf(display, pacer, fs, codes, "/t/a.mpf", CreateMode::kExclusive);
  EXPECT_EQ(written.status.code(), ErrorCode::kNoSpace);
  EXPECT_TRUE(written.created);
  EXPECT_EQ(written.file, nullptr);
  EXPECT_EQ(fs.open_writers, 0);
  // The first piece whole, nothing of the second: each goes in one write.
  const std::string& kept = fs.files["/t/a.mpf"];
  EXPECT_GT(kept.size(), kMpfWritePiece / 2);
  EXPECT_LE(kept.size(), kMpfWritePiece);
  EXPECT_EQ(kept.find_first_not_of('\xFF'), std::string::npos);
}

}  // namespace
}  // namespace bt
