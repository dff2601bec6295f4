#include "convert/convert_4to3.h"

#include "convert/payload.h"

namespace bt {

MpfWrite convert_4to3_file(FrmMain& form, YieldPacer& pacer, std::string_view line,
                           std::int64_t book_column, const std::string& path, CreateMode mode) {
  // One pacer for the whole record: its frame runs on from the search for
  // the payload into the decoding.
  const Payload payload = take_payload(pacer, line, book_column);
  return write_mpf(form.display, pacer, form.fs, payload.codes(), path, mode);
}

Status convert_4to3(FrmMain& form, std::string_view line, std::int64_t book_column,
                    const std::string& path, CreateMode mode) {
  YieldPacer pacer(form.display, form.clock);
  MpfWrite written = convert_4to3_file(form, pacer, line, book_column, path, mode);
  if (!written.status.is_ok()) return written.status;
  return finish_mpf(*written.file);
}

}  // namespace bt
