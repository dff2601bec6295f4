#include "qt/modem_line_monitor.h"

#include <QMetaObject>
#include <utility>

namespace bt {

ModemLineMonitor::ModemLineMonitor(Seen seen, Failed failed)
    : seen_(std::move(seen)), failed_(std::move(failed)) {
  look_timer_.setTimerType(Qt::PreciseTimer);
  look_timer_.setInterval(kLookMs);
  QObject::connect(&look_timer_, &QTimer::timeout, &context_, [this] { look(); });
  look_after_wait_timer_.setSingleShot(true);
  look_after_wait_timer_.setInterval(kLookAfterWaitMs);
  QObject::connect(&look_after_wait_timer_, &QTimer::timeout, &context_, [this] { look(); });
}

ModemLineMonitor::~ModemLineMonitor() { stop(); }

Result<bool> ModemLineMonitor::start(std::unique_ptr<ModemLineSource> source) {
  stop();
  source_ = std::move(source);
  watcher_ = std::make_unique<ModemLineWatcher>(*source_);
  Result<bool> started = watcher_->start();
  if (!started || !started.value()) {
    watcher_.reset();
    source_.reset();
    return started;
  }
  told_ = {};
  ++wait_generation_;
  if (source_->offers_wait()) {
    wait_ = std::make_unique<ModemLineWait>(*source_, reporter());
    if (source_->levels_cost_a_transfer()) return true;
  }
  look_steadily();
  return true;
}

ModemLineWait::Reporter ModemLineMonitor::reporter() {
  return [this, generation = wait_generation_](const ModemLineWaitWord& word) {
    QMetaObject::invokeMethod(
        &context_, [=, this] { on_line_wait(generation, word); }, Qt::QueuedConnection);
  };
}

// On the poll's thread where the levels can be read, so that the pace holds
// while this thread is busy; the counters alone only here, on the timer.
void ModemLineMonitor::look_steadily() {
  if (poll_ || look_timer_.isActive()) return;
  if (watcher_->uses_levels()) {
    poll_ =
        std::make_unique<ModemLinePoll>(*source_, look_interval(), watcher_->levels(), reporter());
  } else {
    look_timer_.start(look_interval());
  }
}

void ModemLineMonitor::stop() {
  look_timer_.stop();
  look_after_wait_timer_.stop();
  poll_.reset();  // both threads before the watcher and the source they read
  wait_.reset();
  watcher_.reset();
  source_.reset();
}

ModemLines ModemLineMonitor::lines() const {
  if (!watcher_ || !watcher_->uses_levels()) return {};
  auto level = [](bool up) { return up ? LineLevel::kUp : LineLevel::kDown; };
  const ModemLineLevels now = watcher_->levels();
  return {source_->reports_cts() ? level(now.cts) : LineLevel::kUnknown, level(now.dsr)};
}

void ModemLineMonitor::on_line_wait(unsigned generation, const ModemLineWaitWord& word) {
  if (generation != wait_generation_ || !watcher_) return;
  switch (word.report) {
    case ModemLineWaitReport::kChanged:
      told_.add(word.before);
      [[fallthrough]];
    case ModemLineWaitReport::kLook:
      // The driver counts a line change as the adapter's report comes in,
      // but hands the bytes of the reports before it to the terminal layer a
      // moment later, on a work queue; looking at once could find the change
      // before its last bytes can be read.
      if (!look_after_wait_timer_.isActive()) look_after_wait_timer_.start();
      break;
    case ModemLineWaitReport::kUnsupported:
      // Nothing better than looking, even where a look is a transfer.
      look_steadily();
      break;
    case ModemLineWaitReport::kFailed:
      failed_(word.error);
      break;
  }
}

int ModemLineMonitor::look_interval() const {
  return source_->levels_cost_a_transfer() ? kLookOverUsbMs : kLookMs;
}

void ModemLineMonitor::look() {
  if (!watcher_) return;
  Result<ModemLineChanges> changes = watcher_->look(std::exchange(told_, {}));
  if (!changes) {
    failed_(watcher_->lost_error());
    return;
  }
  const ModemLineChanges seen = changes.value();
  if (seen.any()) seen_(seen);
}

}  // namespace bt
