// A MainDisplay that draws nothing: for what runs the logic without a window
// (the console scanner, the fuzz target, the benchmarks). Every operation does
// nothing except the progress range, which is kept because the decoder reads
// its maximum back. Derived classes override what they show or count.
#pragma once

#include <string>

#include "core/main_display.h"

namespace bt {

class QuietDisplay : public MainDisplay {
 public:
  void set_status_caption(const std::string&) override {}
  void repaint_status() override {}
  void note_line_event(const std::string&) override {}
  void set_process_caption(const std::string&) override {}
  void set_end_hint(const std::string&, const std::string&) override {}
  void set_progress_min(float value) override { progress_min_ = value; }
  void set_progress_max(float value) override { progress_max_ = value; }
  void set_progress_value(float) override {}
  float progress_max() const override { return progress_max_; }
  void set_port_panel(const std::string&) override {}
  void set_port_state_panel(const std::string&) override {}
  void set_line_panel(const std::string&) override {}
  void activity_changed(Activity) override {}
  void show_message(const std::string&) override {}
  void add_to_message(const std::string&) override {}
  void yield() override {}

  float progress_min() const { return progress_min_; }

 private:
  float progress_min_ = 0.0f;
  float progress_max_ = 100.0f;
};

}  // namespace bt
