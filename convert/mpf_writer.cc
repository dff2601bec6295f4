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

// Hands the decoded body to the file piece by piece as the decoding fills
// it: copying a long body into the OS's cache takes many frames, a piece
// takes far less than one.
class BodyWriter {
 public:
  BodyWriter(WritableFile& file, const std::uint8_t* body) : file_(file), body_(body) {}

  // The body is decoded up to byte `decoded`: writes the whole pieces in it.
  Status decoded_up_to(std::size_t decoded) {
    while (decoded - written_ >= kMpfWritePiece) {
      if (Status s = write_up_to(written_ + kMpfWritePiece); !s.is_ok()) return s;
    }
    return Status::ok();
  }

  // The rest of the body, at its end.
  Status finish(std::size_t body_bytes) {
    return written_ < body_bytes ? write_up_to(body_bytes) : Status::ok();
  }

 private:
  Status write_up_to(std::size_t end) {
    Status written = file_.append(bytes_of(body_ + written_, end - written_));
    written_ = end;
    return written;
  }

  WritableFile& file_;
  const std::uint8_t* body_;
  std::size_t written_ = 0;
};

// Decodes the body, setting the bar at the progress points, writing out the
// pieces as they fill and telling the pacer every 64 KiB; between those
// points the kernel runs uninterrupted.
Status decode_body(MainDisplay& display, YieldPacer& pacer, const std::uint8_t* codes,
                   std::uint64_t body_length, std::uint8_t* out, BodyWriter& writer) {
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
    decode_groups(codes + off, (end - off) / 4, out + off / 4 * 3);
    if (Status s = writer.decoded_up_to(end / 4 * 3); !s.is_ok()) return s;
    pacer.advance(end - off);
    off = end;
  }
  return Status::ok();
}

}  // namespace

MpfWrite write_mpf(MainDisplay& display, YieldPacer& pacer, FileSystem& fs, std::string_view codes,
                   const std::string& path, CreateMode mode) {
  const std::uint64_t length = codes.size();
  const std::uint64_t tail_length = length % 4;
  const std::uint64_t body_length = length - tail_length;
  display.set_progress_min(0);
  display.set_progress_max(static_cast<float>(body_length));
  display.set_progress_value(0);

  // The buffer comes first: when memory runs out, std::bad_alloc leaves no
  // empty file behind under a finished-looking name.
  const std::size_t body_bytes = body_length / 4 * 3;
  auto body = std::make_unique_for_overwrite<std::uint8_t[]>(body_bytes);

  Result<std::unique_ptr<WritableFile>> created = fs.create_writable(path, mode);
  if (!created.is_ok()) return {created.status(), false, nullptr};
  std::unique_ptr<WritableFile> file = std::move(created.value());
  const auto failed = [&](Status status) {
    (void)file->close();  // already failing; the status says why
    return MpfWrite{std::move(status), true, nullptr};
  };

  const auto* in = reinterpret_cast<const std::uint8_t*>(codes.data());
  BodyWriter writer(*file, body.get());
  if (Status s = decode_body(display, pacer, in, body_length, body.get(), writer); !s.is_ok())
    return failed(s);
  if (Status s = writer.finish(body_bytes); !s.is_ok()) return failed(s);
  body.reset();

  std::uint8_t tail[2];
  const std::size_t tail_bytes = decode_tail(in + body_length, tail_length, tail);
  if (tail_bytes > 0) {
    if (Status s = file->append(bytes_of(tail, tail_bytes)); !s.is_ok()) return failed(s);
  }

  display.set_progress_value(display.progress_max());
  return {Status::ok(), true, std::move(file)};
}

Status finish_mpf(WritableFile& file) {
  // On the disk itself before the caller gives the file its final name: a
  // crash of the machine must not leave that name on a file without its data.
  Status synced = file.sync();
  Status closed = file.close();
  return synced.is_ok() ? closed : synced;
}

}  // namespace bt
