#include "convert/mpf_writer.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "convert/decode_kernel.h"

namespace bt {
namespace {

std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The decoded body goes to the file through one buffer of a piece's size,
// written whenever the next chunk would not fit: the bytes are decoded where
// the cache still holds them, and no single write holds up the window long.
class BodyWriter {
 public:
  BodyWriter() : piece_(std::make_unique_for_overwrite<std::uint8_t[]>(kMpfWritePiece)) {}

  // Where the pieces go; before the first.
  void write_to(WritableFile& file) { file_ = &file; }

  // Room for `bytes` more (at most a piece), writing what is held first
  // when they would not fit.
  Result<std::uint8_t*> room_for(std::size_t bytes) {
    if (held_ + bytes > kMpfWritePiece) {
      if (Status s = flush(); !s.is_ok()) return s;
    }
    std::uint8_t* at = piece_.get() + held_;
    held_ += bytes;
    return at;
  }

  Status flush() {
    Status written = file_->append(bytes_of(piece_.get(), held_));
    held_ = 0;
    return written;
  }

 private:
  WritableFile* file_ = nullptr;
  std::unique_ptr<std::uint8_t[]> piece_;
  std::size_t held_ = 0;
};

// Decodes the body, setting the bar at the progress points and telling the
// pacer every 64 KiB; between those points the kernel runs uninterrupted.
Status decode_body(ScanDisplay& display, YieldPacer& pacer, const std::uint8_t* codes,
                   std::uint64_t body_length, BodyWriter& writer) {
  constexpr std::uint64_t kChunk = YieldPacer::kBytesPerCheck;
  const std::uint64_t step = body_length / 100;
  // The progress test `off % step == 0` at group offsets (multiples of 4)
  // holds exactly at the multiples of lcm(4, step).
  const std::uint64_t interval = step == 0 ? 0 : std::lcm<std::uint64_t>(4, step);

  std::uint64_t off = 0;
  while (off < body_length) {
    // Only the value: when to let the window draw it is the pacer's matter.
    if (interval != 0 && off % interval == 0) display.set_progress_value(static_cast<float>(off));
    std::uint64_t end = std::min(body_length, off + kChunk);
    if (interval != 0) end = std::min(end, (off / interval + 1) * interval);
    const std::uint64_t groups = (end - off) / 4;
    Result<std::uint8_t*> out = writer.room_for(groups * 3);
    if (!out.is_ok()) return out.status();
    decode_groups(codes + off, groups, out.value());
    pacer.advance(end - off);
    off = end;
  }
  return writer.flush();
}

}  // namespace

MpfWrite write_mpf(ScanDisplay& display, YieldPacer& pacer, FileSystem& fs, std::string_view codes,
                   const std::string& path, CreateMode mode) {
  const std::uint64_t length = codes.size();
  const std::uint64_t tail_length = length % 4;
  const std::uint64_t body_length = length - tail_length;
  display.set_progress_min(0);
  display.set_progress_max(static_cast<float>(body_length));
  display.set_progress_value(0);

  // The buffer comes first: when memory runs out, std::bad_alloc leaves no
  // empty file behind under a finished-looking name.
  BodyWriter writer;
  Result<std::unique_ptr<WritableFile>> created = fs.create_writable(path, mode);
  if (!created.is_ok()) return {created.status(), false, nullptr};
  std::unique_ptr<WritableFile> file = std::move(created.value());
  const auto failed = [&](Status status) {
    (void)file->close();  // already failing; the status says why
    return MpfWrite{std::move(status), true, nullptr};
  };

  writer.write_to(*file);
  const auto* in = reinterpret_cast<const std::uint8_t*>(codes.data());
  if (Status s = decode_body(display, pacer, in, body_length, writer); !s.is_ok()) return failed(s);

  std::uint8_t tail[2];
  const std::size_t tail_bytes = decode_tail(in + body_length, tail_length, tail);
  if (tail_bytes > 0) {
    if (Status s = file->append(bytes_of(tail, tail_bytes)); !s.is_ok()) return failed(s);
  }

  display.set_progress_value(static_cast<float>(body_length));
  return {Status::ok(), true, std::move(file)};
}

Status finish_mpf(WritableFile& file) {
  // On the disk itself before the caller gives the file its final name: a
  // crash of the machine must not leave that name on a file without its data.
  return sync_and_close(file);
}

}  // namespace bt
