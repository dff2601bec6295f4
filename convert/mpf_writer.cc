#include "convert/mpf_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>

#include "convert/decode_kernel.h"

namespace bt {
namespace {

// Decodes the body, setting the bar at the progress points and telling the
// pacer every 64 KiB; between those points the kernel runs uninterrupted.
void decode_body(MainDisplay& display, YieldPacer& pacer, const std::uint8_t* codes,
                 std::uint64_t body_length, std::uint8_t* out) {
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
    pacer.advance(end - off);
    off = end;
  }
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
  if (!created.is_ok()) return {created.status(), false};
  std::unique_ptr<WritableFile> file = std::move(created.value());

  const auto* in = reinterpret_cast<const std::uint8_t*>(codes.data());
  decode_body(display, pacer, in, body_length, body.get());
  if (body_bytes > 0) {
    Status written =
        file->append(std::string_view(reinterpret_cast<const char*>(body.get()), body_bytes));
    if (!written.is_ok()) return {written, true};
  }
  body.reset();

  std::uint8_t tail[2];
  const std::size_t tail_bytes = decode_tail(in + body_length, tail_length, tail);
  if (tail_bytes > 0) {
    Status written =
        file->append(std::string_view(reinterpret_cast<const char*>(tail), tail_bytes));
    if (!written.is_ok()) return {written, true};
  }
  // On the disk itself before the caller gives the file its final name: a
  // crash of the machine must not leave that name on a file without its data.
  Status synced = file->sync();
  if (!synced.is_ok()) return {synced, true};
  Status closed = file->close();
  if (!closed.is_ok()) return {closed, true};

  display.set_progress_value(display.progress_max());
  return {Status::ok(), true};
}

}  // namespace bt
