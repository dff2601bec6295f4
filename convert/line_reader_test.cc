/*
 * Runs LineReader over in-memory files and compares the lines it hands out with the expected ones.
 * read_lines collects a whole file under two separate limits, the file system's read size and the
 * reader's own chunk, so terminators and buffer growth meet many read boundaries. The failure test
 * calls next() itself, to see the error's code.
 */
#include "convert/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> read_lines(const std::string& content, std::size_t fs_chunk,
                                    std::size_t reader_chunk = LineReader::kDefaultChunk) {
  testing::MemoryFileSystem fs;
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
    // A gtest ASSERT cannot stand in a function that returns a value, so a failed read is recorded
    // by EXPECT and this break ends the loop.
    if (!more.is_ok() || !more.value()) break;
    // Copied, because the next call may move or overwrite the bytes that `line` views.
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
  testing::MemoryFileSystem fs;
  fs.files["f"] = "line one\rline two\r";
  fs.read_chunk = 4;
  // Twelve bytes cover "line one" with its CR, nine bytes, and three of the next line. The first
  // call succeeds; the second finds no CR in "lin", has to read on and gets the error.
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
