// The whole scan on arbitrary bytes as the receive file: it must neither
// crash, hang nor read outside a buffer (the build adds ASan and UBSan), and
// what it reports must match what is on the disk.
//
// The first byte sets up the disk: the read size, so line ends fall on read
// boundaries, and whether the disk fills up partway. The rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/decode_kernel.h"
#include "convert/extract_mpf.h"
#include "convert/scan_notice.h"
#include "core/display_text.h"
#include "core/scan_display.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/memory_file_system.h"

namespace {

// What the checks below compare with the disk.
class CountingDisplay : public bt::ScanDisplay {
 public:
  void set_process_caption(bt::ProcessCaption caption) override {
    process_caption = bt::process_caption_text(caption);
  }
  void set_progress_min(float) override {}
  void set_progress_max(float) override {}
  void set_progress_value(float) override {}
  void show_message(const std::string&) override { ++messages; }
  void yield() override {}

  std::string process_caption;
  int messages = 0;
};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, 64, 4096, 65536, 1 << 20};
  const std::uint8_t setup = data[0];
  const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);

  CountingDisplay display;
  bt::test::MemoryFileSystem fs;
  bt::test::FakeClock clock;
  fs.read_chunk = kReadSizes[setup & 7];
  if (setup & 8) fs.space_left = content.size() / 4;
  bt::FrmMain form{display, fs, clock};
  form.separator = '/';
  form.tmp_dir = "/a/tmp";
  form.receive_path = "/a/tmp/getdata.txt";
  fs.files[form.receive_path] = content;

  const bt::ScanResult result = bt::extract_mpf(form);

  check(form.activity() == bt::Activity::kIdle);
  check(fs.open_writers == 0);
  const bool failed = result.outcome == bt::ScanOutcome::kFailed;
  // A failure's message, or what the scan tells of a file it made nothing
  // of (or left a cut record of): one box at most.
  const bool told = !bt::scan_notice(result, form.receive_path).empty();
  check(display.messages == ((failed || told) ? 1 : 0));
  // Every record read was written but one cut off by the end of the file.
  check(failed || result.written_paths.size() == result.record_titles.size());
  check(failed != (display.process_caption == "MPF化完了"));
  std::size_t written = 0;
  for (const std::string& path : result.written_paths) {
    check(fs.files.count(path) == 1);
    written += fs.files[path].size();
  }
  // Whatever failed, nothing half-written stays: no temporary, no other name
  // beside the files and their index.
  const bool indexed = !result.index_path.empty();
  check(!indexed || fs.files.count(result.index_path) == 1);
  check(fs.files.size() == 1 + result.written_paths.size() + (indexed ? 1 : 0));
  // Four characters give at most three bytes.
  check(written <= content.size() / 4 * 3 + 2 * result.written_paths.size());

  // The fast kernel and the table agree on any bytes.
  const std::size_t groups = content.size() / 4;
  std::vector<std::uint8_t> fast(groups * 3), table(groups * 3);
  const auto* codes = reinterpret_cast<const std::uint8_t*>(content.data());
  bt::decode_groups(codes, groups, fast.data());
  bt::decode_groups_table(codes, groups, table.data());
  check(fast == table);
  return 0;
}
