#include "serial/reception.h"

#include <string>
#include <string_view>

#include "convert/extract_mpf.h"
#include "serial/init_port.h"
#include "serial/line_event_text.h"

namespace bt {
namespace {

constexpr std::string_view kAbortMessage =
    "受信を中断しました\n"
    "ザウルス側も送信を中断してください";

// The three parts a reception works with, for the steps below.
struct Link {
  FrmMain& form;
  SerialPort& port;
  SettingsStore& store;
};

// A blank, then the number: " 700".
void show_count(Link& l) {
  std::string text(1, ' ');
  text += std::to_string(l.form.received_bytes);
  l.form.display.set_status_caption(text);
}

// Appends `bytes`, read from the port, and shows the new count. The count
// grows only by bytes the file has taken and handed to the OS, so it never
// promises more than the disk holds.
Status store_bytes(Link& l, const std::string& bytes) {
  if (!bytes.empty()) {
    Status written = l.form.receive_file->append(bytes);
    if (written) written = l.form.receive_file->flush();
    if (!written) return written;
    l.form.received_bytes += static_cast<std::int64_t>(bytes.size());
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
    l.form.display.set_port_state_panel("CLOSE");
  }
}

// Closes the receive file with what it holds; the form no longer has one.
Status close_receive_file(FrmMain& form) {
  if (!form.receive_file) return Status::ok();
  Status closed = form.receive_file->close();
  form.receive_file.reset();
  return closed;
}

std::string file_failure_text(const FrmMain& form, const Status& failure) {
  return "受信ファイルに書き込めませんでした。\n" + form.receive_path + "\n" + failure.message();
}

// The file cannot take more: end the reception with what it holds.
void end_with_write_failure(Link& l, const Status& failure) {
  show_count(l);  // what the file does hold (a stop may have just cleared it)
  close_port(l);
  (void)close_receive_file(l.form);  // already failing; the message says so
  l.form.display.set_stop_enabled(false);
  l.form.display.show_message(file_failure_text(l.form, failure) +
                              "\n受信を中断しました。ザウルス側も送信を中断してください");
}

void end_aborted(Link& l) {
  close_port(l);
  Status closed = close_receive_file(l.form);
  std::string message(kAbortMessage);
  if (!closed) message += "\n\n" + file_failure_text(l.form, closed);
  l.form.display.show_message(message);
  l.form.display.set_port_state_panel("CLOSE");
}

// `waiting`: the last bytes, already taken from the port.
void end_completed(Link& l, const std::string& waiting) {
  if (Status stored = store_bytes(l, waiting); !stored) {
    end_with_write_failure(l, stored);
    return;
  }
  l.form.display.set_port_state_panel("CLOSE");
  close_port(l);
  Status closed = close_receive_file(l.form);
  l.form.display.set_stop_enabled(false);
  if (!closed) {
    // What the disk holds is not what arrived; a scan of it would hide that.
    l.form.display.show_message(file_failure_text(l.form, closed));
    return;
  }
  // The file is closed first: the scan opens it itself. It yields while it
  // works; the port is closed and no reception holds the file by then, so a
  // stop or an event during it finds nothing to act on, and a new start is
  // refused while it runs.
  (void)extract_mpf(l.form);
}

// The adapter has closed the port already. Bytes it had buffered are still
// stored before the file closes.
void end_device_lost(Link& l) {
  Status stored = store_waiting_bytes(l);
  close_port(l);
  Status closed = close_receive_file(l.form);
  l.form.display.set_stop_enabled(false);

  std::string message = "シリアルポートとの接続が切れたため、受信を中断しました。";
  if (std::string reason = l.port.LostReason(); !reason.empty()) message += "\n" + reason;
  if (!stored) {
    message += "\n\n" + file_failure_text(l.form, stored);
  } else if (!closed) {
    message += "\n\n" + file_failure_text(l.form, closed);
  } else {
    message += "\n\n受信した " + std::to_string(l.form.received_bytes) +
               " バイトは次のファイルにあります。\n" + l.form.receive_path;
  }
  l.form.display.show_message(message);
}

}  // namespace

Reception::Reception(FrmMain& form, SerialPort& port, SettingsStore& store)
    : form_(form), port_(port), store_(store) {
  port_.set_OnComm([this] { MSComm1_OnComm(); });
}

Reception::~Reception() { port_.set_OnComm(nullptr); }

void Reception::startup_port_check() {
  // Only to show the port and to report one that cannot be opened.
  init_port(form_, port_, store_, "open");
  init_port(form_, port_, store_, "close");
}

void Reception::cmd_mpf_Click(int index) {
  if (index != 0) return;
  // The scan reads the receive file; emptying it now would cut the scan short.
  if (form_.scan_running) return;

  Link l{form_, port_, store_};
  const bool was_receiving = receiving();
  (void)close_receive_file(form_);  // the earlier reception's content is discarded anyway
  form_.abort_requested = false;
  form_.received_bytes = 0;

  if (!init_port(form_, port_, store_, "open")) {
    if (was_receiving) form_.display.set_stop_enabled(false);
    return;
  }

  auto created = form_.fs.create_writable(form_.receive_path, CreateMode::kReplace);
  if (!created) {
    close_port(l);
    if (was_receiving) form_.display.set_stop_enabled(false);
    form_.display.show_message("受信ファイルを作成できません。\n" + form_.receive_path + "\n" +
                               created.status().message());
    return;
  }
  form_.receive_file = std::move(created.value());

  form_.display.set_stop_enabled(true);
  form_.display.set_status_caption("受信待機中");
}

void Reception::MSComm1_OnComm() {
  const int code = port_.CommEvent();
  if (!receiving()) {
    // No reception to store into (the port check left the port open, or an
    // event was queued behind the end of one): the bytes have nowhere to go.
    (void)port_.Input();
    return;
  }

  Link l{form_, port_, store_};
  switch (code) {
    case comEvReceive:
      if (Status stored = store_waiting_bytes(l); !stored) {
        end_with_write_failure(l, stored);
        return;
      }
      if (form_.abort_requested) {
        end_aborted(l);
        return;
      }
      break;
    case comEvCTS:
    case comEvDSR: {
      // A whole transfer shorter than the threshold raised no receive event:
      // its bytes are still waiting. Only a line change with nothing received
      // and nothing waiting (the cable plugged in) is not the end.
      const std::string waiting = port_.Input();
      if (form_.received_bytes == 0 && waiting.empty()) break;
      end_completed(l, waiting);
      break;
    }
    case comEvDeviceLost:
      end_device_lost(l);
      return;
    default:
      // Frequent on a noisy line; the transfer goes on. Only the latest is
      // kept, out of the way, for the user to look at (an overrun or a full
      // buffer means bytes were lost).
      if (auto text = line_event_text(code)) form_.display.note_line_event(std::string(*text));
      break;
  }
  form_.display.repaint_status();
}

void Reception::cmd_stop_Click() {
  // Nothing to stop, e.g. during the scan that ended a reception.
  if (!receiving()) return;

  form_.abort_requested = true;
  form_.display.set_stop_enabled(false);
  // The stop waits for the next byte; with no port, or no way to be told of
  // every byte, that could be never, so it ends here and now. What the port
  // still holds goes in first: an adapter that lost its device keeps the
  // bytes it had buffered, and its queued loss event will find no reception.
  if (!port_.PortOpen() || !port_.set_RThreshold(1).ok()) {
    Link l{form_, port_, store_};
    if (Status stored = store_waiting_bytes(l); !stored) {
      end_with_write_failure(l, stored);
      return;
    }
    end_aborted(l);
    return;
  }
  form_.display.set_status_caption("");
  MSComm1_OnComm();
}

}  // namespace bt
