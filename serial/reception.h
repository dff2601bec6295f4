// The reception: stores every byte from the handheld in the receive file with
// a running count, ends on a CTS or DSR change and converts at once; the stop
// button aborts.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "core/file_system.h"
#include "core/frm_main.h"
#include "core/reception_display.h"
#include "core/status.h"
#include "serial/serial_port.h"
#include "serial/settings_store.h"

namespace bt {

// Binds the form, what the link shows (`reception_display`: the rest of the
// window whose message boxes form.display shows), the port and the store;
// registers MSComm1_OnComm as the port's OnComm handler, its only one, until
// destroyed. None is owned; all four must outlive it. The reception's own
// state is held here, for as long as the window lives: the receive file, the
// count, the stop request and what the end reports. The form keeps what the
// window and the scan read as well: the paths, the activity and the working
// folder's lock.
class Reception {
 public:
  Reception(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
            SettingsStore& store);
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Index 0 starts a reception; index 1 does nothing. Refused while a scan
  // runs, while the last bytes of a finished transfer come in, and while
  // another copy of the program uses the working folder.
  void cmd_mpf_Click(int index);
  // The port's event, also called directly by the stop button.
  void MSComm1_OnComm();
  void cmd_stop_Click();
  // 受信を終了して変換, which the window offers beside the end hint: the
  // user, who sees that the handheld has finished, ends the reception as a
  // line change does, with the drain, the close and the scan. Nothing before
  // any data has come, nor once the reception is over.
  void cmd_end_Click();

  // True while a reception holds the port and the receive file.
  bool receiving() const { return is_reception(form_.activity()); }
  // The bytes the receive file holds from the current reception, or from the
  // last one once it is over: the count the status label shows after each
  // store.
  std::int64_t received_bytes() const { return received_bytes_; }
  // Whether cmd_mpf_Click(0) may start one now, as far as this copy of the
  // program goes: not while a scan reads the receive file, nor while the last
  // bytes of a finished transfer are still written into it or go onto the
  // disk.
  bool accepts_start() const {
    const Activity now = form_.activity();
    return now != Activity::kScanning && now != Activity::kDraining && now != Activity::kStoring;
  }

  // After the line change that ends a transfer, the reception goes on storing
  // until nothing has arrived for this long: a USB adapter hands the line
  // change to the driver together with data that reaches the tty later.
  static constexpr int kDrainQuietMs = 40;
  // ... but no longer than this after the line change.
  static constexpr int kDrainLimitMs = 1500;

  // A connection on which neither CTS nor DSR has been up or has changed
  // since the open cannot show the end of a transfer. Once data has come and
  // then nothing for this long, the window says so and how to finish. Inside
  // a transfer the line pauses for milliseconds (the handheld reading its
  // storage, an adapter's latency timer), so by then the count has plainly
  // stopped; and it comes before a user who watches a count that does not
  // move gives up waiting (about ten seconds). Coming early would do no
  // harm: such a connection will not end the transfer by itself anyway.
  static constexpr int kEndHintQuietMs = 5000;
  // The quiet times of the hint and of the end by quiet are not cut short
  // by a sender that never stops (24 days).
  static constexpr int kNoQuietLimitMs = std::numeric_limits<int>::max();

 private:
  // MSComm1_OnComm for `code`; `replayed` when the stop button runs it again
  // for the most recent event.
  void handle_event(int code, bool replayed);
  // While receiving: asks the port for the quiet time of the end by quiet,
  // or of the hint while it may still be due.
  void listen_for_quiet();
  // The quiet time came while receiving.
  void on_quiet();

  // Storing what comes, and closing. A failed store or close is returned;
  // the caller ends the reception with it.
  void show_count();
  Status store_bytes(const std::string& bytes);
  Status store_waiting_bytes();
  void close_port();
  Status close_receive_file();
  Status keep_receive_file();
  bool receive_file_gone() const;

  // The ways a reception ends: each end_ leaves the port and the receive
  // file closed and the form idle, and tells the user what they need to
  // know; end_reception is the last step they share. start_drain begins the
  // end that a line change means.
  void start_drain(const std::string& waiting);
  void end_completed();
  void end_aborted();
  void end_device_lost();
  void end_with_write_failure(const Status& failure);
  void end_reception();

  // What the end's messages add about this reception; empty when there is
  // nothing to add.
  std::string gone_text() const;
  std::string line_error_report() const;
  std::string with_line_errors(std::string text) const;
  std::string other_openers_report() const;
  void warn_of_other_openers();

  FrmMain& form_;
  ReceptionDisplay& reception_display_;
  SerialPort& port_;
  SettingsStore& store_;

  // Each start resets these three. The receive file is this object's from
  // the start of a reception to its end, which syncs and closes it (after a
  // failure only closes it) before the scan opens the file itself; a new
  // start closes an earlier one. Null otherwise. The count (64 bits: 32
  // would wrap after 2 GiB of a long reception) and the stop request stay as
  // the reception left them until the next start.
  std::unique_ptr<WritableFile> receive_file_;
  std::int64_t received_bytes_ = 0;
  bool abort_requested_ = false;
  // The line errors that mean lost or damaged bytes, code -> times raised in
  // the current reception.
  std::map<int, int> line_errors_;
  // The line's most recent event, which the stop button runs again: what
  // CommEvent() held, but for the quiet times asked for by this class.
  int most_recent_event_ = 0;
  // The end by quiet of this reception's COM number, 0 when off.
  int quiet_end_ms_ = 0;
  // Why the stored end by quiet was not usable, as last told; empty once it
  // was usable again.
  std::string told_quiet_end_problem_;
  // CTS or DSR has been up, or has changed, since the open: the line can
  // show the end, and no hint is due.
  bool line_can_end_ = false;
  bool end_hint_shown_ = false;
};

}  // namespace bt
