// Decodes one payload into one .mpf file while moving the progress bar: the
// body groups into a buffer sized beforehand and written at once, then the
// tail bytes in a second write. Nothing else goes into the file.
#pragma once

#include <string>
#include <string_view>

#include "convert/yield_pacer.h"
#include "core/file_system.h"
#include "core/main_display.h"
#include "core/status.h"

namespace bt {

struct MpfWrite {
  Status status;
  // False when the file could not be created (nothing was written); true when
  // it was created, whether or not the writes that followed succeeded.
  bool created = false;
};

// `codes`: one code per payload character; must stay valid across the yields.
// Progress: minimum 0, maximum B (the body length, a multiple of 4) and value
// 0 first; then the value `off` at every group offset that is a multiple of
// s = B / 100 (none when s is 0); value = the maximum once the file is closed.
// A failure leaves the bar where it was. The decoding is reported to `pacer`,
// which yields (through the display it holds) once a frame's time has passed.
// The file is on the disk (synced) and closed when this returns ok; on a
// failure it stays as far as it got, for the caller to remove.
MpfWrite write_mpf(MainDisplay& display, YieldPacer& pacer, FileSystem& fs, std::string_view codes,
                   const std::string& path, CreateMode mode);

}  // namespace bt
