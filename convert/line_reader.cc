#include "convert/line_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace bt {

LineReader::LineReader(ReadableFile& file, std::size_t chunk, YieldPacer* pacer)
    : file_(file), chunk_(chunk == 0 ? kDefaultChunk : chunk), pacer_(pacer) {}

void LineReader::make_room() {
  // Move the unread bytes to the front first, so the buffer only grows when a
  // single line needs it, not with the file.
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ < capacity_) return;
  // Small files need no full chunk; large ones reach it after a few reads.
  constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;
  const std::size_t grown_capacity =
      capacity_ == 0 ? std::min(chunk_, kFirstCapacity) : capacity_ * 2;
  // realloc moves a large buffer by remapping its pages, not by copying a
  // line of many megabytes in one go while the window waits. Remapping tens
  // of megabytes still takes several milliseconds: such a move starts a
  // frame of its own.
  constexpr std::size_t kLongMove = std::size_t{8} << 20;
  if (pacer_ != nullptr && capacity_ >= kLongMove) pacer_->yield_now();
  void* grown = std::realloc(buffer_.get(), grown_capacity);
  if (grown == nullptr) throw std::bad_alloc();
  (void)buffer_.release();
  buffer_.reset(static_cast<char*>(grown));
  capacity_ = grown_capacity;
}

Status LineReader::fill() {
  make_room();
  Result<std::size_t> got = file_.read(buffer_.get() + end_, std::min(chunk_, capacity_ - end_));
  if (!got.is_ok()) return got.status();
  if (got.value() == 0) {
    at_eof_ = true;
  } else {
    end_ += got.value();
    if (pacer_ != nullptr) pacer_->advance(got.value());
  }
  return Status::ok();
}

void LineReader::free_buffer() {
  if (!at_eof_ || begin_ != end_) return;
  // A step unmaps in about a millisecond at most.
  constexpr std::size_t kStep = std::size_t{8} << 20;
  while (capacity_ > kStep) {
    // Shrinking in place cannot fail in practice; if it does, the
    // destructor frees the rest.
    void* smaller = std::realloc(buffer_.get(), capacity_ - kStep);
    if (smaller == nullptr) return;
    (void)buffer_.release();
    buffer_.reset(static_cast<char*>(smaller));
    capacity_ -= kStep;
    if (pacer_ != nullptr) pacer_->advance(kStep);
  }
  buffer_.reset();
  capacity_ = 0;
  begin_ = end_ = 0;
}

Result<bool> LineReader::start_line(std::string_view& head) {
  std::string_view rest;
  for (;;) {
    Result<bool> more = next_piece(rest);
    if (!more.is_ok()) return more.status();
    if (!more.value()) break;
  }
  for (;;) {
    if (skip_lf_ && begin_ < end_) {
      if (buffer_.get()[begin_] == '\n') ++begin_;
      skip_lf_ = false;
    }
    if (!skip_lf_ || at_eof_) {
      skip_lf_ = false;
      const char* start = buffer_.get() + begin_;
      const std::size_t held = end_ - begin_;
      if (held == 0 && at_eof_) return false;
      const std::size_t shown = std::min(held, kHeadBytes);
      const void* cr = shown > 0 ? std::memchr(start, '\r', shown) : nullptr;
      if (held >= kHeadBytes || cr != nullptr || at_eof_) {
        head = std::string_view(
            start,
            cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : shown);
        scanned_ = 0;
        in_line_ = true;
        return true;
      }
    }
    if (Status read = fill(); !read.is_ok()) return read;
  }
}

Status LineReader::hold_line(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const std::size_t held = end_ - begin_;
    const void* cr =
        held > scanned_ ? std::memchr(start + scanned_, '\r', held - scanned_) : nullptr;
    if (cr != nullptr) {
      const std::size_t length = static_cast<const char*>(cr) - start;
      line = std::string_view(start, length);
      begin_ += length + 1;
      scanned_ = 0;
      skip_lf_ = true;
      in_line_ = false;
      terminated_ = true;
      return Status::ok();
    }
    scanned_ = held;
    if (at_eof_) {
      line = std::string_view(start, held);
      begin_ = end_;
      scanned_ = 0;
      in_line_ = false;
      terminated_ = false;
      return Status::ok();
    }
    if (Status read = fill(); !read.is_ok()) return read;
  }
}

Result<bool> LineReader::next_piece(std::string_view& piece) {
  while (in_line_) {
    const char* start = buffer_.get() + begin_;
    const std::size_t held = end_ - begin_;
    if (held > 0) {
      const void* cr = std::memchr(start, '\r', held);
      if (cr == nullptr) {
        // All that is held, and the buffer is free for the next chunk.
        piece = std::string_view(start, held);
        begin_ = end_;
        return true;
      }
      const std::size_t length = static_cast<const char*>(cr) - start;
      piece = std::string_view(start, length);
      begin_ += length + 1;
      skip_lf_ = true;
      in_line_ = false;
      terminated_ = true;
      return length > 0;
    }
    if (at_eof_) {
      in_line_ = false;
      terminated_ = false;
      return false;
    }
    if (Status read = fill(); !read.is_ok()) return read;
  }
  return false;
}

Result<bool> LineReader::next(std::string_view& line) {
  std::string_view head;
  Result<bool> started = start_line(head);
  if (!started.is_ok() || !started.value()) return started;
  if (Status held = hold_line(line); !held.is_ok()) return held;
  return true;
}

}  // namespace bt
