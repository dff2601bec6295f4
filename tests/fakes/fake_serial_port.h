// A scripted SerialPort. A test decides which ports exist and which are busy,
// feeds bytes and line changes with receive()/line_change(), and reads back
// every operation in `calls`.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace bt::test {

class FakeSerialPort : public SerialPort {
 public:
  std::set<int> present{1, 2, 3, 4};        // ports that exist
  std::set<int> busy;                       // ports another program holds
  std::map<int, CommResult> open_errors;    // opening these ports fails with this
  bool fail_rthreshold = false;             // set_RThreshold fails (the port stays as it was)
  std::optional<CommResult> close_failure;  // closing fails with this; the port stays open
  std::vector<std::string> calls;           // "CommPort=1", "Settings=115200,n,8,1", "open", ...
  std::string waiting;                      // bytes in the receive buffer
  int threshold = 0;
  int handshaking = -1;
  std::string settings;
  // The description of 8002; the real port names the device it looked for.
  std::string not_found_description;
  // The description of 8005; the real port names the holder, where found.
  std::string busy_description;
  bool quiet_asked = false;  // a request_quiet_event() waits for quiet()
  // The device that each port number names; none: "".
  std::function<std::string(std::int16_t number)> device_of;
  // CTS and DSR while the port is open: up, as the handheld's cable holds
  // them until the end of a transfer. A test sets them, then raises the
  // line's event with line_change().
  ModemLines modem_lines{LineLevel::kUp, LineLevel::kUp};
  // Other programs that opened the device while the port was open; cleared
  // by an open, as the real port's are. A test adds them while it is open.
  std::vector<PortOpener> other_openers;

  CommResult set_CommPort(std::int16_t number) override {
    calls.push_back("CommPort=" + std::to_string(number));
    if (open_) return CommResult::failure(8005, "ポートが開いています");
    if (number < 1) return CommResult::failure(380, "ポート番号が無効です");
    port_ = number;
    return CommResult::success();
  }
  std::int16_t CommPort() const override { return port_; }
  std::string CommPortDevice() const override { return device_of ? device_of(port_) : ""; }
  CommResult set_Settings(const std::string& s) override {
    calls.push_back("Settings=" + s);
    if (s.empty() || s[0] == ',') return CommResult::failure(380, "通信設定の値が無効です");
    settings = s;
    return CommResult::success();
  }
  CommResult set_Handshaking(int value) override {
    calls.push_back("Handshaking=" + std::to_string(value));
    handshaking = value;
    return CommResult::success();
  }
  CommResult set_RThreshold(int bytes) override {
    calls.push_back("RThreshold=" + std::to_string(bytes));
    if (fail_rthreshold) return CommResult::failure(380, "受信しきい値を設定できません");
    threshold = bytes;
    return CommResult::success();
  }
  bool PortOpen() const override { return open_; }
  CommResult set_PortOpen(bool open) override {
    calls.push_back(open ? "open" : "close");
    if (!open) {
      if (close_failure) return *close_failure;
      open_ = false;
      quiet_asked = false;
      return CommResult::success();
    }
    if (!present.count(port_))
      return CommResult::failure(kCommErrorPortNotFound, not_found_description);
    if (busy.count(port_)) return CommResult::failure(kCommErrorPortInUse, busy_description);
    if (auto it = open_errors.find(port_); it != open_errors.end()) return it->second;
    open_ = true;
    other_openers.clear();
    return CommResult::success();
  }
  void set_InBufferCount(int count) override {
    calls.push_back("InBufferCount=" + std::to_string(count));
    if (count == 0) waiting.clear();
  }
  std::string Input() override {
    std::string out;
    out.swap(waiting);
    return out;
  }
  CommResult request_quiet_event(int quiet_ms, int limit_ms) override {
    calls.push_back("Quiet=" + std::to_string(quiet_ms) + "," + std::to_string(limit_ms));
    if (!open_) return CommResult::failure(8000, "ポートが閉じています");
    quiet_asked = true;
    return CommResult::success();
  }
  int CommEvent() const override { return event_; }
  int CommEventCount() const override { return event_count_; }
  ModemLines lines() const override { return open_ ? modem_lines : ModemLines{}; }
  std::string LostReason() const override { return lost_reason_; }
  std::vector<PortOpener> OtherOpeners() const override { return other_openers; }
  void set_OnComm(std::function<void()> handler) override { on_comm_ = std::move(handler); }
  void set_OnHolderFound(std::function<void(const std::string& lines)> found) override {
    on_holder_found_ = std::move(found);
  }

  // The holder of a busy port, found after the open failed: told where a
  // handler is set. Returns whether one was.
  bool holder_found(const std::string& lines) {
    if (!on_holder_found_) return false;
    on_holder_found_(lines);
    return true;
  }

  // --- the other end of the line ---

  // Bytes arrive; a receive event is raised when the threshold is reached, as
  // the component would. Returns whether an event was raised.
  bool receive(const std::string& bytes) {
    if (!open_) return false;
    waiting += bytes;
    if (threshold > 0 && static_cast<int>(waiting.size()) >= threshold) {
      raise(comEvReceive);
      return true;
    }
    return false;
  }
  // The quiet time asked for has come (or its limit): raises comEvQuiet once
  // per request. Returns whether it did.
  bool quiet() {
    if (!open_ || !quiet_asked) return false;
    quiet_asked = false;
    raise(comEvQuiet);
    return true;
  }
  // CTS (3) or DSR (4) changed.
  void line_change(int code) {
    if (open_) raise(code);
  }
  // A line error or any other event code; a line error may stand for
  // `count` of its kind.
  void raise(int code, int count = 1) {
    event_ = code;
    event_count_ = count;
    if (on_comm_) on_comm_();
  }
  // The adapter was pulled out: the port closes, then the event is raised.
  void lose_device(const std::string& reason) {
    open_ = false;
    lost_reason_ = reason;
    raise(comEvDeviceLost);
  }

 private:
  std::int16_t port_ = 1;
  bool open_ = false;
  int event_ = 0;
  int event_count_ = 1;
  std::string lost_reason_;
  std::function<void()> on_comm_;
  std::function<void(const std::string& lines)> on_holder_found_;
};

}  // namespace bt::test
