// A MainDisplay that records every call as one line of text, so a test can
// compare the whole sequence against a table. `on_yield` lets a test act
// during a yield (a click, a serial event).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/display_text.h"
#include "core/main_display.h"

namespace bt::test {

class FakeMainDisplay : public MainDisplay {
 public:
  std::vector<std::string> calls;  // e.g. "status: 700", "message:COM5は存在しません"
  int yields = 0;
  std::function<void()> on_yield;
  // Runs while the box of show_message() is open: add_to_message() adds to
  // it then, and only then.
  std::function<void()> on_message;

  // State as a window would show it.
  std::string status_caption, process_caption, port_panel, port_state_panel, line_panel, line_event,
      end_hint, end_hint_details;
  std::string port_device;  // the device that panel 1's port opens
  float progress_min_value = 0, progress_max_value = 100, progress_value = 0;
  bool stop_enabled = false;
  Activity activity = Activity::kIdle;
  std::vector<std::string> messages;

  void set_status_caption(const std::string& text) override {
    status_caption = text;
    calls.push_back("status:" + text);
  }
  void repaint_status() override { calls.push_back("repaint"); }
  void note_line_event(const std::string& text) override {
    line_event = text;
    calls.push_back("line:" + text);
  }
  void set_process_caption(ProcessCaption caption) override {
    const std::string text(process_caption_text(caption));
    process_caption = text;
    end_hint.clear();  // the caption takes its place back, as in the window
    end_hint_details.clear();
    calls.push_back("process:" + text);
  }
  void set_end_hint(const std::string& text, const std::string& details) override {
    end_hint = text;
    end_hint_details = text.empty() ? "" : details;
    calls.push_back("hint:" + text);
  }
  void set_progress_min(float v) override {
    progress_min_value = v;
    calls.push_back("pmin:" + number(v));
  }
  void set_progress_max(float v) override {
    progress_max_value = v;
    calls.push_back("pmax:" + number(v));
  }
  void set_progress_value(float v) override {
    progress_value = v;
    calls.push_back("pval:" + number(v));
  }
  void set_port_panel(const PortPanel& port) override {
    port_panel = port_panel_text(port);
    port_device = port.device;
    calls.push_back("panel1:" + port_panel);
  }
  void set_port_state_panel(PortState state) override {
    const std::string text(port_state_text(state));
    port_state_panel = text;
    calls.push_back("panel2:" + text);
  }
  void set_line_panel(const std::string& text) override {
    line_panel = text;
    calls.push_back("panel4:" + text);
  }
  // Recorded as the window shows it: the stop button is open only while a
  // reception runs with no stop asked for.
  void activity_changed(Activity now) override {
    activity = now;
    stop_enabled = now == Activity::kReceiving;
    static constexpr const char* kNames[] = {"idle",     "receiving", "stop-requested",
                                             "draining", "storing",   "scanning"};
    calls.push_back(std::string("activity:") + kNames[static_cast<int>(now)]);
  }
  void show_message(const std::string& text) override {
    messages.push_back(text);
    calls.push_back("message:" + text);
    if (!on_message) return;
    message_open_ = true;
    on_message();
    message_open_ = false;
  }
  void add_to_message(const std::string& text) override {
    if (!message_open_) return;
    messages.back() += "\n" + text;
    calls.push_back("message+:" + text);
  }
  void yield() override {
    ++yields;
    if (on_yield) on_yield();
  }

  // Only the calls whose text starts with `prefix` ("pval:", "message:").
  std::vector<std::string> calls_starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

 private:
  bool message_open_ = false;

  static std::string number(float v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
};

}  // namespace bt::test
