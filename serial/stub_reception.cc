// Temporary stand-in until the reception lands: enough of it for the window
// to link and for its tests to drive a start, a stop and an end of transfer.
#include "convert/extract_mpf.h"
#include "serial/init_port.h"
#include "serial/reception.h"

namespace bt {

Reception::Reception(FrmMain& form, SerialPort& port, SettingsStore& store)
    : form_(form), port_(port), store_(store) {
  // The handler captures this object, so the object must stay at its address while registered.
  port_.set_OnComm([this] { MSComm1_OnComm(); });
}

// Removes the handler before the object goes away; the port must therefore outlive it.
Reception::~Reception() { port_.set_OnComm(nullptr); }

void Reception::startup_port_check() {
  (void)init_port(form_, port_, store_, "open");
  (void)init_port(form_, port_, store_, "close");
}

void Reception::cmd_mpf_Click(int index) {
  if (index != 0 || form_.scan_running) return;
  // State of the previous run is cleared before the port opens, so a failed start leaves no file
  // and a count of 0.
  form_.receive_file.reset();
  form_.abort_requested = false;
  form_.received_bytes = 0;
  if (!init_port(form_, port_, store_, "open")) return;
  // Created after the port has opened, so a port failure does not replace the file of an earlier
  // reception.
  auto file = form_.fs.create_writable(form_.receive_path, CreateMode::kReplace);
  if (!file) return;
  form_.receive_file = std::move(file.value());
  form_.display.set_stop_enabled(true);
  form_.display.set_status_caption("受信待機中");
}

void Reception::MSComm1_OnComm() {
  auto store_input = [this] {
    // Input() empties the buffer, so bytes are taken and counted even when no file is open.
    std::string bytes = port_.Input();
    if (form_.receive_file) (void)form_.receive_file->append(bytes);
    form_.received_bytes += static_cast<std::int64_t>(bytes.size());
    form_.display.set_status_caption(" " + std::to_string(form_.received_bytes));
  };
  int code = port_.CommEvent();
  if (code == comEvReceive) {
    store_input();
    if (form_.abort_requested) {
      (void)init_port(form_, port_, store_, "close");
      form_.receive_file.reset();
      form_.display.show_message("受信を中断しました\nザウルス側も送信を中断してください");
      form_.display.set_port_state_panel("CLOSE");
      // Leaves before the repaint at the end.
      return;
    }
  } else if ((code == comEvCTS || code == comEvDSR) && form_.received_bytes > 0) {
    // Bytes still waiting must be fetched before the port closes.
    store_input();
    form_.display.set_port_state_panel("CLOSE");
    (void)init_port(form_, port_, store_, "close");
    // Released before the extraction starts.
    form_.receive_file.reset();
    form_.display.set_stop_enabled(false);
    (void)extract_mpf(form_);
  }
  form_.display.repaint_status();
}

void Reception::cmd_stop_Click() {
  form_.abort_requested = true;
  form_.display.set_stop_enabled(false);
  (void)port_.set_RThreshold(1);
  form_.display.set_status_caption("");
  // Runs the handler at once, with the last event code. If that was not a receive event, the
  // threshold of 1 lets the next byte trigger the abort.
  MSComm1_OnComm();
}

}  // namespace bt
