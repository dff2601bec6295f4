#include "convert/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> read_lines(const std::string& content, std::size_t fs_chunk,
                                    std::size_t reader_chunk = LineReader::kDefaultChunk) {
  test::MemoryFileSystem fs;
  fs.files["f"] = content;
  fs.read_chunk = fs_chunk;
  auto file = fs.open_readable("f", ReadableKind::kRegularFile);
  EXPECT_TRUE(file.is_ok());
  LineReader reader(*file.value(), reader_chunk);
  std::vector<std::string> lines;
  std::string_view line;
  for (;;) {
    Result<bool> more = reader.next(line);
    EXPECT_TRUE(more.is_ok());
    if (!more.is_ok() || !more.value()) break;
    lines.emplace_back(line);
  }
  return lines;
}

TEST(LineReader, SplitsAtCrAndCrLfWhereverTheReadsEnd) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {"abc"}},
      {"abc\r", {"abc"}},
      {"abc\r\n", {"abc"}},
      {"a\rb\r\nc", {"a", "b", "c"}},
      {"a\nb\rc", {"a\nb", "c"}},  // a lone LF stays inside the line
      {"a\r\n\nb", {"a", "\nb"}},  // one LF belongs to the CR, the next to the line
      {"\r\r\n\r", {"", "", ""}},
      {"\n", {"\n"}},
      {"a\n\r\n", {"a\n"}},
  };
  // Read sizes of 1, 2 and 3 bytes put a chunk boundary between every CR and
  // its LF somewhere.
  for (std::size_t fs_chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1} << 16}) {
    // A chunk of 1 also starts the buffer at one byte, so even these short lines make it double.
    for (std::size_t reader_chunk : {std::size_t{1}, std::size_t{2}, LineReader::kDefaultChunk}) {
      for (const Case& c : cases) {
        EXPECT_THAT(read_lines(c.content, fs_chunk, reader_chunk), ElementsAreArray(c.lines))
            << "content " << ::testing::PrintToString(c.content) << " fs chunk " << fs_chunk
            << " reader chunk " << reader_chunk;
      }
    }
  }
}

// Each line read a piece at a time, put together again, and how it ended:
// "+" after a line that a CR ended, "." after one the end of the file did.
std::vector<std::string> read_in_pieces(const std::string& content, std::size_t fs_chunk,
                                        std::size_t* largest_buffer = nullptr) {
  test::MemoryFileSystem fs;
  fs.files["f"] = content;
  fs.read_chunk = fs_chunk;
  auto file = fs.open_readable("f", ReadableKind::kRegularFile);
  EXPECT_TRUE(file.is_ok());
  LineReader reader(*file.value(), LineReader::kDefaultChunk);
  std::vector<std::string> lines;
  std::string_view head, piece;
  for (;;) {
    Result<bool> more = reader.start_line(head);
    EXPECT_TRUE(more.is_ok());
    if (!more.is_ok() || !more.value()) break;
    const std::string first(head);  // the pieces may take its place in the buffer
    std::string line;
    for (;;) {
      Result<bool> got = reader.next_piece(piece);
      EXPECT_TRUE(got.is_ok());
      if (!got.is_ok() || !got.value()) break;
      EXPECT_FALSE(piece.empty());
      line += piece;
      if (largest_buffer != nullptr) *largest_buffer = std::max(*largest_buffer, reader.capacity());
    }
    // The head shown first is the line's beginning, as far as it goes.
    EXPECT_EQ(first, std::string_view(line).substr(0, LineReader::kHeadBytes));
    lines.push_back(line + (reader.line_terminated() ? "+" : "."));
  }
  return lines;
}

TEST(LineReader, HandsOutALineInPiecesWithTheSameEnds) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {"abc."}},
      {"abc\r", {"abc+"}},
      {"a\rbcdef\r\nc", {"a+", "bcdef+", "c."}},
      {"a\nb\rc", {"a\nb+", "c."}},
      {"a\r\n\nb", {"a+", "\nb."}},
      {"\r\r\n\r", {"+", "+", "+"}},
      {"ab\r", {"ab+"}},  // a line shorter than the head
  };
  for (std::size_t fs_chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1} << 16}) {
    for (const Case& c : cases) {
      EXPECT_THAT(read_in_pieces(c.content, fs_chunk), ElementsAreArray(c.lines))
          << "content " << ::testing::PrintToString(c.content) << " fs chunk " << fs_chunk;
    }
  }
}

// A line of many chunks goes through the buffer that its first chunk took.
TEST(LineReader, ALineInPiecesNeverGrowsTheBuffer) {
  const std::string big(8 << 20, 'x');
  std::size_t largest = 0;
  const std::vector<std::string> lines = read_in_pieces(big + "\r" + big, 1 << 20, &largest);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0] == big + "+");
  EXPECT_TRUE(lines[1] == big + ".");
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, LineReader::kDefaultChunk);
}

// Lines held and lines read in pieces take turns; one left unread is skipped.
TEST(LineReader, HoldsSomeLinesAndSkipsTheRestOfAStartedOne) {
  test::MemoryFileSystem fs;
  fs.files["f"] = "\"M\",\"long box\"\r\n\"D\",\"data\"\r\"T\",\"skipped\"\r\"D\",\"cut";
  fs.read_chunk = 3;
  auto file = fs.open_readable("f", ReadableKind::kRegularFile);
  ASSERT_TRUE(file.is_ok());
  LineReader reader(*file.value());
  std::vector<std::string> seen;
  std::string_view head, part;
  while (reader.start_line(head).value()) {
    if (head.substr(1, 1) == "D") {
      ASSERT_TRUE(reader.hold_line(part).is_ok());
      seen.emplace_back(std::string(part) + (reader.line_terminated() ? "+" : "."));
    } else if (head.substr(1, 1) == "M") {
      ASSERT_TRUE(reader.next_piece(part).value());
      seen.emplace_back(part);
    } else {
      seen.emplace_back(head);
    }
  }
  EXPECT_THAT(seen, ElementsAreArray({"\"M\"", "\"D\",\"data\"+", "\"T\"", "\"D\",\"cut."}));
}

TEST(LineReader, HoldsLinesLongerThanManyChunks) {
  std::string big(3 << 20, 'x');
  // Starts at 1 so that `big` begins with 'x': a LF there would follow the CR of "short" and be
  // dropped as part of its terminator.
  for (std::size_t i = 1; i < big.size(); i += 4093) big[i] = '\n';
  const std::string content = "short\r" + big + "\r\n" + big + "tail";
  const std::vector<std::string> expected = {"short", big, big + "tail"};
  // Compared whole but not printed: a failure would dump megabytes.
  const std::vector<std::string> lines = read_lines(content, 100000, 1 << 16);
  // Stops the test on a wrong count, so the loop below cannot index past `expected`.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i] == expected[i]) << "line " << i;
}

TEST(LineReader, PassesReadFailuresOn) {
  test::MemoryFileSystem fs;
  fs.files["f"] = "line one\rline two\r";
  fs.read_chunk = 4;
  fs.readable_bytes = 12;
  auto file = fs.open_readable("f", ReadableKind::kRegularFile);
  ASSERT_TRUE(file.is_ok());
  LineReader reader(*file.value());
  std::string_view line;
  Result<bool> first = reader.next(line);
  ASSERT_TRUE(first.is_ok());
  EXPECT_EQ(line, "line one");
  EXPECT_EQ(reader.next(line).status().code(), ErrorCode::kIo);
}

}  // namespace
}  // namespace bt
