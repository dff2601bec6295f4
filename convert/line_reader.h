// Reads a file line by line in large chunks. A line ends at CR or at CR LF;
// the terminator is not part of the line, and a lone LF stays inside it. The
// last line is handed out even without a terminator. A CR LF split across two
// reads still counts as one terminator.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "convert/yield_pacer.h"
#include "core/file_system.h"
#include "core/status.h"

namespace bt {

class LineReader {
 public:
  static constexpr std::size_t kDefaultChunk = std::size_t{1} << 20;

  // Borrows `file`, which must outlive the reader. Reads `chunk` bytes at a
  // time and holds at most about twice the longest line plus one chunk,
  // never the whole file. Every read is reported to `pacer` when there is
  // one (borrowed as well), so that a line of many megabytes does not keep
  // the window waiting while it is read.
  explicit LineReader(ReadableFile& file, std::size_t chunk = kDefaultChunk,
                      YieldPacer* pacer = nullptr);

  // The next line in `line` and true; false at the end of the file. `line`
  // stays valid until the next call. A failed read is returned as is; the
  // reader is not to be used after it.
  Result<bool> next(std::string_view& line);

  // Gives the buffer back once next() has returned false; does nothing
  // before. It is shrunk in steps, each told to the pacer: the pages of a
  // line of a hundred megabytes take about 10 ms to unmap, most of a frame.
  // (The destructor frees what is left at once.)
  void free_buffer();

 private:
  // Makes room for at least one byte after the held bytes.
  void make_room();

  ReadableFile& file_;
  std::size_t chunk_;
  YieldPacer* pacer_;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> buffer_;  // from malloc, so that it can grow by realloc
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;    // first byte not yet handed out
  std::size_t end_ = 0;      // one past the last byte read
  std::size_t scanned_ = 0;  // bytes after begin_ already known to hold no CR
  bool skip_lf_ = false;     // the last line ended in CR: drop a LF that follows
  bool at_eof_ = false;
};

}  // namespace bt
