#include "convert/convert_4to3.h"

#include "convert/mpf_writer.h"
#include "convert/payload.h"

namespace bt {

Status convert_4to3(FrmMain& form, std::string_view line, std::int64_t book_column,
                    const std::string& path, CreateMode mode) {
  YieldPacer pacer(form.display, form.clock);
  const Payload payload = take_payload(pacer, line, book_column);
  return write_mpf(form.display, pacer, form.fs, payload.codes(), path, mode).status;
}

}  // namespace bt
