// A whole reception through the real adapter, a pseudo-terminal playing the
// handheld, and the real disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/frm_main.h"
#include "posix/posix_file_system.h"
#include "qt/qt_settings_store.h"
#include "qt/tty_serial_port.h"
#include "serial/reception.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/sample/sample_receive_file.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/other_program.h"
#include "tests/support/pty_port_fixture.h"

namespace bt {
namespace {

using test::binary_pattern;
using test::run_events_for;
using test::run_events_until;

// Compared as the whole list of messages after a stop, so a second message or a changed line break
// fails those tests.
constexpr const char* kAbortMessage = "受信を中断しました\nザウルス側も送信を中断してください";

// Fixture for a reception on a connection without status lines. SetUp builds the store, the port
// and the reception in that order. Tests then act through the click handlers and pty_, and read
// the outcome from display_, the receive file and the reception's own count.
class ReceptionOverPty : public test::PtyPortFixture {
 protected:
  // The base SetUp must come first, since the COM1 setting needs pty_. A fatal failure in it
  // returns only from that function, so the macro is needed to stop here too.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NO_FATAL_FAILURE(PtyPortFixture::SetUp());

    store_ = std::make_unique<QtSettingsStore>(dir_.filePath("Vantorel.conf"));
    // COM1 is the pty; no XON/XOFF, which would take 0x11 and 0x13 out of
    // binary data; no RTS/CTS.
    for (auto [key, value] : {std::pair{"COM1", pty_->slave_path()}, {"X", "1"}, {"CS", "1"}})
      ASSERT_TRUE(store_->SaveSetting(kSettingsApp, kSettingsSection, key, value));

    // Runs the real Qt queue whenever the display yields, so queued adapter events and clicks can
    // arrive in the middle of a reception call.
    display_.on_yield = [] { QCoreApplication::processEvents(); };
    ASSERT_TRUE(form_load_paths(form_, dir_.path().toStdString(), '/'));
    port_ = make_port(*store_);
    reception_ = std::make_unique<Reception>(form_, display_, *port_, *store_);
  }

  // A file that cannot be opened reads as an empty string, so a comparison with empty data does
  // not prove that the file exists. Binary mode keeps every byte as stored.
  std::string receive_file() const {
    std::ifstream in(form_.receive_path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // The handheld sends all of `data` while the event loop runs, until every
  // byte but the last few below the threshold has been stored.
  void send(const std::string& data) {
    // Written from a second thread because a pty buffers only a little: a write of megabytes on
    // this thread would block, and the event loop that empties the pty would never run.
    std::jthread writer = write_in_background(data);
    auto nearly_all = [&] {
      // True once fewer than 512 bytes are missing from the count. For 3145805 bytes that is from
      // 3145294 on; for 100 bytes it holds at once, with nothing stored yet.
      return reception_->received_bytes() + 512 > std::int64_t(data.size());
    };
    EXPECT_TRUE(run_events_until(nearly_all, 30000)) << reception_->received_bytes();
    // The wait above can end before the writer has finished, so join first. The short event run
    // afterwards lets the adapter pick up the last bytes.
    writer.join();
    run_events_for(50);
  }

  // Declared first and so destroyed last among these members: the folder is removed only after the
  // port and the reception are gone.
  QTemporaryDir dir_;
  std::unique_ptr<QtSettingsStore> store_;
  test::FakeMainDisplay display_;
  std::unique_ptr<FileSystem> fs_ = make_posix_file_system();
  test::FakeClock clock_;
  // Built from display_, fs_ and clock_, so it must stay declared below them; members are
  // initialised in the order of declaration.
  FrmMain form_{display_, *fs_, clock_};
  std::unique_ptr<TtySerialPort> port_;
  // Declared last so that it is destroyed first, while the form, display, port and store it was
  // built on still exist.
  std::unique_ptr<Reception> reception_;
};

// One fixture serves all three rounds, and each round sends less than the one before. Bytes left
// over from an earlier reception would therefore show as a receive file that is too long.
TEST_F(ReceptionOverPty, StoppedReceptionLeavesExactlyWhatWasSent) {
  // Every stop ends at once here: after a receive event, and before one,
  // when nothing or less than the threshold has come.
  for (std::size_t before_stop :
       {std::size_t{3 * 1024 * 1024 + 77}, std::size_t{100}, std::size_t{0}}) {
    SCOPED_TRACE(before_stop);
    display_.messages.clear();
    reception_->cmd_mpf_Click(0);
    ASSERT_TRUE(reception_->receiving());
    ASSERT_EQ(display_.port_state_panel, "OPEN");
    ASSERT_EQ(display_.status_caption, "受信待機中");

    const std::string sent = binary_pattern(before_stop, 777);
    if (!sent.empty()) send(sent);
    // No events run between this call and the next check, so the stop has to finish inside the
    // call. It also has to store what still waits in the adapter: with 100 bytes sent, the count
    // goes from 0 to 100 here.
    reception_->cmd_stop_Click();
    EXPECT_FALSE(reception_->receiving());
    run_events_for(100);  // events queued behind the stop find no reception
    EXPECT_FALSE(port_->PortOpen());
    EXPECT_EQ(display_.port_state_panel, "CLOSE");
    EXPECT_EQ(display_.messages, std::vector<std::string>{kAbortMessage});
    EXPECT_EQ(reception_->received_bytes(), std::int64_t(sent.size()));
    // The caption puts a blank before the number, as in " 100" or " 0".
    EXPECT_EQ(display_.status_caption, std::string(" ").append(std::to_string(sent.size())));
    const std::string stored = receive_file();
    ASSERT_EQ(stored.size(), sent.size());
    // Compared as a plain bool so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(stored == sent) << "the receive file differs from what was sent";
  }
}

// The reception has to end by itself on the loss of the connection, with no stop click, and still
// store the bytes that were waiting below the threshold.
TEST_F(ReceptionOverPty, AHangUpKeepsEveryByteReceivedBeforeIt) {
  reception_->cmd_mpf_Click(0);
  // 205100 bytes are 400 blocks of 512 and 300 more, so some bytes normally stay below the
  // threshold. How the data is split into batches varies from run to run, hence the check after
  // the send.
  std::string sent = binary_pattern(200 * 1024 + 300, 777);
  send(sent);
  if (reception_->received_bytes() == std::int64_t(sent.size())) {
    // The last batch happened to reach the threshold: make some bytes wait.
    const std::string tail(100, '\x13');
    // 0x13 is XOFF. With software flow control off it has to arrive as ordinary data.
    ASSERT_TRUE(pty_->write_all(tail).is_ok());
    sent += tail;
    run_events_for(50);
  }
  // Without waiting bytes the test would pass and prove nothing about the hang-up, so this stops
  // it.
  ASSERT_LT(reception_->received_bytes(), std::int64_t(sent.size()))
      << "nothing waits in the adapter";

  pty_->close_master();
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
  run_events_for(100);
  EXPECT_FALSE(port_->PortOpen());
  ASSERT_EQ(display_.messages.size(), 1u);
  EXPECT_NE(display_.messages[0].find("接続が切れた"), std::string::npos) << display_.messages[0];
  EXPECT_EQ(reception_->received_bytes(), std::int64_t(sent.size()));
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
}

// Adds status lines played by lines_: tests raise its counters to report a line change or an
// error, set its levels, make it fail, or hook into the adapter's next look with before_look.
class ReceptionOverPtyWithLines : public ReceptionOverPty {
 protected:
  void SetUp() override {
    // Has to be set before the base SetUp, which makes the port.
    play_lines_ = true;
    ReceptionOverPty::SetUp();
  }
};

TEST_F(ReceptionOverPtyWithLines, AStopBeforeTheQueuedLossOfTheDeviceKeepsItsSavedBytes) {
  reception_->cmd_mpf_Click(0);
  const std::string sent = binary_pattern(100, 777);  // below the threshold: waits in the adapter
  ASSERT_TRUE(pty_->write_all(sent).is_ok());
  run_events_for(100);
  // Shows that the 100 bytes are still unsaved, so the full count at the end can only come from
  // the stop.
  ASSERT_EQ(reception_->received_bytes(), 0);

  // The device goes away, and the stop click is already in the event queue
  // when the adapter notices: the click comes before the adapter's loss event.
  lines_.before_look = [this] {
    // Queued, not called directly: the click must run after the current look has returned, yet
    // ahead of the loss event that this same look goes on to raise.
    QMetaObject::invokeMethod(
        qApp, [this] { reception_->cmd_stop_Click(); }, Qt::QueuedConnection);
  };
  lines_.fail = true;
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
  run_events_for(100);  // the loss event, raised after the stop, finds no reception

  EXPECT_FALSE(port_->PortOpen());
  // The abort message alone: the later loss must not add a message of its own.
  EXPECT_EQ(display_.messages, std::vector<std::string>{kAbortMessage});
  EXPECT_EQ(reception_->received_bytes(), std::int64_t(sent.size()));
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
}

TEST_F(ReceptionOverPtyWithLines, ATransferShorterThanTheThresholdEndsAtTheLineChange) {
  reception_->cmd_mpf_Click(0);
  const std::string sent = binary_pattern(300, 777);
  ASSERT_TRUE(pty_->write_all(sent).is_ok());
  run_events_for(100);
  ASSERT_EQ(reception_->received_bytes(), 0);  // no receive event below the threshold

  // A change is reported by a higher count, not by a level, so one step is enough to end the
  // transfer. The 300 waiting bytes have to be stored before the port closes.
  lines_.counters.cts += 1;  // the handheld ends the transfer
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
  EXPECT_FALSE(port_->PortOpen());
  EXPECT_EQ(display_.port_state_panel, "CLOSE");
  EXPECT_EQ(display_.process_caption, "MPF化完了");
  EXPECT_EQ(display_.status_caption, " 300");
  // The scan's word: no box header in these bytes, so no file.
  ASSERT_EQ(display_.messages.size(), 1u);
  EXPECT_TRUE(display_.messages[0].starts_with("受信ファイルにボックスヘッダ"))
      << display_.messages[0];
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
}

// A root service (ModemManager) passes the exclusive open and reads along:
// the transfer completes as ever, and the end says who else had the port.
// This process's own opens of the device are not another program's.
TEST_F(ReceptionOverPtyWithLines, AnotherProgramThatOpensThePortDuringAReceptionIsNamedAtTheEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open the port past its exclusive open";
  const std::string& device = pty_->slave_path();
  reception_->cmd_mpf_Click(0);
  ASSERT_TRUE(reception_->receiving());
  // The first of two kinds of own open that must not be reported: this one stays open while events
  // run, so the adapter has time to see it.
  const int own = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(own, 0);
  run_events_for(50);
  ::close(own);
  // The second kind: an open and close made inside own_opens, over before any event runs.
  port_->own_opens([&] { ::close(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)); });
  run_events_for(50);

  const std::string sent = binary_pattern(2000, 777);
  ASSERT_TRUE(pty_->write_all(sent.substr(0, 1000)).is_ok());
  // Opened between the two halves of the data, so the reception is certainly under way. The final
  // comparison with everything sent relies on this program taking no bytes.
  test::OtherProgram prober("bt-prober", device);
  ASSERT_TRUE(prober.ready());
  ASSERT_TRUE(pty_->write_all(sent.substr(1000)).is_ok());
  // 1536 is 3 times 512. At most 464 of the 2000 bytes are then still to be stored, and the line
  // change has to bring them in.
  EXPECT_TRUE(run_events_until([&] { return reception_->received_bytes() >= 1536; }, 5000));
  lines_.counters.cts += 1;  // the handheld ends the transfer
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));

  EXPECT_EQ(display_.process_caption, "MPF化完了");
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
  // Erasing the first element of an empty vector is undefined, so this check must be fatal.
  ASSERT_FALSE(display_.messages.empty());
  display_.messages.erase(display_.messages.begin());  // the scan's: these bytes hold no records
  // The exact text also proves that only the prober is listed; an own open counted by mistake
  // would add to it.
  EXPECT_EQ(
      display_.messages,
      std::vector<std::string>{
          "受信中に、他のプログラムもCOM1を開きました。\nbt-prober (PID " +
          std::to_string(prober.pid()) +
          ")\nそのプログラムが受信データの一部を読み取ったおそれがあり、受信ファイルと、それ"
          "から作られる.mpfファイルには欠けているところがあるかもしれません。\n" +
          form_.receive_path + "\nそのプログラムがポートを閉じてから、もう一度受信してください。"});
}

TEST_F(ReceptionOverPtyWithLines, ALineErrorIsNotedQuietlyAndTheReceptionGoesOn) {
  reception_->cmd_mpf_Click(0);
  const std::string sent = binary_pattern(100, 777);
  ASSERT_TRUE(pty_->write_all(sent).is_ok());
  lines_.counters.frame += 1;
  EXPECT_TRUE(run_events_until([&] { return !display_.line_event.empty(); }, 5000));
  EXPECT_EQ(display_.line_event, "ﾌﾚｰﾐﾝｸﾞ ｴﾗｰが発生しました。");
  // While bytes are still coming, the error shows only in the line event text. A message here
  // would interrupt the reception.
  EXPECT_TRUE(display_.messages.empty());
  EXPECT_TRUE(reception_->receiving());

  lines_.counters.cts += 1;
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
}

TEST_F(ReceptionOverPtyWithLines, TheReportCountsEveryLineErrorTheDriverCounted) {
  reception_->cmd_mpf_Click(0);
  const std::string sent = binary_pattern(100, 777);
  ASSERT_TRUE(pty_->write_all(sent).is_ok());
  // All in one look of the adapter, as a burst of noise leaves them.
  lines_.before_look = [this] {
    // The hook has to run only once: these 3 and the 2 added later make the 5 framing errors in
    // the report.
    lines_.counters.frame += 3;
    lines_.counters.overrun += 1;
    lines_.counters.parity += 5;
    lines_.counters.buf_overrun += 1;
  };
  EXPECT_TRUE(run_events_until([&] { return !display_.line_event.empty(); }, 5000));
  // Lets the adapter finish with the burst, so that the next two errors are found by a later look
  // and must be added to the earlier count.
  run_events_for(50);
  lines_.counters.frame += 2;  // and two more later
  run_events_for(50);
  lines_.counters.cts += 1;
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));

  // After the scan's word on the bytes (no box header in them).
  ASSERT_EQ(display_.messages.size(), 2u);
  EXPECT_TRUE(display_.messages[0].starts_with("受信ファイルにボックスヘッダ"))
      << display_.messages[0];
  // The kinds come in a fixed order, not by number: framing, overrun, buffer overflow, parity.
  EXPECT_EQ(display_.messages[1],
            "受信中に次の回線エラーが発生しました。\n"
            "ﾌﾚｰﾐﾝｸﾞ ｴﾗｰが発生しました。(5回)\n"
            "ｵｰﾊﾞｰﾗﾝ ｴﾗｰが発生しました。(1回)\n"
            "受信ﾊﾞｯﾌｧがｵｰﾊﾞｰﾌﾛｰしました。(1回)\n"
            "ﾊﾟﾘﾃｨ ｴﾗｰが発生しました。(5回)\n"
            "受信ファイルと、それから作られる.mpfファイルは壊れているおそれがあります。\n" +
                form_.receive_path);
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
}

TEST_F(ReceptionOverPtyWithLines, BytesThatReachTheTtyJustAfterTheLineChangeAreKept) {
  reception_->cmd_mpf_Click(0);
  const std::string sent = binary_pattern(700, 777);
  ASSERT_TRUE(pty_->write_all(sent.substr(0, 600)).is_ok());
  run_events_for(50);

  // A USB adapter: the line change reaches the driver with the last packet,
  // whose data reaches the tty a little later.
  std::jthread late;
  // The thread object lives outside the hook, because a jthread joins when destroyed: as a local
  // of the hook it would hold up the look until the bytes were written, and they would no longer
  // be late.
  lines_.before_look = [&] {
    lines_.counters.cts += 1;
    late = std::jthread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(pty_->write_all(sent.substr(600)).is_ok());
    });
  };
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
  EXPECT_EQ(display_.process_caption, "MPF化完了");
  // 600 bytes before the line change and 100 about 10 ms after it.
  EXPECT_EQ(display_.status_caption, " 700");
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
}

TEST_F(ReceptionOverPtyWithLines, ASenderThatNeverStopsCannotHoldTheEndBack) {
  reception_->cmd_mpf_Click(0);
  // A byte about every 5 ms, so the line never falls quiet and the drain after the line change can
  // end only by its time limit.
  std::jthread chatter([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      (void)pty_->write_all("z", stop);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  run_events_for(50);
  lines_.counters.dsr += 1;
  const auto changed = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 10000));
  const auto took = std::chrono::steady_clock::now() - changed;
  chatter.request_stop();
  chatter.join();

  // The lower bound shows that the drain used its whole limit; an earlier end would mean it had
  // stopped while data was still coming.
  EXPECT_GE(took, std::chrono::milliseconds(Reception::kDrainLimitMs));
  EXPECT_FALSE(port_->PortOpen());
  EXPECT_EQ(display_.process_caption, "MPF化完了");
  // How many bytes were written before the port closed is not known, so the file is checked
  // against the reception's own count.
  EXPECT_EQ(receive_file(),
            std::string(static_cast<std::size_t>(reception_->received_bytes()), 'z'));
}
// --- a connection that cannot show the end ---

TEST_F(ReceptionOverPty, WithoutLinesTheHintComesAfterTheQuietTimeAndTheReceptionGoesOn) {
  reception_->cmd_mpf_Click(0);
  EXPECT_EQ(display_.line_panel, "CTS － DSR －");
  const std::string sent = binary_pattern(700, 777);
  ASSERT_TRUE(pty_->write_all(sent).is_ok());
  // Taken after the write, so the quiet time measured below does not include the writing itself.
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_events_until([&] { return !display_.end_hint.empty(); },
                               Reception::kEndHintQuietMs + 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - written,
            std::chrono::milliseconds(Reception::kEndHintQuietMs));
  EXPECT_EQ(display_.status_caption, " 700");
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
  EXPECT_TRUE(display_.messages.empty());

  // The end by quiet is off: the reception waits on, as it always did.
  run_events_for(300);
  EXPECT_TRUE(reception_->receiving());
  EXPECT_TRUE(port_->PortOpen());
  // The further quiet time brings no second hint.
  EXPECT_EQ(display_.calls_starting_with("hint:").size(), 1u);
  const std::string more = binary_pattern(100, 3);
  ASSERT_TRUE(pty_->write_all(more).is_ok());
  run_events_for(100);  // read by the adapter, below the threshold
  reception_->cmd_stop_Click();
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
  // The bytes that came after the hint are appended to the same file.
  EXPECT_TRUE(receive_file() == sent + more) << "the receive file differs from what was sent";
  EXPECT_EQ(display_.line_panel, "");
}

TEST_F(ReceptionOverPty, TheEndByQuietCompletesATransferWithItsFiles) {
  // Saved after SetUp has already built the port and the reception, so this works only because the
  // value is read when a reception starts or later.
  ASSERT_TRUE(store_->SaveSetting(kSettingsApp, kSettingsSection, "COM1_QUIET", "1"));
  reception_->cmd_mpf_Click(0);
  const std::string sent = test::sample_receive_file();
  ASSERT_TRUE(pty_->write_all(sent).is_ok());
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(1000));

  EXPECT_FALSE(port_->PortOpen());
  EXPECT_EQ(display_.port_state_panel, "CLOSE");
  EXPECT_EQ(display_.process_caption, "MPF化完了");
  EXPECT_TRUE(display_.messages.empty());
  EXPECT_TRUE(display_.calls_starting_with("hint:").empty());
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(form_.tmp_dir))
    if (entry.path().extension() == ".mpf") made.push_back(entry.path().string());
  // A directory is listed in no particular order. Sorting by path has to give the order of the
  // sample pages, since the two lists are compared index by index.
  std::sort(made.begin(), made.end());
  const std::vector<test::SamplePage> pages = test::sample_pages();
  // Fatal, because the loop below indexes pages by the number of files made.
  ASSERT_EQ(made.size(), pages.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::ifstream in(made[i], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(bytes.str() == pages[i].bytes) << made[i];
  }
}

TEST_F(ReceptionOverPtyWithLines, NoHintWhileDsrIsUpAndItsDropStillEndsTheTransfer) {
  // CTS down, DSR up. Set before the start, because the panel shows the levels as soon as the
  // reception begins.
  lines_.levels = ModemLineLevels{false, true};
  reception_->cmd_mpf_Click(0);
  EXPECT_EQ(display_.line_panel, "CTS ○ DSR ●");
  const std::string sent = binary_pattern(700, 777);
  ASSERT_TRUE(pty_->write_all(sent).is_ok());
  run_events_for(Reception::kEndHintQuietMs + 1000);
  EXPECT_TRUE(display_.calls_starting_with("hint:").empty());
  EXPECT_TRUE(reception_->receiving());

  // Both have to change: the panel shows the level, while the raised count is what reports the
  // change.
  lines_.levels->dsr = false;
  lines_.counters.dsr += 1;
  EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
  // The whole history of the panel: the levels at the start, the drop of DSR, then two clearings
  // at the end.
  EXPECT_EQ(
      display_.calls_starting_with("panel4:"),
      (std::vector<std::string>{"panel4:CTS ○ DSR ●", "panel4:CTS ○ DSR ○", "panel4:", "panel4:"}));
  EXPECT_EQ(display_.process_caption, "MPF化完了");
  EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
}

TEST_F(ReceptionOverPty, AWorkingFolderDeletedWhileTheProgramRunsIsMadeAgain) {
  // The second round deletes a folder that was made again by the first and holds its receive file.
  for (int round = 0; round < 2; ++round) {
    std::filesystem::remove_all(form_.tmp_dir);
    reception_->cmd_mpf_Click(0);
    ASSERT_TRUE(reception_->receiving()) << (display_.messages.empty() ? "" : display_.messages[0]);
    EXPECT_TRUE(display_.messages.empty());
    const std::string sent = binary_pattern(600, 777);
    send(sent);
    reception_->cmd_stop_Click();
    EXPECT_TRUE(run_events_until([&] { return !reception_->receiving(); }, 5000));
    EXPECT_TRUE(receive_file() == sent) << "the receive file differs from what was sent";
    display_.messages.clear();
  }
}

}  // namespace
}  // namespace bt
