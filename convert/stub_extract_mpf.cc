// Temporary stand-in until the scan lands: reads the receive file line by
// line, yielding after each, and reports the end like the real scan.
#include "convert/extract_mpf.h"

namespace bt {

ScanResult extract_mpf(FrmMain& form) {
  if (form.scan_running || form.receive_file) return {ScanOutcome::kRefused, {}};
  form.scan_running = true;
  auto file = form.fs.open_readable(form.receive_path);
  if (file) {
    char buffer[4096];
    for (;;) {
      auto n = file.value()->read(buffer, sizeof buffer);
      if (!n || n.value() == 0) break;
      for (std::size_t i = 0; i < n.value(); ++i) {
        if (buffer[i] == '\r') form.display.yield();
      }
    }
  }
  form.display.set_process_caption("MPF化完了");
  form.scan_running = false;
  return {};
}

}  // namespace bt
