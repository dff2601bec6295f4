#include "serial/reception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "convert/extract_mpf.h"
#include "serial/init_port.h"
#include "tests/support/logic_rig.h"
#include "tests/support/text_style.h"

namespace bt {
namespace {

using Calls = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kAbortMessage = "受信を中断しました\nザウルス側も送信を中断してください";
// The same as FakeMainDisplay records it.
const std::string kAbortCall = std::string("message:") + kAbortMessage;
// binary_bytes() hold no box header: the scan at the end of a transfer of
// them makes no file and says so, in a box of its own.
constexpr const char* kNoBoxHeader = "受信ファイルにボックスヘッダ";

// `n` bytes of every value, CR, LF and NUL included.
std::string binary_bytes(std::size_t n, int seed = 0) {
  std::string out(n, '\0');
  // 7 and 256 share no factor, so 256 bytes in a row hold each value once: with seed 0 they run 0,
  // 7, 14 up to 252 at i = 36, then 259 % 256 = 3. Another seed shifts the sequence, so blocks of
  // equal length differ and a lost or repeated block shows.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + seed) % 256);
  return out;
}

struct ReceptionTest : ::testing::Test, test::LogicRig {
  Reception reception{form, display, port, store};
  std::string path;

  void SetUp() override {
    ASSERT_TRUE(form_load_paths(form, "/app", '/').is_ok());
    path = form.receive_path;
  }
  // What the reception told, in whatever case: the texts it adds to the
  // form's own hold to one style.
  void TearDown() override {
    std::vector<std::string> told = display.messages;
    told.push_back(display.end_hint);
    told.push_back(display.end_hint_details);
    for (const std::string& text : told) {
      if (text == kAbortMessage) continue;
      for (const std::string& fault : test::text_style_faults(text))
        ADD_FAILURE() << fault << "\n" << text;
    }
  }

  // A started reception with the record of its start cleared.
  void start() {
    // Index 0 is the start button; index 1 does nothing, as TheConversionButtonChangesNothing
    // checks.
    reception.cmd_mpf_Click(0);
    // A failed ASSERT leaves only this helper, not the test that called it; the test then runs on
    // and fails further down.
    ASSERT_TRUE(reception.receiving());
    // Only the call logs are cleared. Captions and display.messages keep their contents, so tests
    // that start more than once reset those themselves.
    display.calls.clear();
    port.calls.clear();
  }
  // The handheld changes `line` at the end of its transfer, and the line then
  // stays quiet.
  void end_transfer(int line = comEvCTS) {
    // Two steps: the line change makes the reception store what waits and ask for a quiet time,
    // and quiet() then delivers that quiet time, which closes the file and starts the scan.
    // quiet() returns false if none was asked for.
    port.line_change(line);
    EXPECT_TRUE(port.quiet()) << "no quiet time asked for";
  }
  // Subscripting adds an empty entry for a path that is not there, so a test that a file is gone
  // has to use fs.files.count(path) instead.
  std::string file() { return fs.files[path]; }
  // The caption stays until something replaces it, so a loop has to clear it before each round or
  // an earlier scan would count for this one.
  bool scanned() const { return display.process_caption == "MPF化完了"; }
  // The reception is over and left nothing open.
  void expect_ended() {
    // Holds for every way a reception can end, completed, stopped or failed. It does not look at
    // the locks; tests that care check fs.locks or fs.locked_files.
    EXPECT_FALSE(reception.receiving());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(fs.open_writers, 0);
    EXPECT_FALSE(display.stop_enabled);
    EXPECT_EQ(display.port_state_panel, "CLOSE");
  }
};

TEST_F(ReceptionTest, StartUpCheckShowsThePortAndLeavesItClosed) {
  port_check(form, display, port, store);
  EXPECT_EQ(display.calls, (Calls{"panel1:COM1：115200", "panel2:OPEN", "panel4:CTS ● DSR ●",
                                  "panel2:CLOSE", "panel4:"}));
  EXPECT_FALSE(port.PortOpen());
  EXPECT_FALSE(display.stop_enabled);
  EXPECT_EQ(display.status_caption, "");
}

TEST_F(ReceptionTest, StartUpCheckReportsAMissingPortOnce) {
  store.set("PORT", "4");
  port_check(form, display, port, store);
  EXPECT_EQ(display.messages, (Calls{"COM5は存在しません\nUSBシリアルアダプターを差し込むか、"
                                     "「設定」->「通信設定」で装置を選んでください。"}));
  EXPECT_FALSE(port.PortOpen());
}

TEST_F(ReceptionTest, StartOpensThePortAndEmptiesTheReceiveFile) {
  // Old content, so that the empty file expected below proves the start emptied it.
  fs.files[path] = "an earlier transfer";
  reception.cmd_mpf_Click(0);
  EXPECT_EQ(display.calls, (Calls{"panel1:COM1：115200", "panel2:OPEN", "panel4:CTS ● DSR ●",
                                  "activity:receiving", "status:受信待機中"}));
  EXPECT_TRUE(reception.receiving());
  EXPECT_TRUE(port.PortOpen());
  // A receive event comes only once 512 bytes wait. A shorter tail stays in port.waiting until a
  // line change, a quiet time, a stop or the loss of the device makes the reception fetch it.
  EXPECT_EQ(port.threshold, 512);
  EXPECT_EQ(file(), "");
  EXPECT_EQ(fs.open_writers, 1);
}

TEST_F(ReceptionTest, ATransferEndsAtALineChangeAndIsScanned) {
  for (int line : {comEvCTS, comEvDSR}) {
    SCOPED_TRACE(line);
    display.process_caption.clear();
    start();
    const std::string sent = binary_bytes(700, line);
    EXPECT_TRUE(port.receive(sent.substr(0, 512)));
    EXPECT_FALSE(port.receive(sent.substr(512)));  // 188 bytes: below the threshold
    end_transfer(line);

    EXPECT_EQ(file(), sent);
    EXPECT_EQ(reception.received_bytes(), 700);
    EXPECT_EQ(display.status_caption, " 700");
    expect_ended();
    EXPECT_TRUE(scanned());
    const Calls before_scan{"status: 512",   "repaint",           "panel4:CTS ● DSR ●",
                            "status: 700",   "activity:draining", "repaint",
                            "status: 700",   "panel2:CLOSE",      "panel4:",
                            "panel2:CLOSE",  "panel4:",           "activity:storing",
                            "activity:idle", "activity:scanning"};
    ASSERT_GE(display.calls.size(), before_scan.size());
    EXPECT_EQ(Calls(display.calls.begin(), display.calls.begin() + before_scan.size()),
              before_scan);
    EXPECT_EQ(display.calls.back(), "repaint");
    EXPECT_THAT(port.calls, ::testing::ElementsAre("Quiet=40,1500", "InBufferCount=0", "close"));
  }
}

TEST_F(ReceptionTest, ATransferShorterThanTheThresholdEndsAtTheLineChange) {
  for (int line : {comEvCTS, comEvDSR}) {
    SCOPED_TRACE(line);
    display.process_caption.clear();
    display.messages.clear();
    start();
    const std::string sent = binary_bytes(300, line);
    EXPECT_FALSE(port.receive(sent));  // no receive event: the bytes wait
    end_transfer(line);

    EXPECT_EQ(file(), sent);
    EXPECT_EQ(reception.received_bytes(), 300);
    EXPECT_EQ(display.status_caption, " 300");
    expect_ended();
    EXPECT_TRUE(scanned());
    EXPECT_THAT(display.messages, ElementsAre(StartsWith(kNoBoxHeader)));
  }
}

TEST_F(ReceptionTest, AShortTransferTheDiskCannotTakeEndsWithTheFailure) {
  start();
  fs.space_left = 100;
  port.receive(binary_bytes(300));
  port.line_change(comEvCTS);
  EXPECT_EQ(reception.received_bytes(), 0);  // nothing promised that the disk does not hold
  EXPECT_FALSE(port.quiet_asked);
  expect_ended();
  EXPECT_FALSE(scanned());
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_THAT(display.messages[0], HasSubstr("受信ファイルに書き込めませんでした"));
  EXPECT_THAT(display.messages[0], HasSubstr(path));
}

TEST_F(ReceptionTest, EveryStoredBlockIsFlushedBeforeItIsCounted) {
  start();
  for (int block = 0; block < 3; ++block) {
    port.receive(binary_bytes(512, block));
    EXPECT_EQ(fs.flushed[path], file());
    EXPECT_EQ(fs.flushed[path].size(), static_cast<std::size_t>(reception.received_bytes()));
  }
}

TEST_F(ReceptionTest, ALineChangeBeforeAnyDataIsIgnored) {
  start();
  // A line change means the end only once there is data. Before that it just redraws the lamps;
  // without this rule a line that moves before the transfer would end the reception with an empty
  // file.
  port.line_change(comEvCTS);
  port.line_change(comEvDSR);
  EXPECT_EQ(display.calls,
            (Calls{"panel4:CTS ● DSR ●", "repaint", "panel4:CTS ● DSR ●", "repaint"}));
  EXPECT_TRUE(reception.receiving());
  EXPECT_TRUE(port.PortOpen());
  EXPECT_FALSE(port.quiet_asked);
  EXPECT_FALSE(scanned());

  port.receive(binary_bytes(600));
  end_transfer(comEvCTS);
  EXPECT_EQ(file(), binary_bytes(600));
  EXPECT_TRUE(scanned());
}

TEST_F(ReceptionTest, StopBeforeAnyDataEndsAtOnce) {
  // Whatever the latest event was, nothing is kept waiting for a byte that
  // may never come.
  const struct {
    const char* name;
    ModemLines lines;
    const char* quiet_end;  // COM1_QUIET
    std::function<void(ReceptionTest&)> before_stop;
    std::string waiting;  // what the port holds at the stop
  } cases[] = {
      {"nothing at all", {LineLevel::kUp, LineLevel::kUp}, "", [](ReceptionTest&) {}, ""},
      {"the cable plugged in: a line change was the latest event",
       {LineLevel::kUp, LineLevel::kUp},
       "",
       [](ReceptionTest& t) { t.port.line_change(comEvCTS); },
       ""},
      {"a break was the latest event",
       {LineLevel::kUp, LineLevel::kUp},
       "",
       [](ReceptionTest& t) { t.port.raise(comEventBreak); },
       ""},
      {"a three-wire cable: the hint's quiet time passed",
       {},
       "",
       [](ReceptionTest& t) { ASSERT_TRUE(t.port.quiet()); },
       ""},
      {"the end by quiet is on: its quiet time passed",
       {},
       "3",
       [](ReceptionTest& t) { ASSERT_TRUE(t.port.quiet()); },
       ""},
      {"bytes below the threshold wait: no receive event yet",
       {LineLevel::kUp, LineLevel::kUp},
       "",
       [](ReceptionTest& t) { EXPECT_FALSE(t.port.receive(binary_bytes(300))); },
       binary_bytes(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display = test::FakeMainDisplay{};
    port.modem_lines = c.lines;
    store.set("COM1_QUIET", c.quiet_end);
    start();
    c.before_stop(*this);
    ASSERT_TRUE(reception.receiving());
    ASSERT_EQ(port.waiting, c.waiting);
    display.calls.clear();
    port.calls.clear();

    reception.cmd_stop_Click();
    const std::string count = " " + std::to_string(c.waiting.size());
    EXPECT_EQ(display.calls, (Calls{"activity:stop-requested", "status:" + count, "panel2:CLOSE",
                                    "panel4:", "activity:storing", "activity:idle", kAbortCall,
                                    "panel2:CLOSE", "panel4:"}));
    EXPECT_EQ(port.calls, (Calls{"InBufferCount=0", "close"}));
    EXPECT_EQ(fs.files.count(path), 1u);
    EXPECT_EQ(file(), c.waiting);
    EXPECT_EQ(reception.received_bytes(), static_cast<std::int64_t>(c.waiting.size()));
    expect_ended();
    EXPECT_EQ(display.activity, Activity::kIdle);
    EXPECT_FALSE(scanned());
    EXPECT_TRUE(fs.locked_files.empty()) << "the receive file is still locked";
    EXPECT_TRUE(fs.locks.empty()) << "the working folder is still locked";
    EXPECT_FALSE(port.quiet_asked);

    // A quiet time or a line change queued behind the stop finds no
    // reception: no hint, no end by quiet, no scan.
    display.calls.clear();
    port.raise(comEvQuiet);
    port.raise(comEvDSR);
    EXPECT_EQ(display.calls, (Calls{"panel4:"}));
    EXPECT_EQ(display.end_hint, "");
    EXPECT_FALSE(scanned());
    EXPECT_EQ(file(), c.waiting);

    // The next reception runs as any other.
    start();
    EXPECT_EQ(form.activity(), Activity::kReceiving);  // no stop carried over
    const std::string sent = binary_bytes(700);
    port.receive(sent);
    end_transfer(comEvCTS);
    EXPECT_EQ(file(), sent);
    expect_ended();
    EXPECT_TRUE(scanned());
    EXPECT_THAT(display.messages, ElementsAre(kAbortMessage, StartsWith(kNoBoxHeader)));
  }
}

TEST_F(ReceptionTest, StopAfterDataStoresWhatWaitsAndEndsAtOnce) {
  start();
  const std::string sent = binary_bytes(612);
  port.receive(sent.substr(0, 512));
  port.receive(sent.substr(512));  // waits: below the threshold
  display.calls.clear();

  reception.cmd_stop_Click();
  EXPECT_EQ(display.calls, (Calls{"activity:stop-requested", "status:", "status: 612",
                                  "panel2:CLOSE", "panel4:", "activity:storing", "activity:idle",
                                  kAbortCall, "panel2:CLOSE", "panel4:"}));
  EXPECT_EQ(file(), sent);
  expect_ended();
  EXPECT_FALSE(scanned());
}

TEST_F(ReceptionTest, AfterAStopALineChangeWithDataStillCompletes) {
  start();
  port.receive(binary_bytes(512));
  port.raise(1001);  // the most recent event is now a break
  reception.cmd_stop_Click();
  EXPECT_TRUE(reception.receiving());
  end_transfer(comEvCTS);
  EXPECT_EQ(file(), binary_bytes(512));
  expect_ended();
  EXPECT_TRUE(scanned());
  EXPECT_THAT(display.messages, ElementsAre(StartsWith(kNoBoxHeader)));
}

TEST_F(ReceptionTest, ASecondStartDiscardsTheFirstReception) {
  start();
  port.receive(binary_bytes(512, 1));
  reception.cmd_mpf_Click(0);
  EXPECT_EQ(file(), "");
  EXPECT_EQ(reception.received_bytes(), 0);
  EXPECT_EQ(fs.open_writers, 1);
  EXPECT_EQ(display.status_caption, "受信待機中");

  const std::string second = binary_bytes(600, 2);
  port.receive(second);
  end_transfer(comEvDSR);
  EXPECT_EQ(file(), second);
  EXPECT_EQ(display.status_caption, " 600");
}

TEST_F(ReceptionTest, TheConversionButtonChangesNothing) {
  reception.cmd_mpf_Click(1);
  EXPECT_TRUE(display.calls.empty());
  EXPECT_TRUE(port.calls.empty());
  start();
  port.receive(binary_bytes(512));
  // Compared with a copy, since the log already holds the calls of the received block.
  const Calls before = display.calls;
  reception.cmd_mpf_Click(1);
  EXPECT_EQ(display.calls, before);
  EXPECT_TRUE(reception.receiving());
  EXPECT_EQ(file(), binary_bytes(512));
}

TEST_F(ReceptionTest, AStartThatCannotOpenThePortChangesNothingElse) {
  fs.files[path] = "kept";
  display.status_caption = "earlier";
  // busy holds COM numbers counted from one, unlike the stored PORT, which counts from zero.
  port.busy = {1};
  reception.cmd_mpf_Click(0);
  EXPECT_EQ(display.messages, (Calls{"COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です"}));
  // The port is opened before the file is emptied, so a port that cannot be opened costs the user
  // nothing of the last transfer.
  EXPECT_EQ(file(), "kept");
  EXPECT_EQ(display.status_caption, "earlier");
  EXPECT_FALSE(display.stop_enabled);
  EXPECT_FALSE(reception.receiving());
}

TEST_F(ReceptionTest, ARestartThatCannotOpenThePortEndsTheEarlierReception) {
  start();
  port.receive(binary_bytes(512));
  // Set only now, so the first start succeeds and the restart fails. The restart ends the running
  // reception first and then cannot open the port, which leaves the 512 bytes in a closed file.
  port.busy = {1};
  reception.cmd_mpf_Click(0);
  EXPECT_EQ(file(), binary_bytes(512));  // closed, not emptied
  expect_ended();
}

TEST_F(ReceptionTest, AReceiveFileThatCannotBeCreatedClosesThePortAgain) {
  // The file is created after the port was opened, so this failure has to undo the open as well.
  fs.uncreatable = {path};
  reception.cmd_mpf_Click(0);
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_THAT(display.messages[0], HasSubstr(path));
  EXPECT_FALSE(reception.receiving());
  EXPECT_FALSE(port.PortOpen());
  EXPECT_FALSE(display.stop_enabled);
  EXPECT_EQ(display.port_state_panel, "CLOSE");
}

TEST_F(ReceptionTest, AReceiveFileThatIsNoFileOfOursOrIsInUseIsLeftAlone) {
  // In each row the path exists but must not be emptied. A pipe and a link share one message; a
  // file another program has locked gets its own, which tells the user why.
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> make;
    const char* told;
  } cases[] = {
      {"a pipe", [](ReceptionTest& t) { t.fs.streams.insert(t.path); },
       "受信ファイルを作成できません"},
      {"a link", [](ReceptionTest& t) { t.fs.symlinks.insert(t.path); },
       "受信ファイルを作成できません"},
      {"read by a scan", [](ReceptionTest& t) { t.fs.locked_files.insert(t.path); },
       "別のプログラムが変換に使っているため、受信できません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one file system, so the marks of the row before would otherwise decide this
    // one too.
    fs.streams.clear();
    fs.symlinks.clear();
    fs.locked_files.clear();
    display.messages.clear();
    fs.files[path] = "kept";
    c.make(*this);
    reception.cmd_mpf_Click(0);
    ASSERT_EQ(display.messages.size(), 1u);
    EXPECT_THAT(display.messages[0], HasSubstr(c.told));
    EXPECT_THAT(display.messages[0], HasSubstr(path));
    EXPECT_EQ(file(), "kept");
    EXPECT_FALSE(reception.receiving());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(fs.locks.empty()) << "the working folder is free again";
  }
}

// The receive file at its fixed name is the program's own for the test
// button's scan as for the reception: neither goes through a link planted
// there nor opens a pipe, and both say so with the same reason, naming the
// path. A file the user chooses to open (ﾌｧｲﾙ → 開く) may be a link.
TEST_F(ReceptionTest, TheReceptionAndTheTestButtonTakeOnlyAReceiveFileOfTheirOwn) {
  const std::string sample =
      "\"M\",\"ZWWWPAGE.BOX\"\r\n\"T\",\"NAME\",\"\x83\x75\x83\x62\x83\x4E\"\r\n\"D\",\"x\","
      "\"z01l\"\r\n";
  const auto mpf_files = [&] {
    return std::count_if(fs.files.begin(), fs.files.end(),
                         [](const auto& file) { return file.first.ends_with(".mpf"); });
  };
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> plant;
  } planted[] = {
      {"a link", [](ReceptionTest& t) { t.fs.symlinks.insert(t.path); }},
      {"a pipe", [](ReceptionTest& t) { t.fs.streams.insert(t.path); }},
  };
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> act;
    std::string told;
  } actions[] = {
      {"the reception", [](ReceptionTest& t) { t.reception.cmd_mpf_Click(0); },
       "受信ファイルを作成できません。\n"},
      {"the test button", [](ReceptionTest& t) { (void)Command1_Click(t.form); },
       "受信ファイルを開けません。\n"},
  };
  for (const auto& p : planted) {
    for (const auto& a : actions) {
      SCOPED_TRACE(std::string(a.name) + " on " + p.name);
      fs.symlinks.clear();
      fs.streams.clear();
      display = test::FakeMainDisplay{};
      fs.files[path] = sample;  // what the link leads to
      p.plant(*this);
      a.act(*this);
      EXPECT_EQ(display.messages,
                (std::vector<std::string>{a.told + path + "\nnot a regular file"}));
      EXPECT_EQ(file(), sample);
      EXPECT_EQ(mpf_files(), 0) << "converted through it";
      EXPECT_FALSE(scanned());
      EXPECT_FALSE(reception.receiving());
    }
  }
  fs.symlinks = {"/saved/link.txt"};
  fs.files["/saved/link.txt"] = sample;
  ScanOptions chosen;
  chosen.receive_path = "/saved/link.txt";
  EXPECT_EQ(extract_mpf(form, chosen).written_paths.size(), 1u);
}

TEST_F(ReceptionTest, TheReceiveFileIsLockedForTheWholeReception) {
  start();
  EXPECT_EQ(fs.locked_files, std::set<std::string>{path});
  port.receive(binary_bytes(600));
  end_transfer();
  EXPECT_TRUE(scanned());
  // A lock left behind would refuse the next start, as in the "read by a scan" row above.
  EXPECT_TRUE(fs.locked_files.empty());
}

TEST_F(ReceptionTest, AReceiveFileGoneDuringTheReceptionIsSaidToBeGone) {
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> end;
  } cases[] = {
      {"the transfer ends", [](ReceptionTest& t) { t.end_transfer(); }},
      {"the device goes", [](ReceptionTest& t) { t.port.lose_device("切断"); }},
      {"a stop", [](ReceptionTest& t) { t.reception.cmd_stop_Click(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display.messages.clear();
    display.process_caption.clear();
    start();
    port.receive(binary_bytes(600));
    (void)fs.remove(path);  // rm -rf of the working folder
    c.end(*this);
    expect_ended();
    EXPECT_FALSE(scanned());
    ASSERT_EQ(display.messages.size(), 1u);
    EXPECT_THAT(display.messages[0],
                HasSubstr("受信した600バイトを書き込んだ受信ファイルは、受信中に削除された"));
    EXPECT_THAT(display.messages[0], ::testing::Not(HasSubstr("次のファイルにあります")));
    EXPECT_EQ(fs.files.count(path), 0u);
  }
}

TEST_F(ReceptionTest, AFailingReceiveFileEndsTheReceptionWithWhatItHolds) {
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> fail;  // makes the disk fail from now on
    std::function<void(ReceptionTest&)> then;  // the event that meets the failure
  } cases[] = {
      {"disk full at a receive event", [](ReceptionTest& t) { t.fs.space_left = 100; },
       [](ReceptionTest& t) { t.port.receive(binary_bytes(512, 9)); }},
      {"flush fails at a receive event", [](ReceptionTest& t) { t.fs.fail_flush = true; },
       [](ReceptionTest& t) { t.port.receive(binary_bytes(512, 9)); }},
      {"disk full at the end of the transfer", [](ReceptionTest& t) { t.fs.space_left = 3; },
       [](ReceptionTest& t) {
         t.port.receive("tail");
         t.port.line_change(comEvCTS);
       }},
      {"disk full when a stop stores the last bytes",
       [](ReceptionTest& t) { t.fs.space_left = 10; },
       [](ReceptionTest& t) {
         t.port.receive(binary_bytes(100));
         t.reception.cmd_stop_Click();
       }},
      {"disk full when a stop after the device went stores its saved bytes",
       [](ReceptionTest& t) { t.fs.space_left = 10; },
       [](ReceptionTest& t) {
         ASSERT_TRUE(t.port.set_PortOpen(false).ok());
         t.port.waiting = binary_bytes(100);
         t.reception.cmd_stop_Click();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem{};
    fs.partial_appends = true;
    display.process_caption.clear();
    start();
    const std::string first = binary_bytes(512);
    port.receive(first);
    c.fail(*this);
    display.calls.clear();
    c.then(*this);

    // The count is what the file holds, the first bytes of an append that
    // failed part way included; nothing it holds is cut off again.
    EXPECT_EQ(file().substr(0, first.size()), first);
    EXPECT_EQ(reception.received_bytes(), static_cast<std::int64_t>(file().size()));
    EXPECT_EQ(display.status_caption, " " + std::to_string(file().size()));
    expect_ended();
    EXPECT_FALSE(scanned());
    const Calls messages = display.calls_starting_with("message:");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr(path));
    EXPECT_THAT(messages[0], HasSubstr("受信ファイルに書き込めませんでした"));

    // The line goes on; nothing more is stored or shown.
    const std::string held = file();
    port.receive(binary_bytes(600));
    port.line_change(comEvCTS);
    EXPECT_EQ(file(), held);
    EXPECT_EQ(display.calls_starting_with("message:").size(), 1u);
  }
}

TEST_F(ReceptionTest, AFileThatFailsToCloseAtTheEndIsReportedNotScanned) {
  start();
  port.receive(binary_bytes(600));
  // Set only after the data is stored, so the close at the end is the one step that fails. A file
  // that did not close properly may be incomplete, so it is not scanned.
  fs.fail_close = true;
  end_transfer(comEvCTS);
  expect_ended();
  EXPECT_FALSE(scanned());
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_THAT(display.messages[0], HasSubstr(path));
}

TEST_F(ReceptionTest, AVanishedDeviceEndsTheReceptionKeepingEveryByte) {
  start();
  const std::string sent = binary_bytes(562);
  port.receive(sent.substr(0, 512));
  // Added without receive(), so no event is raised and only the loss itself can fetch these 50
  // bytes: 512 + 50 = 562.
  port.waiting += sent.substr(512);  // buffered by the adapter before it went
  port.calls.clear();
  port.lose_device("USBシリアル変換器が取り外されました");

  EXPECT_EQ(file(), sent);
  EXPECT_EQ(display.status_caption, " 562");
  expect_ended();
  EXPECT_FALSE(scanned());
  // Not reopened: a close request on a closed port would run the open sequence.
  EXPECT_TRUE(port.calls.empty());
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_THAT(display.messages[0], HasSubstr("USBシリアル変換器が取り外されました"));
  EXPECT_THAT(display.messages[0], HasSubstr(path));
  EXPECT_THAT(display.messages[0], HasSubstr("562"));
}

TEST_F(ReceptionTest, EventsWithoutAReceptionAreDropped) {
  // A port left open, no receive file.
  ASSERT_TRUE(init_port(form, display, port, store, PortRequest::kOpen));
  display.calls.clear();
  port.receive(binary_bytes(600));
  EXPECT_EQ(port.waiting, "");  // drained
  port.line_change(comEvCTS);
  port.raise(1004);
  reception.cmd_stop_Click();
  port.lose_device("gone");
  // Only the lamps follow the line, as they do while the port is open.
  EXPECT_EQ(display.calls, (Calls{"panel4:CTS ● DSR ●"}));
  EXPECT_EQ(fs.files.count(path), 0u);
}

TEST_F(ReceptionTest, AStartIsRefusedWhileAScanRuns) {
  set_activity(form, Activity::kScanning);
  // Setting the activity logs a call of its own, which would hide whether the click below did
  // anything.
  display.calls.clear();
  fs.files[path] = "being scanned";
  reception.cmd_mpf_Click(0);
  // The refusal is silent: no message, no port call, and the file being scanned stays as it is.
  EXPECT_TRUE(display.calls.empty());
  EXPECT_TRUE(port.calls.empty());
  EXPECT_FALSE(reception.receiving());
  EXPECT_EQ(file(), "being scanned");
}

TEST_F(ReceptionTest, ClicksAndEventsDuringTheEndOfTransferScanFindNothingToDo) {
  start();
  const std::string sent = binary_bytes(700);
  port.receive(sent);
  display.on_yield = [this] {
    reception.cmd_stop_Click();
    reception.cmd_mpf_Click(0);
    port.raise(comEvReceive);
    port.raise(comEvCTS);
    port.raise(comEvQuiet);
  };
  end_transfer(comEvCTS);
  display.on_yield = nullptr;

  EXPECT_GT(display.yields, 0);  // the scan did yield, so the clicks above ran
  EXPECT_EQ(file(), sent);
  expect_ended();
  EXPECT_TRUE(scanned());
  EXPECT_EQ(form.activity(), Activity::kIdle);  // the stop during the scan found nothing
  EXPECT_THAT(display.messages, ElementsAre(StartsWith(kNoBoxHeader)));
}

TEST_F(ReceptionTest, TheReceiveFilesSyncRunsOffTheWindowsThreadAndTheScanWaitsForIt) {
  // A large receive file takes seconds to reach the disk. The window answers
  // meanwhile, nothing can start, and the scan reads the file only once it
  // is there; a failed sync is told and nothing is scanned. The same for the
  // end of a reception that was stopped.
  for (bool sync_fails : {false, true}) {
    for (bool stopped : {false, true}) {
      SCOPED_TRACE(std::string(sync_fails ? "failing sync" : "sync") +
                   (stopped ? ", stopped" : ", completed"));
      display.process_caption.clear();
      display.messages.clear();
      start();
      const std::string sent = binary_bytes(700);
      port.receive(sent.substr(0, 512));
      port.receive(sent.substr(512));
      fs.hold_syncs = true;
      fs.held_syncs.clear();
      fs.fail_sync = sync_fails;
      int yields_while_syncing = 0;
      display.on_yield = [&] {
        ASSERT_EQ(fs.held_syncs.size(), 1u);
        if (fs.held_syncs[0]->outcome) return;  // the scan's own yields
        EXPECT_FALSE(scanned()) << "the scan began before the receive file was on the disk";
        EXPECT_FALSE(reception.accepts_start());
        reception.cmd_stop_Click();  // finds nothing to do
        if (++yields_while_syncing == 3) fs.end_sync(0);
      };
      if (stopped) {
        reception.cmd_stop_Click();
      } else {
        end_transfer(comEvCTS);
      }
      display.on_yield = nullptr;
      fs.hold_syncs = false;
      fs.fail_sync = false;

      EXPECT_EQ(yields_while_syncing, 3);
      EXPECT_EQ(file(), sent);
      expect_ended();
      EXPECT_EQ(scanned(), !sync_fails && !stopped);
      const std::string told = ::testing::PrintToString(display.messages);
      EXPECT_EQ(told.find("sync failed") != std::string::npos, sync_fails) << told;
      EXPECT_EQ(told.find("受信を中断しました") != std::string::npos, stopped) << told;
    }
  }
}

TEST_F(ReceptionTest, AStopWithNoWayToHearTheNextByteEndsAtOnceKeepingWhatWaits) {
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> cut;
    std::string still_waiting;  // what the port hands over at the stop
  } cases[] = {
      {"the settings dialog's port check closed the port",
       [](ReceptionTest& t) {
         ASSERT_TRUE(init_port(t.form, t.display, t.port, t.store, PortRequest::kOpen));
         ASSERT_TRUE(init_port(t.form, t.display, t.port, t.store, PortRequest::kClose));
       },
       ""},
      {"the port refuses the threshold of 1",
       [](ReceptionTest& t) {
         t.port.fail_rthreshold = true;
         t.port.receive(binary_bytes(40, 3));
       },
       binary_bytes(40, 3)},
      {"the adapter lost the device and saved its bytes; its event is still queued",
       [](ReceptionTest& t) {
         ASSERT_TRUE(t.port.set_PortOpen(false).ok());
         t.port.waiting = binary_bytes(90, 5);
       },
       binary_bytes(90, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.fail_rthreshold = false;
    display.messages.clear();
    start();
    const std::string first = binary_bytes(512);
    port.receive(first);
    c.cut(*this);
    reception.cmd_stop_Click();
    EXPECT_EQ(display.messages, (Calls{kAbortMessage}));
    expect_ended();
    EXPECT_EQ(file(), first + c.still_waiting);
    const auto total = static_cast<std::int64_t>(first.size() + c.still_waiting.size());
    EXPECT_EQ(reception.received_bytes(), total);
    EXPECT_EQ(display.status_caption, " " + std::to_string(total));

    // The queued loss then finds no reception: nothing more is shown.
    port.raise(comEvDeviceLost);
    EXPECT_EQ(display.messages, (Calls{kAbortMessage}));
    EXPECT_EQ(file(), first + c.still_waiting);
  }
}

TEST_F(ReceptionTest, LineEventsAreNotedQuietly) {
  // The texts themselves are line_event_text's; these show that any code,
  // known or not, is noted and the transfer goes on.
  const struct {
    // 1005 and -3 have no text of their own and share the one for undefined events.
    int code;
    const char* text;
  } cases[] = {
      {1001, "ﾌﾞﾚｰｸ信号を検出しました。"},
      {1009, "ﾊﾟﾘﾃｨ ｴﾗｰが発生しました。"},
      {1005, "未定義のｴﾗｰまたはｲﾍﾞﾝﾄが発生しました。"},
      {-3, "未定義のｴﾗｰまたはｲﾍﾞﾝﾄが発生しました。"},
  };
  start();
  port.receive(binary_bytes(512));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    display.calls.clear();
    port.raise(c.code);
    EXPECT_EQ(display.calls, (Calls{std::string("line:") + c.text, "repaint"}));
  }
  // A parity error (1009) damages data, yet nothing pops up during the transfer; it is reported
  // once at the end, as LineErrorsThatDamageBytesAreCountedAndReportedOnceAtTheEnd checks.
  EXPECT_TRUE(display.messages.empty());
  EXPECT_TRUE(reception.receiving());
  EXPECT_EQ(file(), binary_bytes(512));
}

// --- the end of a transfer ---

TEST_F(ReceptionTest, BytesArrivingAfterTheLineChangeAreKeptUntilTheLineIsQuiet) {
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> after_line_change;  // during the drain
    std::function<void(ReceptionTest&)> end;                // ends the drain
  } cases[] = {
      {"the tail waits in the port until the quiet time",
       [](ReceptionTest& t) { t.port.receive("tail"); },
       [](ReceptionTest& t) { EXPECT_TRUE(t.port.quiet()); }},
      {"a sender that never stops: blocks go on arriving until the limit",
       [](ReceptionTest& t) {
         for (int block = 0; block < 4; ++block)
           EXPECT_TRUE(t.port.receive(binary_bytes(512, block)));
         t.port.receive("tail");
       },
       [](ReceptionTest& t) { EXPECT_TRUE(t.port.quiet()); }},
      {"the stop button cuts the wait short", [](ReceptionTest& t) { t.port.receive("tail"); },
       [](ReceptionTest& t) { t.reception.cmd_stop_Click(); }},
      {"the adapter is pulled out after the transfer",
       [](ReceptionTest& t) { t.port.receive("tail"); },
       [](ReceptionTest& t) { t.port.lose_device("gone"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem{};
    display = test::FakeMainDisplay{};
    start();
    port.receive(binary_bytes(512));
    port.receive("last of the transfer");
    port.line_change(comEvCTS);
    EXPECT_EQ(port.calls, (Calls{"Quiet=40,1500"}));
    EXPECT_EQ(display.activity, Activity::kDraining);
    EXPECT_FALSE(display.stop_enabled);
    EXPECT_TRUE(port.PortOpen());

    // Neither another line change, nor a start, nor a second stop request
    // meanwhile loses the transfer.
    port.line_change(comEvDSR);
    reception.cmd_mpf_Click(0);
    c.after_line_change(*this);
    EXPECT_FALSE(scanned());
    const std::string sent = file() + port.waiting;
    c.end(*this);

    EXPECT_EQ(file(), sent);
    EXPECT_EQ(reception.received_bytes(), static_cast<std::int64_t>(sent.size()));
    EXPECT_EQ(display.status_caption, " " + std::to_string(sent.size()));
    expect_ended();
    EXPECT_TRUE(scanned());
    EXPECT_THAT(display.messages, ElementsAre(StartsWith(kNoBoxHeader)));
    EXPECT_EQ(display.activity, Activity::kIdle);
  }
}

TEST_F(ReceptionTest, WithNoWayToHearTheQuietTheTransferEndsAtTheLineChange) {
  start();
  port.receive("short transfer");
  ASSERT_TRUE(port.set_PortOpen(false).ok());  // the port check of the settings dialog
  // Assigned and not appended, so the port holds exactly one copy whatever the close did to its
  // buffer.
  port.waiting = "short transfer";
  // No quiet event can come from a closed port, so waiting for one would leave the reception open
  // forever; the line change has to finish the transfer itself.
  port.raise(comEvCTS);
  EXPECT_EQ(file(), "short transfer");
  expect_ended();
  EXPECT_TRUE(scanned());
}

// --- the line lamps, and a connection that cannot show the end ---

constexpr ModemLines kNoLines{};  // a pseudo-terminal, or a device that reports neither
// The lamps draw an up line as ●, a down line as ○ and one that cannot be read as －. Both down is
// as useless for seeing the end as both unknown, so both get the hint.
constexpr ModemLines kBothDown{LineLevel::kDown, LineLevel::kDown};
// The first number is in milliseconds, five seconds here. The second is the largest 32-bit signed
// value, so in practice only silence ends this wait, unlike the drain's 1500.
constexpr const char* kEndHintQuiet = "Quiet=5000,2147483647";

TEST_F(ReceptionTest, TheLampsFollowTheLinesWhileThePortIsOpen) {
  port.modem_lines = {LineLevel::kUnknown, LineLevel::kUp};  // cdc_acm: no CTS
  start();
  EXPECT_EQ(display.line_panel, "CTS － DSR ●");
  port.modem_lines.dsr = LineLevel::kDown;
  port.line_change(comEvDSR);  // before any data: no end, but the lamp moves
  EXPECT_EQ(display.line_panel, "CTS － DSR ○");
  port.modem_lines.dsr = LineLevel::kUp;
  port.line_change(comEvDSR);
  EXPECT_EQ(display.line_panel, "CTS － DSR ●");

  port.receive(binary_bytes(600));
  port.modem_lines.dsr = LineLevel::kDown;
  end_transfer(comEvDSR);
  EXPECT_TRUE(scanned());
  EXPECT_EQ(display.line_panel, "");  // the port is closed
  const Calls lamps = display.calls_starting_with("panel4:");
  // The lamps drawn at the open are not in the list because start() cleared the log. The two empty
  // entries are the close, which is shown twice.
  EXPECT_EQ(lamps, (Calls{"panel4:CTS － DSR ○", "panel4:CTS － DSR ●", "panel4:CTS － DSR ○",
                          "panel4:", "panel4:"}));
}

TEST_F(ReceptionTest, TheLampsShowWhatTheDeviceCannotReportAtTheOpen) {
  port.modem_lines = kNoLines;
  reception.cmd_mpf_Click(0);
  EXPECT_EQ(display.line_panel, "CTS － DSR －");
  reception.cmd_stop_Click();
  EXPECT_EQ(display.line_panel, "");
}

// A transfer of `sent` bytes over a connection whose lines stand at `lines`.
struct TransferCase {
  const char* name;
  ModemLines lines;
  std::size_t sent;
};

TEST_F(ReceptionTest, AConnectionThatCannotShowTheEndIsToldOnceAfterTheQuietTime) {
  const TransferCase cases[] = {
      {"a pseudo-terminal, or a device that reports no lines", kNoLines, 700},
      {"a three-wire cable on an adapter with both lines", kBothDown, 700},
      {"a transfer shorter than the threshold: no receive event at all", kNoLines, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.modem_lines = c.lines;
    start();
    // Asked at the open: a transfer below the threshold raises nothing else.
    EXPECT_TRUE(port.quiet_asked);
    const std::string sent = binary_bytes(c.sent);
    port.receive(sent);
    EXPECT_EQ(display.end_hint, "");
    ASSERT_TRUE(port.quiet());

    EXPECT_EQ(display.end_hint, "終了を検出できません");
    EXPECT_THAT(display.end_hint_details, HasSubstr("「受信を終了して変換」を押す"));
    EXPECT_THAT(display.end_hint_details, HasSubstr("「無通信で終了」"));
    EXPECT_EQ(display.calls_starting_with("hint:").size(), 1u);
    // What waited is stored and counted; the reception goes on.
    EXPECT_EQ(file(), sent);
    EXPECT_EQ(display.status_caption, " " + std::to_string(c.sent));
    EXPECT_TRUE(reception.receiving());
    EXPECT_FALSE(port.quiet_asked) << "asked for another hint";
    EXPECT_TRUE(display.messages.empty());

    // The stop still ends the reception at once, as after a receive event
    // (the transfer is over: no next byte would come), with its message; the
    // test button then converts.
    reception.cmd_stop_Click();
    EXPECT_EQ(display.messages, (Calls{kAbortMessage}));
    expect_ended();
    EXPECT_EQ(file(), sent);
    EXPECT_EQ(display.end_hint, "終了を検出できません");
    (void)Command1_Click(form);  // the scan takes the place back
    EXPECT_EQ(display.end_hint, "");
    display.messages.clear();
  }
}

TEST_F(ReceptionTest, NoHintWhereTheLineCanShowTheEnd) {
  // A line that is up at the open, or that has changed before the data, can show the end by
  // itself, so a hint would mislead.
  const struct {
    const char* name;
    ModemLines lines;
    std::function<void(ReceptionTest&)> before_data;
  } cases[] = {
      {"DSR up from the open", {LineLevel::kDown, LineLevel::kUp}, [](ReceptionTest&) {}},
      {"CTS up from the open", {LineLevel::kUp, LineLevel::kUnknown}, [](ReceptionTest&) {}},
      {"a line that changed before the data, though it cannot be read", kNoLines,
       [](ReceptionTest& t) { t.port.line_change(comEvCTS); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.modem_lines = c.lines;
    start();
    c.before_data(*this);
    port.receive(binary_bytes(700));
    // The result is ignored because it differs by row: with a line up no quiet time was asked for,
    // while the last row's start did ask, and there the earlier line change has to keep the hint
    // away.
    port.quiet();  // were it asked for
    EXPECT_TRUE(display.calls_starting_with("hint:").empty());
    EXPECT_EQ(display.end_hint, "");
    EXPECT_TRUE(reception.receiving());
  }
  // With a line up from the open, the reception asks for nothing beyond what
  // it always did.
  port.modem_lines = {LineLevel::kDown, LineLevel::kUp};
  start();
  port.receive(binary_bytes(700));
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(port.calls.empty()) << port.calls.front();
}

TEST_F(ReceptionTest, TheHintWaitsForDataAndGoesWhenTheNextReceptionStarts) {
  port.modem_lines = kNoLines;
  start();
  // Quiet before any data: nothing to tell yet, listen on.
  ASSERT_TRUE(port.quiet());
  EXPECT_EQ(display.end_hint, "");
  EXPECT_EQ(port.calls, (Calls{kEndHintQuiet}));
  EXPECT_TRUE(port.quiet_asked);
  // A stop before any data ends the reception at once, with the hint never
  // due and no longer asked for.
  reception.cmd_stop_Click();
  expect_ended();
  EXPECT_FALSE(port.quiet_asked);
  EXPECT_EQ(display.end_hint, "");
  reception.cmd_mpf_Click(0);
  ASSERT_EQ(display.activity, Activity::kReceiving);
  EXPECT_TRUE(port.quiet_asked);
  port.receive(binary_bytes(600));
  ASSERT_TRUE(port.quiet());
  ASSERT_NE(display.end_hint, "");

  reception.cmd_mpf_Click(0);
  EXPECT_EQ(display.end_hint, "");
  EXPECT_EQ(file(), "");
  EXPECT_TRUE(port.quiet_asked) << "the new reception may need the hint again";
}

TEST_F(ReceptionTest, TheEndTheHintOffersConvertsLikeALineChange) {
  const struct {
    const char* name;
    std::size_t sent;
    // Between the hint and the click.
    std::function<void(ReceptionTest&)> after_hint;
    std::string more;  // bytes that came after the hint
  } cases[] = {
      {"the click right after the hint", 700, [](ReceptionTest&) {}, ""},
      {"bytes after the hint, below the threshold", 300,
       [](ReceptionTest& t) { EXPECT_FALSE(t.port.receive("tail")); }, "tail"},
      {"a stop still waiting for its byte: a break was the last event", 700,
       [](ReceptionTest& t) {
         t.port.raise(comEventBreak);
         t.reception.cmd_stop_Click();
         EXPECT_EQ(t.display.activity, Activity::kStopRequested);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.modem_lines = kNoLines;
    display = test::FakeMainDisplay{};
    start();
    const std::string sent = binary_bytes(c.sent);
    port.receive(sent);
    ASSERT_TRUE(port.quiet());
    ASSERT_NE(display.end_hint, "");
    c.after_hint(*this);

    reception.cmd_end_Click();
    // The drain of a line change, then its end.
    EXPECT_EQ(display.activity, Activity::kDraining);
    EXPECT_EQ(port.calls.back(), "Quiet=40,1500");
    port.receive("late");
    ASSERT_TRUE(port.quiet());
    EXPECT_EQ(file(), sent + c.more + "late");
    EXPECT_EQ(display.status_caption, " " + std::to_string(file().size()));
    expect_ended();
    EXPECT_TRUE(scanned());
    EXPECT_EQ(display.end_hint, "");
    // Only the scan's own word on these bytes, which hold no box header.
    EXPECT_THAT(display.messages, ElementsAre(StartsWith(kNoBoxHeader)));
  }
}

TEST_F(ReceptionTest, TheEndTheHintOffersDoesNothingWithoutDataOrReception) {
  port.modem_lines = kNoLines;
  start();
  reception.cmd_end_Click();  // nothing has come: the handheld may not have started
  EXPECT_TRUE(reception.receiving());
  EXPECT_EQ(display.activity, Activity::kReceiving);
  EXPECT_TRUE(display.messages.empty());

  port.receive(binary_bytes(700));
  reception.cmd_stop_Click();
  expect_ended();
  display.calls.clear();
  reception.cmd_end_Click();  // pressed again, late: the stop has ended it
  EXPECT_TRUE(display.calls.empty()) << display.calls.front();
  EXPECT_FALSE(scanned());
}

// --- the end by quiet ---

TEST_F(ReceptionTest, TheEndByQuietCompletesLikeALineChange) {
  const TransferCase cases[] = {
      {"a three-wire cable", kNoLines, 700},
      {"a cable with DSR up", {LineLevel::kDown, LineLevel::kUp}, 700},
      {"shorter than the threshold", kNoLines, 100},
  };
  store.set("COM1_QUIET", "3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.modem_lines = c.lines;
    display = test::FakeMainDisplay{};
    start();
    EXPECT_TRUE(port.quiet_asked);
    ASSERT_TRUE(port.quiet());  // quiet before data: nothing ends
    EXPECT_TRUE(reception.receiving());
    const std::string sent = binary_bytes(c.sent);
    port.receive(sent);
    EXPECT_EQ(port.calls, (Calls{"Quiet=3000,2147483647"}));  // asked again after the first

    ASSERT_TRUE(port.quiet());  // three seconds without a byte
    // The drain of a line change, then its end.
    EXPECT_EQ(port.calls.back(), "Quiet=40,1500");
    EXPECT_EQ(display.activity, Activity::kDraining);
    port.receive("late");
    ASSERT_TRUE(port.quiet());
    EXPECT_EQ(file(), sent + "late");
    expect_ended();
    EXPECT_TRUE(scanned());
    EXPECT_EQ(display.end_hint, "");
    EXPECT_TRUE(display.calls_starting_with("hint:").empty());
  }
}

TEST_F(ReceptionTest, TheEndByQuietIsOnlyForItsComNumberAndOffUnlessAWholeNumberOfSeconds) {
  port.modem_lines = {LineLevel::kDown, LineLevel::kUp};  // no hint to ask for
  // Only COM2's setting is filled while COM1 is used, so COM1 must not pick it up.
  for (const char* com2 : {"5", ""}) {
    SCOPED_TRACE(com2);
    store.set("COM2_QUIET", com2);
    start();  // COM1
    port.receive(binary_bytes(700));
    EXPECT_FALSE(port.quiet_asked);
  }
  // Zero, empty, negative, fractional and non-numeric values all mean off, and 3601 is already
  // above the upper bound.
  for (const char* stored : {"0", "", "-3", "1.5", "x", "3601"}) {
    SCOPED_TRACE(stored);
    store.set("COM1_QUIET", stored);
    start();
    EXPECT_FALSE(port.quiet_asked);
  }
  // "1" selects COM2. COM1's value is still the rejected 3601 and DSR is up, so the request below
  // can come only from COM2's setting.
  store.set("PORT", "1");
  store.set("COM2_QUIET", "5");
  start();  // COM2
  EXPECT_TRUE(port.quiet_asked);
}

// A hand-edited value that is no number of seconds leaves the end by quiet
// off and says so, once, not at every start; a new one is told again.
TEST_F(ReceptionTest, AnEndByQuietThatIsNoNumberOfSecondsIsToldOnceAndStaysOff) {
  port.modem_lines = {LineLevel::kDown, LineLevel::kUp};  // no hint to ask for
  const struct {
    const char* stored;
    bool told;
    bool on;
  } steps[] = {
      {"1e9", true, false}, {"1e9", false, false}, {"1,5", true, false},
      {"5", false, true},   {"1e9", true, false},  {"0", false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.stored);
    store.set("COM1_QUIET", step.stored);
    display.messages.clear();
    start();
    EXPECT_EQ(port.quiet_asked, step.on);
    if (step.told) {
      ASSERT_EQ(display.messages.size(), 1u);
      EXPECT_THAT(display.messages[0],
                  HasSubstr(std::string("COM1_QUIETの「") + step.stored + "」"));
    } else {
      EXPECT_EQ(display.messages, Calls{});
    }
    EXPECT_TRUE(reception.receiving()) << "the reception goes on without it";
  }
}

TEST_F(ReceptionTest, LineErrorsThatDamageBytesAreCountedAndReportedOnceAtTheEnd) {
  const std::string report_head = "受信中に次の回線エラーが発生しました。\n";
  const std::string damaged =
      "受信ファイルと、それから作られる.mpfファイルは壊れているおそれがあります。\n";
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> events;  // code, how many errors it stands for
    std::function<void(ReceptionTest&)> end;
    std::string report;  // empty: no report
    bool scanned;
  } cases[] = {
      {"completed",
       {{1006, 1}, {1009, 5}, {1006, 3}, {1001, 2}},
       [](ReceptionTest& t) { t.end_transfer(); },
       "ｵｰﾊﾞｰﾗﾝ ｴﾗｰが発生しました。(4回)\nﾊﾟﾘﾃｨ ｴﾗｰが発生しました。(5回)\n",
       true},
      {"aborted",
       {{1008, 1}, {1004, 1}},
       [](ReceptionTest& t) {
         t.reception.cmd_stop_Click();
         t.port.receive("x");
       },
       "ﾌﾚｰﾐﾝｸﾞ ｴﾗｰが発生しました。(1回)\n受信ﾊﾞｯﾌｧがｵｰﾊﾞｰﾌﾛｰしました。(1回)\n",
       false},
      {"only events that lose nothing",
       {{1001, 1}, {1002, 1}, {1003, 1}, {1007, 1}, {1010, 1}, {1011, 1}},
       [](ReceptionTest& t) { t.end_transfer(); },
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display = test::FakeMainDisplay{};
    start();
    port.receive(binary_bytes(512));
    for (auto [code, count] : c.events) port.raise(code, count);
    c.end(*this);
    expect_ended();
    EXPECT_EQ(scanned(), c.scanned);

    const Calls messages = display.calls_starting_with("message:");
    const auto scan_told = StartsWith(std::string("message:") + kNoBoxHeader);
    if (c.report.empty()) {
      EXPECT_THAT(messages, ElementsAre(scan_told));
      continue;
    }
    const std::string report = report_head + c.report + damaged + path;
    if (c.scanned) {
      // After the scan, in a box of its own.
      EXPECT_THAT(messages, ElementsAre(scan_told, "message:" + report));
      const auto done = std::find(display.calls.begin(), display.calls.end(), "process:MPF化完了");
      EXPECT_NE(std::find(done, display.calls.end(), "message:" + report), display.calls.end());
    } else {
      EXPECT_EQ(messages, Calls{kAbortCall + "\n\n" + report});
    }
  }

  // A new reception starts with none.
  display.messages.clear();
  start();
  port.receive(binary_bytes(512));
  end_transfer();
  EXPECT_THAT(display.messages, ElementsAre(StartsWith(kNoBoxHeader)));
}

// Another program that had the port open during the reception may have
// taken bytes that never reached the file: the end says so after its own
// message, in a box of its own, and leaves the bytes and the files as they
// are.
TEST_F(ReceptionTest, AnotherProgramWithThePortOpenIsToldAtTheEnd) {
  using Seen = PortOpener::Seen;
  const struct {
    const char* name;
    std::vector<PortOpener> openers;
    std::string lines;
  } openers[] = {
      {"named", {{Seen::kNamed, 812, "ModemManager", {}}}, "ModemManager (PID 812)"},
      {"its name unreadable", {{Seen::kNamed, 813, "", {}}}, "PID 813のプログラム"},
      {"another user's",
       {{Seen::kOtherUser, 0, "", {}}},
       "他のユーザーのプロセス(どれかは、このユーザーには見えません)"},
      {"closed again before it was looked for",
       {{Seen::kGone, 0, "", {}}},
       "名前の分からないプログラム(見たときには、もう閉じていました)"},
      {"still looked for among many processes",
       {{Seen::kLooking, 0, "", {}}},
       "名前の分からないプログラム(プロセスが多く、まだ探し終わっていません)"},
      {"two of them",
       {{Seen::kNamed, 812, "ModemManager", {}}, {Seen::kOtherUser, 0, "", {}}},
       "ModemManager (PID 812)\n他のユーザーのプロセス(どれかは、このユーザーには見えません)"},
  };
  const struct {
    const char* name;
    std::function<void(ReceptionTest&)> end;
    std::string first_message;  // "": the scan ran (and said the bytes hold no box header)
  } ends[] = {
      {"completed", [](ReceptionTest& t) { t.end_transfer(); }, ""},
      {"aborted",
       [](ReceptionTest& t) {
         t.reception.cmd_stop_Click();
         t.port.receive("x");
       },
       kAbortMessage},
      {"the device lost", [](ReceptionTest& t) { t.port.lose_device("gone"); },
       "ｼﾘｱﾙﾎﾟｰﾄとの接続が切れたため、受信を中断しました。\ngone"},
  };
  for (const auto& o : openers) {
    for (const auto& e : ends) {
      SCOPED_TRACE(std::string(o.name) + ", " + e.name);
      display = test::FakeMainDisplay{};
      start();
      const std::string sent = binary_bytes(600);
      port.receive(sent.substr(0, 512));
      port.other_openers = o.openers;
      port.waiting += sent.substr(512);
      e.end(*this);
      expect_ended();

      const std::string warning =
          "受信中に、他のプログラムもCOM1を開きました。\n" + o.lines +
          "\nそのプログラムが受信データの一部を読み取ったおそれがあり、受信ファイルと、それから作"
          "られる.mpfファイルには欠けているところがあるかもしれません。\n" +
          path + "\nそのプログラムがポートを閉じてから、もう一度受信してください。";
      ASSERT_FALSE(display.messages.empty());
      EXPECT_EQ(display.messages.back(), warning);
      if (e.first_message.empty()) {
        ASSERT_EQ(display.messages.size(), 2u);
        EXPECT_THAT(display.messages[0], StartsWith(kNoBoxHeader));
        EXPECT_TRUE(scanned());
        // After the scan, which is not held up by it.
        const auto done =
            std::find(display.calls.begin(), display.calls.end(), "process:MPF化完了");
        EXPECT_NE(std::find(done, display.calls.end(), "message:" + warning), display.calls.end());
      } else {
        ASSERT_EQ(display.messages.size(), 2u);
        EXPECT_EQ(display.messages[0].substr(0, e.first_message.size()), e.first_message);
      }
      const std::string stored = file();
      EXPECT_EQ(stored.substr(0, sent.size()), sent) << "what arrived stays in the file";
    }
  }

  // A port whose opens could not be watched says that it could not tell.
  display = test::FakeMainDisplay{};
  start();
  port.receive(binary_bytes(512));
  port.other_openers = {{Seen::kUnwatched, 0, "", "inotify（空き容量がありません）"}};
  end_transfer();
  EXPECT_THAT(
      display.messages,
      ElementsAre(StartsWith(kNoBoxHeader),
                  "受信中に他のプログラムがCOM1を開いたかどうかは、確かめられませんでした："
                  "inotify（空き容量がありません）\n受信したデータが欠けていないか、確かめてくだ"
                  "さい。\n" +
                      path));

  // Nobody else: nothing more than the end's own (the scan's word on these bytes).
  display = test::FakeMainDisplay{};
  start();
  port.receive(binary_bytes(512));
  end_transfer();
  EXPECT_THAT(display.messages, ElementsAre(StartsWith(kNoBoxHeader)));
}

// --- the working folder ---

TEST_F(ReceptionTest, AWorkingFolderDeletedSinceStartUpIsMadeAgain) {
  fs.directories.clear();
  start();
  EXPECT_EQ(fs.directories.count(form.tmp_dir), 1u);

  // When it cannot be made, nothing else happens.
  reception.cmd_stop_Click();
  fs.fail_create_directories = true;
  fs.files[path] = "kept";
  display.calls.clear();
  port.calls.clear();
  reception.cmd_mpf_Click(0);
  ASSERT_EQ(display.messages.size(), 2u);
  EXPECT_EQ(display.messages[1], "作業フォルダを作成できません。\n" + form.tmp_dir + "\ndenied");
  EXPECT_TRUE(port.calls.empty());
  EXPECT_EQ(file(), "kept");
  EXPECT_FALSE(reception.receiving());
}

// A second copy of the program on the same working folder, with a port of
// its own.
struct TwoCopiesTest : ReceptionTest {
  test::FakeMainDisplay other_display;
  test::FakeSerialPort other_port;
  test::MemorySettingsStore other_store;
  FrmMain other{other_display, fs, clock};
  Reception other_reception{other, other_display, other_port, other_store};

  void SetUp() override {
    ReceptionTest::SetUp();
    // The text a copy writes into the lock. The other copy quotes it in its refusal without the
    // final newline.
    form.holder = "PID 100 brenvik-tolvane\n";
    ASSERT_TRUE(form_load_paths(other, "/app", '/').is_ok());
    other.holder = "PID 200 brenvik-tolvane\n";
    other_store.set("PORT", "1");  // COM2
  }
  // What the second copy is told when the first holds the folder.
  static std::string refused(const std::string& what) {
    // `what` is the part that differs: 受信できません for a refused start, 変換できません for a refused scan.
    return "作業フォルダは別のプログラム (PID 100 brenvik-tolvane) "
           "が受信または変換に使っているため、" +
           what + "。\n/app/tmp\nそちらが終わってから、もう一度操作してください。";
  }
};

TEST_F(TwoCopiesTest, ASecondCopyNeitherEmptiesNorScansTheFileTheFirstReceivesInto) {
  start();
  const std::string sent = binary_bytes(700);
  port.receive(sent.substr(0, 512));

  other_reception.cmd_mpf_Click(0);
  (void)Command1_Click(other);
  EXPECT_EQ(other_display.messages, (Calls{refused("受信できません"), refused("変換できません")}));
  EXPECT_TRUE(other_port.calls.empty()) << "the second copy opened its port";
  EXPECT_EQ(other_display.calls_starting_with("process:"), Calls{});
  // A refused copy has to fall back to idle, or it could not start once the folder is free, as it
  // does below.
  EXPECT_EQ(other.activity(), Activity::kIdle);
  EXPECT_EQ(file(), sent.substr(0, 512));

  // The first copy's transfer goes on to its end, whole, and then the folder
  // is free.
  port.waiting = sent.substr(512);
  end_transfer();
  EXPECT_EQ(file(), sent);
  EXPECT_TRUE(scanned());
  EXPECT_TRUE(fs.locks.empty());
  other_reception.cmd_mpf_Click(0);
  EXPECT_TRUE(other_reception.receiving());
  // The lock now names the second copy, so the first gave it up and the second took it.
  EXPECT_EQ(fs.locks[form.folder_lock_path], "PID 200 brenvik-tolvane\n");
}

TEST_F(TwoCopiesTest, ASecondCopyDoesNotEmptyTheFileTheFirstScans) {
  const std::string content = "\"x\"\r\n\"y\"\r\n";  // lines the scan passes over
  fs.files[path] = content;
  std::vector<Activity> seen;
  // Each pause of the first copy's scan lets the second try a start, so the lock is tested
  // throughout the scan and not just at its beginning.
  display.on_yield = [&] {
    other_reception.cmd_mpf_Click(0);
    seen.push_back(form.activity());
  };
  (void)Command1_Click(form);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], Activity::kScanning);
  // One refusal for each try, so the lock was never free between two pauses.
  EXPECT_EQ(other_display.messages.size(), seen.size());
  EXPECT_EQ(other_display.messages[0], refused("受信できません"));
  EXPECT_FALSE(other_reception.receiving());
  EXPECT_EQ(file(), content);
  EXPECT_TRUE(fs.locks.empty());
}
}  // namespace
}  // namespace bt
