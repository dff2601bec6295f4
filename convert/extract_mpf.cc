#include "convert/extract_mpf.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "convert/column_search.h"
#include "convert/convert_4to3.h"
#include "convert/line_reader.h"
#include "convert/mpf_name.h"
#include "convert/record_title.h"
#include "convert/scan_index.h"
#include "convert/scan_notice.h"
#include "convert/sjis.h"

namespace bt {
namespace {

constexpr std::string_view kBoxName = "ZWWWPAGE.BOX";
constexpr std::string_view kOutOfMemory = "メモリが足りないため、変換を中断しました。";
constexpr std::string_view kNoFileLeft = "このデータのMPFファイルは作られていません。";
constexpr std::string_view kTemporaryLeft =
    "このデータのMPFファイルは作られていません。書きかけの一時ファイルが残っています"
    "(次の変換で削除されます)。";
constexpr const char* kDiskSilent = "ディスクが一時間応答しません";
constexpr std::string_view kNamesMayNotLast =
    "MPFファイルは最後まで書き込まれていますが、フォルダの中の名前をディスクに残せなかったため、"
    "電源が切れると一部のファイル名が失われることがあります。";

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
// the bare time stamp, the later ones _2, _3, ... Each record reserves its
// number when it starts, so that the temporary names of a record that waits
// for its name and of the one being written never meet. A name already on
// disk is skipped when the file is named.
class MpfNamer {
 public:
  // The first sequence number to try for a record converted at `time`.
  int reserve(const LocalTime& time) {
    std::string stamp = mpf_file_name(time, 1);
    if (stamp != last_stamp_) {
      last_stamp_ = std::move(stamp);
      last_sequence_ = 0;
    }
    return ++last_sequence_;
  }
  // A record of `time` took the name with `sequence`, perhaps beyond its own.
  void used(const LocalTime& time, int sequence) {
    if (mpf_file_name(time, 1) == last_stamp_) last_sequence_ = std::max(last_sequence_, sequence);
  }

 private:
  std::string last_stamp_;
  int last_sequence_ = 0;
};

// A record whose bytes are written, under its temporary name, while the
// disk takes them (FileSystem::sync_later).
struct SyncingRecord {
  std::unique_ptr<PendingSync> sync;
  std::string temporary;
  LocalTime time;
  int first_sequence = 1;
};

// The records of a scan on their way to their names. A record is named once
// its sync has ended, in the order of the records; the names given are put
// on the disk together by one sync of the folder, and told once it has
// ended. The decoding goes on meanwhile: the disk's waits overlap it, and
// several records' syncs share the disk's flushes.
struct Naming {
  MpfNamer namer;
  std::deque<SyncingRecord> syncing;
  std::vector<std::string> named;       // renamed; the folder's sync not yet asked for
  std::vector<std::string> being_kept;  // renamed; the folder's sync runs for them
  std::unique_ptr<PendingSync> folder_sync;
  bool failed = false;       // a record could not be named (message shown): no more are
  bool unkept_told = false;  // a sync of the folder failed, and that was shown
};

// Files handed to the disk and not yet named: more would hold a descriptor
// each while the disk falls behind.
constexpr std::size_t kMaxSyncing = 32;

// Leaves the record's temporary file off the disk after a failure, and says
// in the message whether that worked.
std::string remove_temporary(FrmMain& form, const std::string& temporary) {
  Status removed = form.fs.remove(temporary);
  if (removed.is_ok() || removed.code() == ErrorCode::kNotFound) return std::string(kNoFileLeft);
  return std::string(kTemporaryLeft) + "\n" + temporary;
}

// Gives the synced record the first free name from its own number on.
// Shows a message and returns false when the sync failed or no name can be
// given.
bool name_record(FrmMain& form, Naming& naming, SyncingRecord& record, const Status& synced) {
  const std::string folder = form.tmp_dir + form.separator;
  if (!synced.is_ok()) {
    form.display.show_message(
        failure_text("MPFファイルに書き込めません。",
                     folder + mpf_file_name(record.time, record.first_sequence), synced) +
        "\n" + remove_temporary(form, record.temporary));
    return false;
  }
  // The name is chosen only now: a file that another scan gave this name
  // while the record was being decoded is skipped, never replaced.
  for (int sequence = record.first_sequence;; ++sequence) {
    form.mpf_path = folder + mpf_file_name(record.time, sequence);
    Status named = form.fs.rename_no_replace(record.temporary, form.mpf_path);
    if (named.is_ok()) {
      naming.namer.used(record.time, sequence);
      naming.named.push_back(form.mpf_path);
      return true;
    }
    if (named.code() == ErrorCode::kAlreadyExists && sequence < kMaxSequence) continue;
    form.display.show_message(failure_text("MPFファイルを作成できません。", form.mpf_path, named) +
                              "\n" + remove_temporary(form, record.temporary));
    return false;
  }
}

void tell_written(FrmMain& form, const ScanOptions& options, const std::string& path) {
  form.display.mpf_written(path);
  if (options.on_file_written) options.on_file_written(path);
}

// The files are whole under their names all the same: only a crash of the
// machine before the folder reaches the disk could take a name back. Said
// once per scan, however many syncs of the folder fail.
void tell_names_may_not_last(FrmMain& form, Naming& naming, const Status& kept) {
  if (naming.unkept_told) return;
  naming.unkept_told = true;
  form.display.show_message(
      failure_text("フォルダの内容をディスクに書き込めません。", form.tmp_dir, kept) + "\n" +
      std::string(kNamesMayNotLast));
}

// The folder's sync has ended: the files it was for are told, whole under
// their names. False when the names might not last (message shown).
bool tell_kept(FrmMain& form, Naming& naming, const Status& kept, const ScanOptions& options,
               ScanResult& result) {
  naming.folder_sync.reset();
  std::vector<std::string> paths = std::move(naming.being_kept);
  naming.being_kept.clear();
  for (const std::string& path : paths) {
    result.written_paths.push_back(path);
    tell_written(form, options, path);
  }
  if (kept.is_ok()) return true;
  tell_names_may_not_last(form, naming, kept);
  return false;
}

// The names given since the folder's last sync go on the disk with its next.
void keep_named(FrmMain& form, Naming& naming) {
  if (naming.named.empty()) return;
  naming.being_kept = std::move(naming.named);
  naming.named.clear();
  naming.folder_sync = form.fs.sync_folder_later(form.tmp_dir);
}

// Names what the disk has taken and tells what is named and kept, without
// waiting. False after a failure (message shown).
bool name_synced(FrmMain& form, Naming& naming, const ScanOptions& options, ScanResult& result) {
  if (naming.failed) return false;
  for (;;) {
    bool moved = false;
    while (!naming.syncing.empty()) {
      std::optional<Status> synced = naming.syncing.front().sync->outcome({});
      if (!synced) break;
      SyncingRecord record = std::move(naming.syncing.front());
      naming.syncing.pop_front();
      record.sync.reset();
      if (!name_record(form, naming, record, *synced)) {
        naming.failed = true;
        return false;
      }
      moved = true;
    }
    if (naming.folder_sync) {
      std::optional<Status> kept = naming.folder_sync->outcome({});
      if (!kept) return true;
      if (!tell_kept(form, naming, *kept, options, result)) {
        naming.failed = true;
        return false;
      }
      moved = true;
    }
    if (!naming.named.empty()) {
      keep_named(form, naming);
      moved = true;
    }
    if (!moved) return true;
  }
}

bool naming_done(const Naming& naming) {
  return naming.syncing.empty() && !naming.folder_sync && naming.named.empty();
}

// Waits a frame at most for `sync` to end, letting the window in first when
// it has not ended yet: the work just before a wait (the end of a long
// record) has used up part of the frame.
bool waited_a_frame(YieldPacer& pacer, PendingSync& sync) {
  if (sync.outcome({})) return true;
  pacer.yield_now();
  return sync.outcome(YieldPacer::kFrame).has_value();
}

Status wait_for(YieldPacer& pacer, PendingSync& sync) {
  while (!waited_a_frame(pacer, sync)) {
  }
  return *sync.outcome({});
}

// Names and tells as the disk gets there, until `enough` holds.
template <typename Enough>
bool wait_for_names(FrmMain& form, YieldPacer& pacer, Naming& naming, const ScanOptions& options,
                    ScanResult& result, Enough enough) {
  for (;;) {
    if (!name_synced(form, naming, options, result)) return false;
    if (enough()) return true;
    (void)waited_a_frame(pacer,
                         naming.folder_sync ? *naming.folder_sync : *naming.syncing.front().sync);
  }
}

// After a failure: what is under way ends, the records not yet named leave
// no temporary file behind, and every file named is told: it is whole under
// its name, and the user is to find it.
void abandon_naming(FrmMain& form, Naming& naming, const ScanOptions& options, ScanResult& result) {
  for (SyncingRecord& record : naming.syncing) {
    record.sync.reset();  // waits for the sync to end
    (void)form.fs.remove(record.temporary);
  }
  naming.syncing.clear();
  if (!naming.folder_sync) keep_named(form, naming);
  while (naming.folder_sync) {
    const std::optional<Status> kept = naming.folder_sync->outcome(std::chrono::hours(1));
    (void)tell_kept(form, naming, kept.value_or(Status::error(ErrorCode::kIo, kDiskSilent)),
                    options, result);
    // Named while that sync ran: one more for them.
    keep_named(form, naming);
  }
}

// Converts one "D" record: writes it under a temporary name and hands it to
// the disk, then names the records before it that the disk has taken. Shows
// a message and returns false when a file cannot be created, written or
// named.
bool convert_record(FrmMain& form, YieldPacer& pacer, std::string_view line,
                    std::int64_t book_column, Naming& naming, const ScanOptions& options,
                    ScanResult& result) {
  const LocalTime now = form.clock.now();
  const int first = naming.namer.reserve(now);
  const std::string folder = form.tmp_dir + form.separator;
  form.mpf_path = folder + mpf_file_name(now, first);
  const std::string temporary =
      folder + mpf_temporary_name(mpf_file_name(now, first), form.fs.writer_mark());

  MpfWrite written =
      convert_4to3_file(form, pacer, line, book_column, temporary, CreateMode::kExclusive);
  if (!written.status.is_ok()) {
    if (!written.created) {
      form.display.show_message(
          failure_text("MPFファイルを作成できません。", form.mpf_path, written.status));
    } else {
      form.display.show_message(
          failure_text("MPFファイルに書き込めません。", form.mpf_path, written.status) + "\n" +
          remove_temporary(form, temporary));
    }
    return false;
  }
  naming.syncing.push_back(
      SyncingRecord{form.fs.sync_later(std::move(written.file)), temporary, now, first});
  return wait_for_names(form, pacer, naming, options, result,
                        [&] { return naming.syncing.size() < kMaxSyncing; });
}

// Temporary files whose writer is gone: killed in the middle of a record or
// by a power cut (its id may belong to another process now, which the start
// in the mark tells apart), or a process with this very id: this one in an
// earlier scan whose cleanup failed (its scans never overlap), or one that
// had the id before it. A file another running scanner is writing stays.
// Failing to clear them loses nothing, so it is not reported: they are
// hidden, and the next scan tries again.
void remove_abandoned_temporaries(FrmMain& form) {
  Result<std::vector<std::string>> names = form.fs.list_folder(form.tmp_dir);
  if (!names.is_ok()) return;
  const long self = form.fs.writer_mark().pid;
  for (const std::string& name : names.value()) {
    const std::optional<WriterMark> owner = mpf_temporary_owner(name);
    const std::string path = form.tmp_dir + form.separator + name;
    if (!owner || (owner->pid != self && form.fs.writer_runs(*owner))) continue;
    (void)form.fs.remove(path);
  }
}

// The index of what the scan wrote, also when it failed later: those files
// are whole. A failure after the scan's own has the same cause (the disk is
// full, the folder gone) and is not told a second time.
void write_index(FrmMain& form, YieldPacer& pacer, ScanResult& result) {
  if (result.written_paths.empty()) return;
  const KeepFile keep = [&](std::unique_ptr<WritableFile> file) {
    return wait_for(pacer, *form.fs.sync_later(std::move(file)));
  };
  IndexWrite index =
      write_scan_index(form.fs, form.separator, result.written_paths, result.record_titles, keep);
  // Its name on the disk too, as the .mpf files' are.
  if (index.status.is_ok())
    index.status = wait_for(pacer, *form.fs.sync_folder_later(form.tmp_dir));
  if (index.status.is_ok()) {
    result.index_path = std::move(index.path);
    return;
  }
  if (result.outcome == ScanOutcome::kFailed) return;
  form.display.show_message(
      failure_text("一覧ファイルを作成できません。", index.path, index.status));
  result.outcome = ScanOutcome::kFailed;
}

const std::string& file_to_read(const FrmMain& form, const ScanOptions& options) {
  return options.receive_path.empty() ? form.receive_path : options.receive_path;
}

std::string receive_file_in_use_text(const std::string& path, const std::string& holder) {
  return "受信ファイルは別のプログラム" + holder_in_brackets(holder) +
         "が受信または変換に使っているため、変換できません。\n" + path +
         "\nそちらが終わってから、もう一度操作してください。";
}

}  // namespace

Result<std::unique_ptr<ReadableFile>> open_receive_file(FrmMain& form, const std::string& path,
                                                        const ScanOptions& options) {
  // The window's receive file at its fixed name is read only as the
  // reception writes it, never through a link planted there; a file the
  // user names (開く, brenvik-scan's argument) is read wherever it leads.
  const ReadableKind kind = options.allow_stream           ? ReadableKind::kRegularFileOrStream
                            : options.receive_path.empty() ? ReadableKind::kOwnFile
                                                           : ReadableKind::kRegularFile;
  Result<std::unique_ptr<ReadableFile>> opened = form.fs.open_readable(path, kind);
  if (!opened.is_ok()) {
    form.display.show_message(failure_text("受信ファイルを開けません。", path, opened.status()));
    return opened.status();
  }
  if (Status locked = opened.value()->lock(); !locked.is_ok()) {
    form.display.show_message(locked.code() == ErrorCode::kBusy
                                  ? receive_file_in_use_text(path, locked.message())
                                  : failure_text("受信ファイルを開けません。", path, locked));
    return locked;
  }
  return opened;
}

namespace {

// Reads the receive file to its end or to the record that stops the scan,
// and leaves the outcome in `result`. Messages for its own failures are shown.
void read_records(FrmMain& form, YieldPacer& pacer, const ScanOptions& options, Naming& naming,
                  ScanResult& result) {
  const std::string& path = file_to_read(form, options);
  std::unique_ptr<ReadableFile> own_file;
  if (options.opened == nullptr) {
    Result<std::unique_ptr<ReadableFile>> opened = open_receive_file(form, path, options);
    if (!opened.is_ok()) {
      result.outcome =
          opened.status().code() == ErrorCode::kBusy ? ScanOutcome::kRefused : ScanOutcome::kFailed;
      return;
    }
    own_file = std::move(opened.value());
  }
  ReadableFile& file = options.opened != nullptr ? *options.opened : *own_file;
  LineReader reader(file, LineReader::kDefaultChunk, &pacer);
  std::int64_t book_column = 0;
  std::int64_t title_column = 0;
  const auto read_failed = [&](const Status& status) {
    form.display.show_message(failure_text("受信ファイルを読み込めません。", path, status));
    result.outcome = ScanOutcome::kFailed;
  };

  for (;;) {
    std::string_view head;
    Result<bool> more = reader.start_line(head);
    if (!more.is_ok()) return read_failed(more.status());
    if (!more.value()) {
      reader.free_buffer();
      return;
    }
    const char kind = record_kind(head);
    ++result.lines_read;

    if (kind == 'D') {
      std::string_view line;
      if (Status held = reader.hold_line(line); !held.is_ok()) return read_failed(held);
      // The end of the file came inside the record: a transfer that stopped
      // (a stop, a quiet end during a pause of the handheld) or a file still
      // being written. Its .mpf would be a short file that looks whole.
      if (!reader.line_terminated() && !line.ends_with('"')) {
        result.last_record_cut = true;
        result.cut_record_bytes = static_cast<std::int64_t>(line.size());
        result.cut_record_line_feed = line.find('\n') != std::string_view::npos;
      } else {
        result.record_titles.push_back(record_title(line, title_column, pacer));
        if (!convert_record(form, pacer, line, book_column, naming, options, result)) {
          result.outcome = ScanOutcome::kFailed;
          return;
        }
      }
    } else {
      // No data record: gone through a piece at a time, never held, so that
      // a file of gigabytes without line ends costs no more memory than a
      // chunk.
      sjis::StreamFinder box(kBoxName);
      ColumnSearch book(kBookTitle);
      ColumnSearch titled(kTitleFieldName);
      std::string_view piece;
      for (;;) {
        Result<bool> got = reader.next_piece(piece);
        if (!got.is_ok()) return read_failed(got.status());
        if (!got.value()) break;
        if (!result.line_feed_inside) {
          result.line_feed_inside = std::memchr(piece.data(), '\n', piece.size()) != nullptr;
        }
        if (kind == 'M') (void)box.feed(piece);
        if (kind == 'T') {
          book.feed(piece);
          titled.feed(piece);
        }
      }
      if (kind == 'M') {
        if (!box.found()) {
          result.outcome = ScanOutcome::kStoppedByHeader;
          return;
        }
        result.box_header_seen = true;
      }
      if (kind == 'T') {
        book_column = book.column();
        if (book_column == 0) {
          result.outcome = ScanOutcome::kStoppedByTitle;
          return;
        }
        title_column = titled.column();
      }
    }
    // Once per line, however short: a click, a repaint or a serial event
    // waits for one record at most.
    pacer.yield_now();
  }
}

}  // namespace

ScanResult extract_mpf(FrmMain& form, const ScanOptions& options) {
  ScanResult result;
  const bool folder_held = form.folder_lock != nullptr;
  if (form.activity() != Activity::kIdle) {
    result.outcome = ScanOutcome::kRefused;
    return result;
  }
  // Every yield of the scan, from here to its end.
  YieldPacer pacer(form.display, form.clock);
  if (!make_working_folder(form)) {
    form.display.set_process_caption(ProcessCaption::kMpf);
    result.outcome = ScanOutcome::kFailed;
    return result;
  }
  if (!hold_working_folder(form, "変換できません")) {
    result.outcome = ScanOutcome::kRefused;
    return result;
  }
  ScanGuard guard(form, !folder_held);
  // Back to the label's resting text, so a scan that fails does not go on
  // showing the success of the one before.
  form.display.set_process_caption(ProcessCaption::kMpf);
  // Every file of the scan is made, named and cleared in this folder, also
  // when it is moved away meanwhile: a temporary file never stays behind in
  // a folder that no later scan looks into. Without it (no permission to
  // open it), by path as before.
  Result<std::unique_ptr<HeldFolder>> folder = form.fs.hold_folder(form.tmp_dir);
  remove_abandoned_temporaries(form);

  Naming naming;
  try {
    read_records(form, pacer, options, naming, result);
  } catch (const std::bad_alloc&) {
    // A line longer than the memory left, in a file that is no receive file.
    // The unwinding has closed the files and freed what the line held.
    form.display.show_message(std::string(kOutOfMemory) + "\n" + file_to_read(form, options));
    result.outcome = ScanOutcome::kFailed;
  }
  // The records written are whole, whatever ended the scan after them; a
  // failure to name one ends it with the names given so far.
  if (!wait_for_names(form, pacer, naming, options, result, [&] { return naming_done(naming); })) {
    result.outcome = ScanOutcome::kFailed;
    abandon_naming(form, naming, options, result);
  }
  write_index(form, pacer, result);
  if (folder.is_ok() && !folder.value()->still_named() && !result.written_paths.empty()) {
    // The paths told are no longer where the files are.
    form.display.show_message(
        "変換中に作業フォルダが移動されたか、削除されました。\n" + form.tmp_dir + "\n作られた " +
        std::to_string(result.written_paths.size()) +
        " 個のMPFファイルは、そのフォルダと一緒に移動されたか、削除されました。");
  }
  if (result.outcome != ScanOutcome::kFailed && result.outcome != ScanOutcome::kRefused) {
    form.display.set_process_caption(ProcessCaption::kMpfDone);
    // After the caption, so that the box explains the MPF化完了 behind it:
    // that alone would say that the files are there.
    if (std::string notice = scan_notice(result, file_to_read(form, options)); !notice.empty())
      form.display.show_message(notice);
  }
  return result;
}

}  // namespace bt
