// Decodes one payload into one .mpf file while moving the progress bar: the
// body groups a piece at a time into one buffer, each piece written as it
// fills, then the tail bytes. Nothing else goes into the file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "convert/yield_pacer.h"
#include "core/file_system.h"
#include "core/scan_display.h"
#include "core/status.h"

namespace bt {

struct MpfWrite {
  Status status;
  // False when the file could not be created (nothing was written); true when
  // it was created, whether or not the writes that followed succeeded.
  bool created = false;
  // On success the file, still open, with every byte written: not yet on
  // the disk, which finish_mpf() or FileSystem::sync_later sees to.
  std::unique_ptr<WritableFile> file;
};

// The body goes to the file in pieces of at most this many bytes, each as
// soon as it is decoded: a piece stays in the CPU's cache between the
// decoding and the write, and no single write holds up the window long.
inline constexpr std::size_t kMpfWritePiece = std::size_t{1} << 20;

// `codes`: one code per payload character; must stay valid across the yields.
// Progress: minimum 0, maximum B (the body length, a multiple of 4) and value
// 0 first; then the value `off` at every group offset that is a multiple of
// s = B / 100 (none when s is 0); value = the maximum once every byte is
// written. A failure leaves the bar where it was. The decoding is reported
// to `pacer`, which yields (through the display it holds) once a frame's
// time has passed; the writes of the pieces fall between its looks. On a failure the file
// stays as far as it got, closed, for the caller to remove.
MpfWrite write_mpf(ScanDisplay& display, YieldPacer& pacer, FileSystem& fs, std::string_view codes,
                   const std::string& path, CreateMode mode);

// Puts a file that write_mpf() returned on the disk and closes it: after this
// it survives a crash of the machine, and only then may it get its own name.
Status finish_mpf(WritableFile& file);

}  // namespace bt
