#include "serial/reception.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "convert/extract_mpf.h"
#include "convert/yield_pacer.h"
#include "core/display_text.h"
#include "serial/init_port.h"
#include "serial/line_event_text.h"
#include "serial/modem_line_lamps.h"
#include "serial/port_settings.h"

namespace bt {
namespace {

constexpr std::string_view kAbortMessage =
    "受信を中断しました\n"
    "ザウルス側も送信を中断してください";

// The hint for a connection that cannot show the end of a transfer: one line
// in the window, and what it means for the user who asks. The window offers
// the way out beside it (cmd_end_Click).
constexpr std::string_view kEndHint = "終了を検出できません";
constexpr std::string_view kEndHintDetails =
    "この接続ではCTSもDSRも変わらないため、送信の終わりを検出できません"
    "(3線式のケーブルや、これらの線のない変換ケーブル)。\n"
    "送信が終わったら「受信を終了して変換」を押すと、受信を終えて、"
    "受信したデータを変換します。\n"
    "または「設定」->「通信設定」でこのCOM番号の「無通信で終了」を選ぶと、"
    "受信が止まってからその秒数で自動的に終了し、変換します。";

// The line errors after which bytes are missing or wrong.
bool damages_bytes(int code) {
  return code == comEventFrame || code == comEventOverrun || code == comEventRxOver ||
         code == comEventRxParity;
}

std::string opener_text(const PortOpener& opener) {
  switch (opener.seen) {
    case PortOpener::Seen::kNamed:
      break;
    case PortOpener::Seen::kOtherUser:
      return "他のユーザーのプロセス(どれかは、このユーザーには見えません)";
    case PortOpener::Seen::kGone:
    case PortOpener::Seen::kUnwatched:
      return "名前の分からないプログラム(見たときには、もう閉じていました)";
    case PortOpener::Seen::kLooking:
      return "名前の分からないプログラム(プロセスが多く、まだ探し終わっていません)";
  }
  const std::string pid = "PID " + std::to_string(opener.pid);
  return opener.name.empty() ? pid + "のプログラム" : opener.name + " (" + pid + ")";
}

std::string file_failure_text(const std::string& receive_path, const Status& failure) {
  return "受信ファイルに書き込めませんでした。\n" + receive_path + "\n" + failure.message();
}

}  // namespace

// Which damaging line errors came, how often; empty when none did.
std::string Reception::line_error_report() const {
  if (line_errors_.empty()) return {};
  std::string text = "受信中に次の回線エラーが発生しました。\n";
  for (const auto& [code, times] : line_errors_)
    text += std::string(line_event_text(code).value_or("")) + "(" + std::to_string(times) + "回)\n";
  return text + "受信ファイルと、それから作られる.mpfファイルは壊れているおそれがあります。\n" +
         form_.receive_path;
}

// `text`, followed by the line error report when there is one.
std::string Reception::with_line_errors(std::string text) const {
  if (std::string report = line_error_report(); !report.empty()) text += "\n\n" + report;
  return text;
}

// Another program with the port open reads what the handheld sends, and the
// bytes it takes never reach the receive file: the count and the scan look
// as after any transfer. Empty when no other program opened it.
std::string Reception::other_openers_report() const {
  const std::vector<PortOpener> openers = port_.OtherOpeners();
  if (openers.empty()) return {};
  const std::string port = port_name(port_.CommPort());
  if (openers.front().seen == PortOpener::Seen::kUnwatched) {
    return "受信中に他のプログラムが" + port + "を開いたかどうかは、確かめられませんでした：" +
           openers.front().why + "\n受信したデータが欠けていないか、確かめてください。\n" +
           form_.receive_path;
  }
  std::string text = "受信中に、他のプログラムも" + port + "を開きました。\n";
  for (const PortOpener& opener : openers) text += opener_text(opener) + "\n";
  return text +
         "そのプログラムが受信データの一部を読み取ったおそれがあり、受信ファイルと、"
         "それから作られる.mpfファイルには欠けているところがあるかもしれません。\n" +
         form_.receive_path + "\nそのプログラムがポートを閉じてから、もう一度受信してください。";
}

// After the end's own message, in a box of its own: the files stay as they
// are.
void Reception::warn_of_other_openers() {
  if (std::string report = other_openers_report(); !report.empty())
    form_.display.show_message(report);
}

// Every end of a reception: nothing runs any more, and the working folder is
// free for another copy.
void Reception::end_reception() {
  release_working_folder(form_);
  set_activity(form_, Activity::kIdle);
}

// A blank, then the number: " 700".
void Reception::show_count() {
  std::string text(1, ' ');
  text += std::to_string(received_bytes_);
  reception_display_.set_status_caption(text);
}

// Appends `bytes`, read from the port, and shows the new count. The count is
// what the file holds: an append that fails part way has still left its
// first bytes in the file, and they are counted, not cut off again.
Status Reception::store_bytes(const std::string& bytes) {
  if (!bytes.empty()) {
    WritableFile& file = *receive_file_;
    Status written = file.append(bytes);
    received_bytes_ = static_cast<std::int64_t>(file.bytes_written());
    if (written) written = file.flush();
    if (!written) return written;
  }
  show_count();
  return Status::ok();
}

Status Reception::store_waiting_bytes() { return store_bytes(port_.Input()); }

// init_port(kClose) on a closed port would run the open sequence and open it
// again, so a port that is already closed (device lost, or closed by the port
// check of the settings dialog) only gets its panel.
void Reception::close_port() {
  if (port_.PortOpen()) {
    init_port(form_, reception_display_, port_, store_, PortRequest::kClose);
  } else {
    show_port_state(reception_display_, port_, PortState::kClosed);
  }
}

// Closes the receive file with what it holds; the reception no longer has
// one.
Status Reception::close_receive_file() {
  if (!receive_file_) return Status::ok();
  Status closed = receive_file_->close();
  receive_file_.reset();
  return closed;
}

// Closes the receive file once what it holds is on the disk: the scan that
// follows reads what a crash of the machine leaves, and a message that names
// the file names bytes that are there. The sync of a large file takes
// seconds; it runs on the disk's thread while the window answers. The port
// is closed already, and nothing can start, stop or scan meanwhile.
Status Reception::keep_receive_file() {
  if (!receive_file_) return Status::ok();
  set_activity(form_, Activity::kStoring);
  std::unique_ptr<PendingSync> sync = form_.fs.sync_later(std::move(receive_file_));
  YieldPacer pacer(form_.display, form_.clock);
  while (!sync->outcome(YieldPacer::kFrame)) pacer.yield_now();
  return *sync->outcome({});
}

// Asked while the receive file is still open: a file deleted, or a working
// folder deleted or moved away during the reception, is not where a message
// would send the user.
bool Reception::receive_file_gone() const {
  return receive_file_ && !receive_file_->still_named(form_.receive_path);
}

std::string Reception::gone_text() const {
  return "受信した" + std::to_string(received_bytes_) +
         "バイトを書き込んだ受信ファイルは、受信中に削除されたか、フォルダごと移動されました。\n" +
         form_.receive_path;
}

// The file cannot take more: end the reception with what it holds.
void Reception::end_with_write_failure(const Status& failure) {
  show_count();  // what the file does hold (a stop may have just cleared it)
  close_port();
  (void)close_receive_file();  // already failing; the message says so
  end_reception();
  form_.display.show_message(
      with_line_errors(file_failure_text(form_.receive_path, failure) +
                       "\n受信を中断しました。ザウルス側も送信を中断してください"));
  warn_of_other_openers();
}

void Reception::end_aborted() {
  close_port();
  const bool gone = receive_file_gone();
  Status closed = keep_receive_file();
  std::string message(kAbortMessage);
  if (gone) {
    message += "\n\n" + gone_text();
  } else if (!closed) {
    message += "\n\n" + file_failure_text(form_.receive_path, closed);
  }
  end_reception();
  form_.display.show_message(with_line_errors(message));
  show_port_state(reception_display_, port_, PortState::kClosed);
  warn_of_other_openers();
}

// The end of the drain that follows the line change: the last bytes from the
// port, then the close and the scan.
void Reception::end_completed() {
  if (Status stored = store_waiting_bytes(); !stored) {
    end_with_write_failure(stored);
    return;
  }
  show_port_state(reception_display_, port_, PortState::kClosed);
  close_port();
  if (receive_file_gone()) {
    // There is nothing to convert where the scan would look.
    (void)close_receive_file();
    end_reception();
    form_.display.show_message(with_line_errors(gone_text() + "\nそのため、変換は行いません。"));
    warn_of_other_openers();
    return;
  }
  Status closed = keep_receive_file();
  if (!closed) {
    // What the disk holds is not what arrived; a scan of it would hide that.
    end_reception();
    form_.display.show_message(with_line_errors(file_failure_text(form_.receive_path, closed)));
    warn_of_other_openers();
    return;
  }
  // The file is closed first: the scan opens it itself. It yields while it
  // works; the port is closed and no reception holds the file by then, so a
  // stop or an event during it finds nothing to act on, and a new start is
  // refused while it runs. The working folder stays locked until it is done.
  set_activity(form_, Activity::kIdle);
  (void)extract_mpf(form_);
  release_working_folder(form_);
  // After the scan, which runs at once at the end of a transfer and is not to
  // wait for a box to be closed; the warning then covers the .mpf files that
  // are already there.
  if (std::string report = line_error_report(); !report.empty()) form_.display.show_message(report);
  warn_of_other_openers();
}

// The line changed with data: the end of the transfer. What the port holds is
// stored at once; then the port stays open until the line has been quiet.
void Reception::start_drain(const std::string& waiting) {
  if (Status stored = store_bytes(waiting); !stored) {
    end_with_write_failure(stored);
    return;
  }
  set_activity(form_, Activity::kDraining);
  if (!port_.request_quiet_event(kDrainQuietMs, kDrainLimitMs).ok())
    end_completed();  // no way to hear when it is quiet: end with what is here
}

// The adapter has closed the port already. Bytes it had buffered are still
// stored before the file closes.
void Reception::end_device_lost() {
  Status stored = store_waiting_bytes();
  close_port();
  const bool gone = receive_file_gone();
  Status closed = keep_receive_file();
  end_reception();

  std::string message = "ｼﾘｱﾙﾎﾟｰﾄとの接続が切れたため、受信を中断しました。";
  if (std::string reason = port_.LostReason(); !reason.empty()) message += "\n" + reason;
  if (gone) {
    message += "\n\n" + gone_text();
  } else if (!stored) {
    message += "\n\n" + file_failure_text(form_.receive_path, stored);
  } else if (!closed) {
    message += "\n\n" + file_failure_text(form_.receive_path, closed);
  } else {
    message += "\n\n受信した" + std::to_string(received_bytes_) +
               "バイトは次のファイルにあります。\n" + form_.receive_path;
  }
  form_.display.show_message(with_line_errors(message));
  warn_of_other_openers();
}

Reception::Reception(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
                     SettingsStore& store)
    : form_(form), reception_display_(reception_display), port_(port), store_(store) {
  port_.set_OnComm([this] { MSComm1_OnComm(); });
}

Reception::~Reception() { port_.set_OnComm(nullptr); }

void Reception::cmd_mpf_Click(int index) {
  if (index != 0) return;
  // Emptying the receive file now would lose what the scan reads or the drain
  // still writes.
  if (!accepts_start()) return;

  if (!make_working_folder(form_)) return;
  // Another copy receiving into this folder, or scanning it, keeps it; this
  // copy then does nothing at all. A restart here holds it already.
  if (!hold_working_folder(form_, "受信できません")) return;

  (void)close_receive_file();  // the earlier reception's content is discarded anyway
  abort_requested_ = false;
  received_bytes_ = 0;
  line_errors_.clear();
  if (end_hint_shown_) reception_display_.set_end_hint("", "");
  end_hint_shown_ = false;

  if (!init_port(form_, reception_display_, port_, store_, PortRequest::kOpen)) {
    end_reception();
    return;
  }

  // Never through a link planted under the file's name, never waiting on a
  // pipe there, and not while a scan (brenvik-scan through any name of the
  // file) reads it: its lock is taken before the file is emptied, and held
  // until the reception closes it.
  auto created = form_.fs.create_locked(form_.receive_path);
  if (!created) {
    close_port();
    end_reception();
    form_.display.show_message(
        created.status().code() == ErrorCode::kBusy
            ? "受信ファイルは別のプログラム" + holder_in_brackets(created.status().message()) +
                  "が変換に使っているため、受信できません。\n" + form_.receive_path +
                  "\nそちらが終わってから、もう一度操作してください。"
            : "受信ファイルを作成できません。\n" + form_.receive_path + "\n" +
                  created.status().message());
    return;
  }
  receive_file_ = std::move(created.value());

  set_activity(form_, Activity::kReceiving);
  reception_display_.set_status_caption("受信待機中");

  most_recent_event_ = port_.CommEvent();
  const QuietEnd quiet = read_quiet_end(store_, port_.CommPort());
  quiet_end_ms_ = quiet.seconds * 1000;
  line_can_end_ = any_line_up(port_.lines());
  listen_for_quiet();
  // Once, not at every start, until the stored text changes; with the
  // reception in place, so that events during the box find it waiting.
  if (quiet.problem != told_quiet_end_problem_) {
    told_quiet_end_problem_ = quiet.problem;
    if (!quiet.problem.empty()) form_.display.show_message(quiet.problem);
  }
}

void Reception::listen_for_quiet() {
  int quiet_ms = quiet_end_ms_;
  if (quiet_ms == 0 && !line_can_end_ && !end_hint_shown_) quiet_ms = kEndHintQuietMs;
  // Without it the reception goes on as it would without either.
  if (quiet_ms > 0) (void)port_.request_quiet_event(quiet_ms, kNoQuietLimitMs);
}

void Reception::on_quiet() {
  // A transfer shorter than the threshold raised no receive event: its bytes
  // are still waiting.
  const std::string waiting = port_.Input();
  if (received_bytes_ == 0 && waiting.empty()) {
    listen_for_quiet();  // nothing has come yet
    return;
  }
  if (quiet_end_ms_ > 0) {
    start_drain(waiting);
    return;
  }
  if (Status stored = store_bytes(waiting); !stored) {
    end_with_write_failure(stored);
    return;
  }
  // It stored what waited, as a receive event does; so a stop now ends the
  // reception at once, as after one, and the hint's way out works for a
  // transfer too short to have raised any.
  if (!waiting.empty()) most_recent_event_ = comEvReceive;
  if (!line_can_end_ && !end_hint_shown_) {
    end_hint_shown_ = true;
    reception_display_.set_end_hint(std::string(kEndHint), std::string(kEndHintDetails));
  }
}

void Reception::MSComm1_OnComm() {
  const int code = port_.CommEvent();
  // The quiet times are the program's own, not events of the line: the stop
  // button still acts on the line's most recent event.
  if (code != comEvQuiet) most_recent_event_ = code;
  handle_event(code, /*replayed=*/false);
}

void Reception::handle_event(int code, bool replayed) {
  if (code == comEvCTS || code == comEvDSR) {
    show_modem_line_lamps(reception_display_, port_);
    line_can_end_ = true;
  }
  if (!receiving()) {
    // No reception to store into (the port check left the port open, or an
    // event was queued behind the end of one): the bytes have nowhere to go.
    (void)port_.Input();
    return;
  }

  const bool draining = form_.activity() == Activity::kDraining;
  switch (code) {
    case comEvReceive:
      if (Status stored = store_waiting_bytes(); !stored) {
        end_with_write_failure(stored);
        return;
      }
      // The transfer has ended by then: its tail is not cut off by a stop.
      if (abort_requested_ && !draining) {
        end_aborted();
        return;
      }
      break;
    case comEvCTS:
    case comEvDSR: {
      if (draining) break;  // the end is already on its way
      // A whole transfer shorter than the threshold raised no receive event:
      // its bytes are still waiting. Only a line change with nothing received
      // and nothing waiting (the cable plugged in) is not the end.
      const std::string waiting = port_.Input();
      if (received_bytes_ == 0 && waiting.empty()) break;
      start_drain(waiting);
      break;
    }
    case comEvQuiet:
      if (draining) {
        end_completed();
      } else if (form_.activity() == Activity::kReceiving) {
        on_quiet();
      }
      break;
    case comEvDeviceLost:
      // Unplugged once the transfer had ended: what came is complete.
      if (draining) {
        end_completed();
        break;
      }
      end_device_lost();
      return;
    default:
      // Frequent on a noisy line; the transfer goes on. The latest is kept
      // out of the way for the user to look at; those that lose or damage
      // bytes are counted for the report at the end.
      if (auto text = line_event_text(code)) reception_display_.note_line_event(std::string(*text));
      if (damages_bytes(code) && !replayed)
        line_errors_[code] += std::max(port_.CommEventCount(), 1);
      break;
  }
  reception_display_.repaint_status();
}

void Reception::cmd_end_Click() {
  if (!receiving()) return;
  if (form_.activity() == Activity::kDraining) {
    end_completed();  // the end is on its way; this only cuts short its wait
    return;
  }
  // Also after a stop that still waits for its byte: the user thought better
  // of it and keeps what came. The bytes below the threshold wait in the
  // port, as at a line change.
  const std::string waiting = port_.Input();
  if (received_bytes_ == 0 && waiting.empty()) return;
  start_drain(waiting);
}

void Reception::cmd_stop_Click() {
  // Nothing to stop, e.g. during the scan that ended a reception.
  if (!receiving()) return;
  // The transfer has ended already; the stop only cuts short the wait for
  // its last bytes.
  if (form_.activity() == Activity::kDraining) {
    end_completed();
    return;
  }

  abort_requested_ = true;
  set_activity(form_, Activity::kStopRequested);
  // The stop waits for the next byte; with no port, or no way to be told of
  // every byte, that could be never, so it ends here and now. So does a stop
  // before anything has come: the handheld may not be sending at all (the
  // wrong port, a cable not plugged in), and a port kept open for a byte
  // that never comes is a stop that does not stop, while ending now loses
  // nothing. What the port still holds goes in first: bytes below the
  // threshold, or those an adapter that lost its device had buffered (its
  // queued loss event will then find no reception).
  if (received_bytes_ == 0 || !port_.PortOpen() || !port_.set_RThreshold(1).ok()) {
    if (Status stored = store_waiting_bytes(); !stored) {
      end_with_write_failure(stored);
      return;
    }
    end_aborted();
    return;
  }
  reception_display_.set_status_caption("");
  // The most recent event once more; a line error in it was counted already.
  handle_event(most_recent_event_, /*replayed=*/true);
}

}  // namespace bt
