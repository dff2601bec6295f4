// Reads a file line by line in large chunks. A line ends at CR or at CR LF;
// the terminator is not part of the line, and a lone LF stays inside it. The
// last line is handed out even without a terminator. A CR LF split across two
// reads still counts as one terminator.
//
// A line is either held whole or handed out in pieces, as its reader decides
// from its first bytes: a line of gigabytes that is no record worth holding
// (a file without line ends, or in LF alone) goes through one chunk at a
// time.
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
  // What start_line() shows of a line at least, when the line is that long:
  // its first character (up to two bytes) and the one after it, which tells
  // the kind of a record.
  static constexpr std::size_t kHeadBytes = 3;

  // Borrows `file`, which must outlive the reader. Reads `chunk` bytes at a
  // time and holds at most about twice the longest line held whole plus one
  // chunk, never the whole file; a line handed out in pieces adds nothing to
  // that. Every read is reported to `pacer` when there is one (borrowed as
  // well), so that a line of many megabytes does not keep the window waiting
  // while it is read.
  explicit LineReader(ReadableFile& file, std::size_t chunk = kDefaultChunk,
                      YieldPacer* pacer = nullptr);

  // Starts the next line and shows its first kHeadBytes bytes in `head`, or
  // all of it when it is shorter; true, or false at the end of the file.
  // What a line started before left unread is skipped first. `head` stays
  // valid until the next call.
  Result<bool> start_line(std::string_view& head);

  // The whole of the line started, in `line`, valid until the next call.
  Status hold_line(std::string_view& line);

  // The next piece of the line started, true; false once the line has ended.
  // The first piece begins with the head. A piece stays valid until the next
  // call; the buffer does not grow for them.
  Result<bool> next_piece(std::string_view& piece);

  // Whether the line last ended by CR (or CR LF); false when the end of the
  // file ended it.
  bool line_terminated() const { return terminated_; }

  // start_line() and hold_line() in one: the next line in `line` and true;
  // false at the end of the file. A failed read is returned as is; the
  // reader is not to be used after it.
  Result<bool> next(std::string_view& line);

  // The bytes the reader's buffer takes now.
  std::size_t capacity() const { return capacity_; }

  // Gives the buffer back once next() has returned false; does nothing
  // before. It is shrunk in steps, each told to the pacer: the pages of a
  // line of a hundred megabytes take about 10 ms to unmap, most of a frame.
  // (The destructor frees what is left at once.)
  void free_buffer();

 private:
  // Makes room for at least one byte after the held bytes.
  void make_room();
  // Reads the next chunk after the held bytes, or notes the end of the file.
  Status fill();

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
  bool in_line_ = false;     // a line is started and has not ended
  bool terminated_ = false;  // how the last line ended
};

}  // namespace bt
