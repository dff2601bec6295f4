#include "convert/extract_mpf.h"

#include <memory>
#include <new>

#include "convert/line_reader.h"
#include "convert/mpf_name.h"
#include "convert/mpf_writer.h"
#include "convert/payload.h"
#include "convert/sjis.h"

namespace bt {
namespace {

constexpr std::string_view kBoxName = "ZWWWPAGE.BOX";
constexpr std::string_view kWorking = "MPF化";
constexpr std::string_view kDone = "MPF化完了";
constexpr std::string_view kOutOfMemory = "メモリが足りないため、変換を中断しました。";
constexpr std::string_view kPartialFile = "このファイルは途中までしか書かれていません。";
// Far more records than one second can hold; only a file system that claims
// every name is taken gets this far.
constexpr int kMaxSequence = 100000;

// The form scans for the guard's lifetime. The working folder stays locked
// throughout: by the reception that this scan ends, or by the guard itself.
class ScanGuard {
 public:
  ScanGuard(FrmMain& form, bool release_folder) : form_(form), release_folder_(release_folder) {
    set_activity(form_, Activity::kScanning);
  }
  ~ScanGuard() {
    if (release_folder_) release_working_folder(form_);
    set_activity(form_, Activity::kIdle);
  }
  ScanGuard(const ScanGuard&) = delete;
  ScanGuard& operator=(const ScanGuard&) = delete;

 private:
  FrmMain& form_;
  bool release_folder_;
};

// The second character of the line when it is a single byte, else 0. The
// kinds "M", "T" and "D" are single bytes, so nothing else can match them.
char record_kind(std::string_view line) {
  const std::size_t second = sjis::next_boundary(line, 0);
  return second < line.size() ? line[second] : '\0';
}

std::string failure_text(std::string_view what, const std::string& path, const Status& status) {
  return std::string(what) + "\n" + path + "\n" + status.message();
}

// Picks the file names within one scan: the first record of a second takes
// the bare time stamp, the later ones _2, _3, ... A name already on disk is
// skipped by the caller's exclusive creation.
class MpfNamer {
 public:
  // The first sequence number to try for a record converted at `time`.
  int first_sequence(const LocalTime& time) {
    std::string stamp = mpf_file_name(time, 1);
    if (stamp != last_stamp_) {
      last_stamp_ = std::move(stamp);
      last_sequence_ = 0;
    }
    return last_sequence_ + 1;
  }
  void used(int sequence) { last_sequence_ = sequence; }

 private:
  std::string last_stamp_;
  int last_sequence_ = 0;
};

// Converts one "D" record into the first free name of this second. Shows a
// message and returns false when the file cannot be created or written.
bool convert_record(FrmMain& form, std::string_view line, std::int64_t book_column, MpfNamer& namer,
                    ScanResult& result) {
  const Payload payload = take_payload(form.display, line, book_column);
  const LocalTime now = form.clock.now();
  for (int sequence = namer.first_sequence(now);; ++sequence) {
    form.mpf_path = form.tmp_dir + form.separator + mpf_file_name(now, sequence);
    MpfWrite written =
        write_mpf(form.display, form.fs, payload.codes(), form.mpf_path, CreateMode::kExclusive);
    if (written.status.is_ok()) {
      namer.used(sequence);
      result.written_paths.push_back(form.mpf_path);
      return true;
    }
    const bool taken = !written.created && written.status.code() == ErrorCode::kAlreadyExists;
    if (taken && sequence < kMaxSequence) continue;
    if (!written.created) {
      form.display.show_message(
          failure_text("MPFファイルを作成できません。", form.mpf_path, written.status));
      return false;
    }
    // The file stays under a name that looks finished; the user must know
    // not to trust it.
    form.display.show_message(
        failure_text("MPFファイルに書き込めません。", form.mpf_path, written.status) + "\n" +
        std::string(kPartialFile));
    return false;
  }
}

// Reads the receive file to its end or to the record that stops the scan,
// and leaves the outcome in `result`. Messages for its own failures are shown.
void read_records(FrmMain& form, ScanResult& result) {
  Result<std::unique_ptr<ReadableFile>> opened = form.fs.open_readable(form.receive_path);
  if (!opened.is_ok()) {
    form.display.show_message(
        failure_text("受信ファイルを開けません。", form.receive_path, opened.status()));
    result.outcome = ScanOutcome::kFailed;
    return;
  }
  const std::unique_ptr<ReadableFile> file = std::move(opened.value());
  LineReader reader(*file);
  MpfNamer namer;
  std::int64_t book_column = 0;

  for (;;) {
    std::string_view line;
    Result<bool> more = reader.next(line);
    if (!more.is_ok()) {
      form.display.show_message(
          failure_text("受信ファイルを読み込めません。", form.receive_path, more.status()));
      result.outcome = ScanOutcome::kFailed;
      return;
    }
    if (!more.value()) return;

    const char kind = record_kind(line);
    if (kind == 'M' && sjis::find_at_boundary(line, 0, kBoxName) == std::string_view::npos) {
      result.outcome = ScanOutcome::kStoppedByHeader;
      return;
    }
    if (kind == 'T') {
      book_column = find_book_column(form, line);
      if (book_column == 0) {
        result.outcome = ScanOutcome::kStoppedByTitle;
        return;
      }
    }
    if (kind == 'D' && !convert_record(form, line, book_column, namer, result)) {
      result.outcome = ScanOutcome::kFailed;
      return;
    }
    form.display.yield();
  }
}

}  // namespace

ScanResult extract_mpf(FrmMain& form) {
  ScanResult result;
  const bool folder_held = form.folder_lock != nullptr;
  if (form.activity() != Activity::kIdle || !hold_working_folder(form, "変換できません")) {
    result.outcome = ScanOutcome::kRefused;
    return result;
  }
  ScanGuard guard(form, !folder_held);
  // Back to the label's resting text, so a scan that fails does not go on
  // showing the success of the one before.
  form.display.set_process_caption(std::string(kWorking));

  try {
    read_records(form, result);
  } catch (const std::bad_alloc&) {
    // A line longer than the memory left, in a file that is no receive file.
    // The unwinding has closed the files and freed what the line held.
    form.display.show_message(std::string(kOutOfMemory) + "\n" + form.receive_path);
    result.outcome = ScanOutcome::kFailed;
  }
  if (result.outcome != ScanOutcome::kFailed) form.display.set_process_caption(std::string(kDone));
  return result;
}

}  // namespace bt
