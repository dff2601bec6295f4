// Reception throughput over a pseudo-terminal: a writer thread plays the
// handheld and writes into the master; the main thread runs the real adapter
// (TtySerialPort), Reception and the receive file on disk, as the program
// does. Ends with the stop button, then checks that the file holds every
// byte in order, and prints the rate and the CPU time per MB.
//
//   reception_bench [MiB=64] [folder for the receive file=system temp]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/frm_main.h"
#include "core/main_display.h"
#include "posix/posix_file_system.h"
#include "qt/qt_settings_store.h"
#include "qt/tty_serial_port.h"
#include "serial/port_settings.h"
#include "serial/reception.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pty_pair.h"

namespace {

using namespace bt;

// Keeps nothing but what the run needs: the benchmark measures the link.
class BenchDisplay : public MainDisplay {
 public:
  void show_message(const std::string& text) override { messages += text + "\n"; }
  void yield() override { QCoreApplication::processEvents(); }
  std::string messages;

  void set_process_caption(ProcessCaption) override {}
  void set_progress_min(float) override {}
  void set_progress_max(float) override {}
  void set_progress_value(float) override {}
  void set_status_caption(const std::string&) override {}
  void repaint_status() override {}
  void note_line_event(const std::string&) override {}
  void set_end_hint(const std::string&, const std::string&) override {}
  void set_port_panel(const PortPanel&) override {}
  void set_port_state_panel(PortState) override {}
  void set_line_panel(const std::string&) override {}
  void activity_changed(Activity) override {}
  void add_to_message(const std::string&) override {}
};

class NoClock : public Clock {
 public:
  LocalTime now() override { return {2026, 1, 1, 0, 0, 0}; }
  std::chrono::nanoseconds monotonic() override { return {}; }
};

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// True once `count` has not moved for `limit`; each call takes a look.
class Stall {
 public:
  explicit Stall(std::chrono::seconds limit) : limit_(limit) {}
  bool operator()(std::int64_t count) {
    const auto now = std::chrono::steady_clock::now();
    if (count != last_count_) {
      last_count_ = count;
      last_move_ = now;
    }
    return now - last_move_ > limit_;
  }

 private:
  std::chrono::seconds limit_;
  std::int64_t last_count_ = -1;
  std::chrono::steady_clock::time_point last_move_;
};

bool same_as_file(const std::string& path, const std::string& sent) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string chunk(1 << 20, '\0');
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    if (n == 0) break;
    if (at + n > sent.size() || std::memcmp(chunk.data(), sent.data() + at, n) != 0) same = false;
    at += n;
  }
  std::fclose(f);
  return same && at == sent.size();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/bench-XXXXXX"
                             : QDir::tempPath() + "/bench-XXXXXX");
  if (!dir.isValid() || mib == 0) {
    std::fprintf(stderr, "usage: reception_bench [MiB] [folder]\n");
    return 2;
  }

  auto pty = test::PtyPair::create();
  if (!pty) {
    std::fprintf(stderr, "no pseudo-terminal: %s\n", pty.status().message().c_str());
    return 1;
  }
  QtSettingsStore store(dir.filePath("Vantorel.conf"));
  // Binary data: no XON/XOFF (it would take 0x11 and 0x13), no RTS/CTS.
  for (auto [key, value] : {std::pair{"COM1", pty.value()->slave_path()}, {"X", "1"}, {"CS", "1"}})
    if (!store.SaveSetting(kSettingsApp, kSettingsSection, key, value)) return 1;

  BenchDisplay display;
  std::unique_ptr<FileSystem> fs = make_posix_file_system();
  NoClock clock;
  FrmMain form(display, *fs, clock);
  if (!form_load_paths(form, dir.path().toStdString(), '/')) return 1;
  TtySerialPort port(devices_named_in(store));
  Reception reception(form, display, port, store);
  // Counts the port's own receive events on their way to the reception; the
  // stop button calls the handler directly, and its captions are no events.
  long long receive_events = 0;
  port.set_OnComm([&] {
    if (port.CommEvent() == comEvReceive) ++receive_events;
    reception.MSComm1_OnComm();
  });

  std::string sent(mib << 20, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= sent.size(); i += 8) {
    std::uint64_t v = random();
    std::memcpy(sent.data() + i, &v, 8);
  }

  reception.cmd_mpf_Click(0);
  if (!reception.receiving()) {
    std::fprintf(stderr, "the reception did not start: %s\n", display.messages.c_str());
    return 1;
  }

  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  const double main_cpu_before = cpu_seconds(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> written{false};
  std::atomic<bool> writer_failed{false};
  std::jthread writer([&](std::stop_token stop) {
    Status s = pty.value()->write_all(sent, stop);
    if (!s) {
      std::fprintf(stderr, "writer: %s\n", s.message().c_str());
      writer_failed = true;
      return;
    }
    written = true;
  });
  // Every byte but the last few below the threshold, which the stop takes;
  // unless the writer gave up, the reception ended on its own or stalled.
  const auto total = static_cast<std::int64_t>(sent.size());
  Stall stalled(std::chrono::seconds(10));
  // No time limit: the stall check ends a run that stops moving.
  bt::test::run_events_until(
      [&] {
        return writer_failed || !reception.receiving() || stalled(reception.received_bytes()) ||
               (written && reception.received_bytes() + 512 > total);
      },
      std::numeric_limits<int>::max());
  const auto stored = static_cast<long long>(reception.received_bytes());
  if (writer_failed) {
    std::fprintf(stderr, "the writer failed after %lld bytes were stored; no figures\n", stored);
    return 1;
  }
  if (!reception.receiving()) {
    std::fprintf(stderr, "the reception ended after %lld bytes: %s\n", stored,
                 display.messages.c_str());
    return 1;
  }
  if (!written) {
    std::fprintf(stderr, "no byte stored for 10 s, after %lld; no figures\n", stored);
    return 1;
  }
  reception.cmd_stop_Click();
  bt::test::run_events_until([&] { return !reception.receiving(); }, 10000);
  if (reception.receiving()) {
    std::fprintf(stderr, "the stop did not end the reception within 10 s\n");
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  const double main_cpu = cpu_seconds(RUSAGE_THREAD) - main_cpu_before;

  const bool exact = reception.received_bytes() == total && same_as_file(form.receive_path, sent);
  const double mb = double(sent.size()) / 1e6;
  std::printf("reception over a pty into %s\n", form.receive_path.c_str());
  std::printf("  bytes        %lld of %zu, file %s\n",
              static_cast<long long>(reception.received_bytes()), sent.size(),
              exact ? "identical" : "DIFFERS");
  std::printf("  receive events %lld (%.0f bytes each on average)\n", receive_events,
              receive_events > 0 ? double(sent.size()) / double(receive_events) : 0.0);
  std::printf("  throughput   %.1f MB/s (%.3f s for %.1f MB)\n", mb / seconds, seconds, mb);
  std::printf("  CPU          %.2f ms/MB all threads, %.2f ms/MB main thread\n", cpu * 1e3 / mb,
              main_cpu * 1e3 / mb);
  return exact ? 0 : 1;
}
