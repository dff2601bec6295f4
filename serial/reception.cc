#include "serial/reception.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "convert/extract_mpf.h"
#include "convert/yield_pacer.h"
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

// What a reception works with, for the steps below.
struct Link {
  FrmMain& form;
  SerialPort& port;
  SettingsStore& store;
  std::map<int, int>& line_errors;
};

// The line errors after which bytes are missing or wrong.
bool damages_bytes(int code) {
  return code == comEventFrame || code == comEventOverrun || code == comEventRxOver ||
         code == comEventRxParity;
}

// Which damaging line errors came, how often; empty when none did.
std::string line_error_report(const Link& l) {
  if (l.line_errors.empty()) return {};
  std::string text = "受信中に次の回線エラーが発生しました。\n";
  for (const auto& [code, times] : l.line_errors)
    text += std::string(line_event_text(code).value_or("")) + "(" + std::to_string(times) + "回)\n";
  return text + "受信ファイルと、それから作られる.mpfファイルは壊れているおそれがあります。\n" +
         l.form.receive_path;
}

// `text`, followed by the line error report when there is one.
std::string with_line_errors(const Link& l, std::string text) {
  if (std::string report = line_error_report(l); !report.empty()) text += "\n\n" + report;
  return text;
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

// Another program with the port open reads what the handheld sends, and the
// bytes it takes never reach the receive file: the count and the scan look
// as after any transfer. Empty when no other program opened it.
std::string other_openers_report(const Link& l) {
  const std::vector<PortOpener> openers = l.port.OtherOpeners();
  if (openers.empty()) return {};
  const std::string port = "COM" + std::to_string(l.port.CommPort());
  if (openers.front().seen == PortOpener::Seen::kUnwatched) {
    return "受信中に他のプログラムが" + port + "を開いたかどうかは、確かめられませんでした：" +
           openers.front().why + "\n受信したデータが欠けていないか、確かめてください。\n" +
           l.form.receive_path;
  }
  std::string text = "受信中に、他のプログラムも" + port + "を開きました。\n";
  for (const PortOpener& opener : openers) text += opener_text(opener) + "\n";
  return text +
         "そのプログラムが受信データの一部を読み取ったおそれがあり、受信ファイルと、"
         "それから作られる.mpfファイルには欠けているところがあるかもしれません。\n" +
         l.form.receive_path + "\nそのプログラムがポートを閉じてから、もう一度受信してください。";
}

// After the end's own message, in a box of its own: the files stay as they
// are.
void warn_of_other_openers(Link& l) {
  if (std::string report = other_openers_report(l); !report.empty())
    l.form.display.show_message(report);
}

// Every end of a reception: nothing runs any more, and the working folder is
// free for another copy.
void end_reception(Link& l) {
  release_working_folder(l.form);
  set_activity(l.form, Activity::kIdle);
}

// A blank, then the number: " 700".
void show_count(Link& l) {
  std::string text(1, ' ');
  text += std::to_string(l.form.received_bytes);
  l.form.display.set_status_caption(text);
}

// Appends `bytes`, read from the port, and shows the new count. The count is
// what the file holds: an append that fails part way has still left its
// first bytes in the file, and they are counted, not cut off again.
Status store_bytes(Link& l, const std::string& bytes) {
  if (!bytes.empty()) {
    WritableFile& file = *l.form.receive_file;
    Status written = file.append(bytes);
    l.form.received_bytes = static_cast<std::int64_t>(file.bytes_written());
    if (written) written = file.flush();
    if (!written) return written;
  }
  show_count(l);
  return Status::ok();
}

Status store_waiting_bytes(Link& l) { return store_bytes(l, l.port.Input()); }

// init_port("close") on a closed port would run the open sequence and open it
// again, so a port that is already closed (device lost, or closed by the port
// check of the settings dialog) only gets its panel.
void close_port(Link& l) {
  if (l.port.PortOpen()) {
    init_port(l.form, l.port, l.store, "close");
  } else {
    show_port_state(l.form, l.port, "CLOSE");
  }
}

// Closes the receive file with what it holds; the form no longer has one.
Status close_receive_file(FrmMain& form) {
  if (!form.receive_file) return Status::ok();
  Status closed = form.receive_file->close();
  form.receive_file.reset();
  return closed;
}

// Closes the receive file once what it holds is on the disk: the scan that
// follows reads what a crash of the machine leaves, and a message that names
// the file names bytes that are there. The sync of a large file takes
// seconds; it runs on the disk's thread while the window answers. The port
// is closed already, and nothing can start, stop or scan meanwhile.
Status keep_receive_file(FrmMain& form) {
  if (!form.receive_file) return Status::ok();
  set_activity(form, Activity::kStoring);
  std::unique_ptr<PendingSync> sync = form.fs.sync_later(std::move(form.receive_file));
  YieldPacer pacer(form.display, form.clock);
  while (!sync->outcome(YieldPacer::kFrame)) pacer.yield_now();
  return *sync->outcome({});
}

std::string file_failure_text(const FrmMain& form, const Status& failure) {
  return "受信ファイルに書き込めませんでした。\n" + form.receive_path + "\n" + failure.message();
}

// Asked while the receive file is still open: a file deleted, or a working
// folder deleted or moved away during the reception, is not where a message
// would send the user.
bool receive_file_gone(const FrmMain& form) {
  return form.receive_file && !form.receive_file->still_named(form.receive_path);
}

std::string gone_text(const FrmMain& form) {
  return "受信した" + std::to_string(form.received_bytes) +
         "バイトを書き込んだ受信ファイルは、受信中に削除されたか、フォルダごと移動されました。\n" +
         form.receive_path;
}

// The file cannot take more: end the reception with what it holds.
void end_with_write_failure(Link& l, const Status& failure) {
  show_count(l);  // what the file does hold (a stop may have just cleared it)
  close_port(l);
  (void)close_receive_file(l.form);  // already failing; the message says so
  end_reception(l);
  l.form.display.show_message(
      with_line_errors(l, file_failure_text(l.form, failure) +
                              "\n受信を中断しました。ザウルス側も送信を中断してください"));
  warn_of_other_openers(l);
}

void end_aborted(Link& l) {
  close_port(l);
  const bool gone = receive_file_gone(l.form);
  Status closed = keep_receive_file(l.form);
  std::string message(kAbortMessage);
  if (gone) {
    message += "\n\n" + gone_text(l.form);
  } else if (!closed) {
    message += "\n\n" + file_failure_text(l.form, closed);
  }
  end_reception(l);
  l.form.display.show_message(with_line_errors(l, message));
  show_port_state(l.form, l.port, "CLOSE");
  warn_of_other_openers(l);
}

// The end of the drain that follows the line change: the last bytes from the
// port, then the close and the scan.
void end_completed(Link& l) {
  if (Status stored = store_waiting_bytes(l); !stored) {
    end_with_write_failure(l, stored);
    return;
  }
  show_port_state(l.form, l.port, "CLOSE");
  close_port(l);
  if (receive_file_gone(l.form)) {
    // There is nothing to convert where the scan would look.
    (void)close_receive_file(l.form);
    end_reception(l);
    l.form.display.show_message(
        with_line_errors(l, gone_text(l.form) + "\nそのため、変換は行いません。"));
    warn_of_other_openers(l);
    return;
  }
  Status closed = keep_receive_file(l.form);
  if (!closed) {
    // What the disk holds is not what arrived; a scan of it would hide that.
    end_reception(l);
    l.form.display.show_message(with_line_errors(l, file_failure_text(l.form, closed)));
    warn_of_other_openers(l);
    return;
  }
  // The file is closed first: the scan opens it itself. It yields while it
  // works; the port is closed and no reception holds the file by then, so a
  // stop or an event during it finds nothing to act on, and a new start is
  // refused while it runs. The working folder stays locked until it is done.
  set_activity(l.form, Activity::kIdle);
  (void)extract_mpf(l.form);
  release_working_folder(l.form);
  // After the scan, which runs at once at the end of a transfer and is not to
  // wait for a box to be closed; the warning then covers the .mpf files that
  // are already there.
  if (std::string report = line_error_report(l); !report.empty())
    l.form.display.show_message(report);
  warn_of_other_openers(l);
}

// The line changed with data: the end of the transfer. What the port holds is
// stored at once; then the port stays open until the line has been quiet.
void start_drain(Link& l, const std::string& waiting) {
  if (Status stored = store_bytes(l, waiting); !stored) {
    end_with_write_failure(l, stored);
    return;
  }
  set_activity(l.form, Activity::kDraining);
  if (!l.port.request_quiet_event(Reception::kDrainQuietMs, Reception::kDrainLimitMs).ok())
    end_completed(l);  // no way to hear when it is quiet: end with what is here
}

// The adapter has closed the port already. Bytes it had buffered are still
// stored before the file closes.
void end_device_lost(Link& l) {
  Status stored = store_waiting_bytes(l);
  close_port(l);
  const bool gone = receive_file_gone(l.form);
  Status closed = keep_receive_file(l.form);
  end_reception(l);

  std::string message = "ｼﾘｱﾙﾎﾟｰﾄとの接続が切れたため、受信を中断しました。";
  if (std::string reason = l.port.LostReason(); !reason.empty()) message += "\n" + reason;
  if (gone) {
    message += "\n\n" + gone_text(l.form);
  } else if (!stored) {
    message += "\n\n" + file_failure_text(l.form, stored);
  } else if (!closed) {
    message += "\n\n" + file_failure_text(l.form, closed);
  } else {
    message += "\n\n受信した" + std::to_string(l.form.received_bytes) +
               "バイトは次のファイルにあります。\n" + l.form.receive_path;
  }
  l.form.display.show_message(with_line_errors(l, message));
  warn_of_other_openers(l);
}

}  // namespace

Reception::Reception(FrmMain& form, SerialPort& port, SettingsStore& store)
    : form_(form), port_(port), store_(store) {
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

  Link l{form_, port_, store_, line_errors_};
  (void)close_receive_file(form_);  // the earlier reception's content is discarded anyway
  form_.abort_requested = false;
  form_.received_bytes = 0;
  line_errors_.clear();
  if (end_hint_shown_) form_.display.set_end_hint("", "");
  end_hint_shown_ = false;

  if (!init_port(form_, port_, store_, "open")) {
    end_reception(l);
    return;
  }

  // Never through a link planted under the file's name, never waiting on a
  // pipe there, and not while a scan (brenvik-scan through any name of the
  // file) reads it: its lock is taken before the file is emptied, and held
  // until the reception closes it.
  auto created = form_.fs.create_locked(form_.receive_path);
  if (!created) {
    close_port(l);
    end_reception(l);
    form_.display.show_message(
        created.status().code() == ErrorCode::kBusy
            ? "受信ファイルは別のプログラム" + holder_in_brackets(created.status().message()) +
                  "が変換に使っているため、受信できません。\n" + form_.receive_path +
                  "\nそちらが終わってから、もう一度操作してください。"
            : "受信ファイルを作成できません。\n" + form_.receive_path + "\n" +
                  created.status().message());
    return;
  }
  form_.receive_file = std::move(created.value());

  set_activity(form_, Activity::kReceiving);
  form_.display.set_status_caption("受信待機中");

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
  Link l{form_, port_, store_, line_errors_};
  // A transfer shorter than the threshold raised no receive event: its bytes
  // are still waiting.
  const std::string waiting = port_.Input();
  if (form_.received_bytes == 0 && waiting.empty()) {
    listen_for_quiet();  // nothing has come yet
    return;
  }
  if (quiet_end_ms_ > 0) {
    start_drain(l, waiting);
    return;
  }
  if (Status stored = store_bytes(l, waiting); !stored) {
    end_with_write_failure(l, stored);
    return;
  }
  // It stored what waited, as a receive event does; so a stop now ends the
  // reception at once, as after one, and the hint's way out works for a
  // transfer too short to have raised any.
  if (!waiting.empty()) most_recent_event_ = comEvReceive;
  if (!line_can_end_ && !end_hint_shown_) {
    end_hint_shown_ = true;
    form_.display.set_end_hint(std::string(kEndHint), std::string(kEndHintDetails));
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
    show_modem_line_lamps(form_, port_);
    line_can_end_ = true;
  }
  if (!receiving()) {
    // No reception to store into (the port check left the port open, or an
    // event was queued behind the end of one): the bytes have nowhere to go.
    (void)port_.Input();
    return;
  }

  Link l{form_, port_, store_, line_errors_};
  const bool draining = form_.activity() == Activity::kDraining;
  switch (code) {
    case comEvReceive:
      if (Status stored = store_waiting_bytes(l); !stored) {
        end_with_write_failure(l, stored);
        return;
      }
      // The transfer has ended by then: its tail is not cut off by a stop.
      if (form_.abort_requested && !draining) {
        end_aborted(l);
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
      if (form_.received_bytes == 0 && waiting.empty()) break;
      start_drain(l, waiting);
      break;
    }
    case comEvQuiet:
      if (draining) {
        end_completed(l);
      } else if (form_.activity() == Activity::kReceiving) {
        on_quiet();
      }
      break;
    case comEvDeviceLost:
      // Unplugged once the transfer had ended: what came is complete.
      if (draining) {
        end_completed(l);
        break;
      }
      end_device_lost(l);
      return;
    default:
      // Frequent on a noisy line; the transfer goes on. The latest is kept
      // out of the way for the user to look at; those that lose or damage
      // bytes are counted for the report at the end.
      if (auto text = line_event_text(code)) form_.display.note_line_event(std::string(*text));
      if (damages_bytes(code) && !replayed)
        line_errors_[code] += std::max(port_.CommEventCount(), 1);
      break;
  }
  form_.display.repaint_status();
}

void Reception::cmd_end_Click() {
  if (!receiving()) return;
  Link l{form_, port_, store_, line_errors_};
  if (form_.activity() == Activity::kDraining) {
    end_completed(l);  // the end is on its way; this only cuts short its wait
    return;
  }
  // Also after a stop that still waits for its byte: the user thought better
  // of it and keeps what came. The bytes below the threshold wait in the
  // port, as at a line change.
  const std::string waiting = port_.Input();
  if (form_.received_bytes == 0 && waiting.empty()) return;
  start_drain(l, waiting);
}

void Reception::cmd_stop_Click() {
  // Nothing to stop, e.g. during the scan that ended a reception.
  if (!receiving()) return;
  Link l{form_, port_, store_, line_errors_};
  // The transfer has ended already; the stop only cuts short the wait for
  // its last bytes.
  if (form_.activity() == Activity::kDraining) {
    end_completed(l);
    return;
  }

  form_.abort_requested = true;
  set_activity(form_, Activity::kStopRequested);
  // The stop waits for the next byte; with no port, or no way to be told of
  // every byte, that could be never, so it ends here and now. So does a stop
  // before anything has come: the handheld may not be sending at all (the
  // wrong port, a cable not plugged in), and a port kept open for a byte
  // that never comes is a stop that does not stop, while ending now loses
  // nothing. What the port still holds goes in first: bytes below the
  // threshold, or those an adapter that lost its device had buffered (its
  // queued loss event will then find no reception).
  if (form_.received_bytes == 0 || !port_.PortOpen() || !port_.set_RThreshold(1).ok()) {
    if (Status stored = store_waiting_bytes(l); !stored) {
      end_with_write_failure(l, stored);
      return;
    }
    end_aborted(l);
    return;
  }
  form_.display.set_status_caption("");
  // The most recent event once more; a line error in it was counted already.
  handle_event(most_recent_event_, /*replayed=*/true);
}

}  // namespace bt
