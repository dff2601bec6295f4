#include "convert/extract_mpf.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "convert/line_reader.h"
#include "convert/mpf_name.h"
#include "convert/yield_pacer.h"
#include "core/writer_mark.h"
#include "posix/posix_file_system.h"
#include "posix/this_machine.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"
#include "tests/support/allocated_bytes.h"
#include "tests/support/lock_holders.h"

namespace bt {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::string_literals;

// The second byte of each pair (75, 62, 4E) is also the code of an ASCII letter. A search that
// went byte by byte could mistake half a character for a letter, so the scan has to step through a
// line by whole characters.
const std::string kBook = "\x83\x75\x83\x62\x83\x4E";  // ブック in Shift_JIS
const std::string kReceive = "/app/tmp/getdata.txt";
const std::string kFirst = "/app/tmp/20261220-040506.mpf";
// The first file of a second has no number and the next one counts from 2, so there is no "_1".
const std::string kSecond = "/app/tmp/20261220-040506_2.mpf";
const std::string kThird = "/app/tmp/20261220-040506_3.mpf";
// Where this process (the memory disk's pid 4242) writes them first.
const std::string kFirstPart = "/app/tmp/.20261220-040506.mpf.part-4242";
const std::string kSecondPart = "/app/tmp/.20261220-040506_2.mpf.part-4242";

// Decoded bytes of the payloads used below.
const std::string kZ01l = "\xFF\x00\x41"s;  // "z01l"
const std::string kZzzz = "\xFF\xFF\xFF"s;  // "zzzz"
// In the table of encode() below, D stands for 9, binary 001001. The fourth D hands its bit pairs
// 00, 10 and 01 to the three bytes as their top bits, which turns 09 09 09 into 09 89 49.
const std::string kDddd = "\x09\x89\x49"s;  // "DDDD"

struct ScanFixture : ::testing::Test {
  test::FakeMainDisplay display;
  test::MemoryFileSystem fs;
  test::FakeClock clock;
  FrmMain form{display, fs, clock};

  ScanFixture() {
    form.separator = '/';
    form.tmp_dir = "/app/tmp";
    form.receive_path = kReceive;
  }

  // Puts `content` at kReceive before it scans, even when the options name another file. A test
  // that needs the receive file missing must therefore call extract_mpf() itself. The two checks
  // hold after every outcome, also a failed or refused one: the form is idle again and no writer
  // is left open. That rules this helper out for scans during a reception, where the form stays
  // busy.
  ScanResult scan(const std::string& content, const ScanOptions& options = {}) {
    fs.files[kReceive] = content;
    ScanResult result = extract_mpf(form, options);
    EXPECT_EQ(form.activity(), Activity::kIdle);
    EXPECT_EQ(fs.open_writers, 0);
    return result;
  }

  std::vector<std::string> contents(const ScanResult& result) {
    std::vector<std::string> out;
    // The [] of the map adds an empty entry for a path that has no file, so a written path without
    // a file shows up as an empty string and not as a crash.
    for (const auto& path : result.written_paths) out.push_back(fs.files[path]);
    return out;
  }

  // The receive file and the scan's index (tested on its own) aside.
  std::set<std::string> files_besides_the_receive_file() const {
    // Temporaries stay in the set, those of the index too, as their names end in the writer's id
    // and not in ".index.tsv". A leftover therefore fails the comparison.
    std::set<std::string> out;
    for (const auto& [path, content] : fs.files) {
      if (path != kReceive && !path.ends_with(".index.tsv")) out.insert(path);
    }
    return out;
  }

  std::size_t mpf_files() const {
    std::size_t count = 0;
    // Adds 1 for each finished name. A temporary ends in ".part-" and an id, so it does not count.
    for (const auto& [path, content] : fs.files) count += path.ends_with(".mpf");
    return count;
  }
};

TEST_F(ScanFixture, RecordKindsAndLineEnds) {
  struct Case {
    const char* name;
    std::string content;
    ScanOutcome outcome;
    std::vector<std::string> files;
    // What the one message says first, when the scan made no file; nothing
    // is shown when it made some.
    const char* told = nullptr;
  };
  const std::string title = "\"T\",\"" + kBook + "\"";
  const Case cases[] = {
      {"box header",
       "\"M\",\"ZWWWPAGE.BOX\"\r" + title + "\r\"D\",\"z01l\"\r",
       ScanOutcome::kCompleted,
       {kZ01l}},
      {"other box stops",
       "\"M\",\"OTHER.BOX\"\r" + title + "\r\"D\",\"z01l\"\r",
       ScanOutcome::kStoppedByHeader,
       {},
       "ボックスヘッダにZWWWPAGE.BOXがないため"},
      {"box name from a trail byte",
       "\"M\",\"\x83ZWWWPAGE.BOX\"\r" + title + "\r\"D\",\"z01l\"\r",
       ScanOutcome::kStoppedByHeader,
       {},
       "ボックスヘッダにZWWWPAGE.BOXがないため"},
      {"box name after a two-byte character",
       "\"M\",\"\x83\x41ZWWWPAGE.BOX\"\r" + title + "\r\"D\",\"z01l\"\r",
       ScanOutcome::kCompleted,
       {kZ01l}},
      {"title without the book column stops",
       "\"T\",\"x\"\r\"D\",\"z01l\"\r",
       ScanOutcome::kStoppedByTitle,
       {},
       "タイトル行に「ブック」の列がないため"},
      {"data before a title uses column 0",
       "\"DDDD\"\r" + title + "\r\"D\",\"z01l\"\r",
       ScanOutcome::kCompleted,
       {kDddd, kZ01l}},
      {"a second title replaces the column",
       title + "\r\"D\",\"zzzz\"\r\"T\",\"x\",\"" + kBook + "\"\r\"D\",\"x\",\"z01l\"\r",
       ScanOutcome::kCompleted,
       {kZzzz, kZ01l}},
      {"last line without terminator",
       title + "\r\"D\",\"z01l\"",
       ScanOutcome::kCompleted,
       {kZ01l}},
      {"empty file", "", ScanOutcome::kCompleted, {}, "受信ファイルは空です。"},
      {"lower-case kinds are ignored",
       "\"m\",\"X\"\r\"t\",\"x\"\r\"d\",\"zzzz\"\r\"DDDD\"\r",
       ScanOutcome::kCompleted,
       {kDddd}},
      {"CR LF, CR and a lone LF",
       title + "\r\n\"D\",\"z01l\"\r\n\"D\",\"zzzz\"\r\"D\",\"z01l\nzzz\"\r\n",
       ScanOutcome::kCompleted,
       {kZ01l, kZzzz, kZ01l + "\xCA\xFF\xFF"s}},
      {"blank lines and a short line", "\r\r\n\"\r\"DDDD\"\r", ScanOutcome::kCompleted, {kDddd}},
      // The kind is the second character: after 83 44 ("D" as a trail byte)
      // comes a comma; after ア comes a real "D".
      {"trail byte is no kind",
       "\x83\x44,\"z01l\"\r",
       ScanOutcome::kCompleted,
       {},
       "受信ファイルにボックスヘッダ"},
      {"kind after a two-byte character",
       "\x83\x41\x44\x44\x44\x44\x44\"\r",
       ScanOutcome::kCompleted,
       {kDddd}},
  };
  // Reads of 1 and 2 bytes split every CR LF across two reads somewhere.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read chunk " + std::to_string(chunk));
      fs = test::MemoryFileSystem();
      fs.read_chunk = chunk;
      display = test::FakeMainDisplay();
      const ScanResult result = scan(c.content);
      EXPECT_EQ(result.outcome, c.outcome);
      EXPECT_THAT(contents(result), ElementsAreArray(c.files));
      EXPECT_EQ(mpf_files(), c.files.size());
      EXPECT_THAT(display.calls_starting_with("process:"),
                  ElementsAre("process:MPF化", "process:MPF化完了"));
      if (c.told == nullptr) {
        EXPECT_THAT(display.messages, ElementsAre());
      } else {
        EXPECT_THAT(display.messages, ElementsAre(::testing::StartsWith(c.told)));
      }
    }
  }
}

// A transfer that stopped (a stop, an end by quiet during a pause of the
// handheld) or a receive file still being written ends inside a record. Its
// .mpf would be a short file that looks whole: there is none, and the scan
// says so; the records before it are made as ever.
TEST_F(ScanFixture, ARecordCutOffByTheEndOfTheFileMakesNoFileAndIsTold) {
  const std::string title = "\"T\",\"" + kBook + "\"\r";
  const std::string page = "\"D\",\"" + std::string(244, 'z');  // of a 1000-byte page
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> files;
    std::string told;  // the message's start; "" for none
    const char* told_too;
  };
  const Case cases[] = {
      {"a page cut in its payload",
       title + "\"D\",\"z01l\"\r" + page,
       {kZ01l},
       "受信ファイルの最後のデータレコード(2件目、249バイト)は途中で切れています",
       "(それより前の1件のMPFファイルは作成済みです)。送信の途中で受信が終わったか"},
      {"cut after its kind",
       title + "\"D",
       {},
       "受信ファイルの最後のデータレコード(1件目、2バイト)",
       "このレコードのMPFファイルは作成されませんでした。送信の途中"},
      {"cut inside a two-byte character",
       title + "\"D\",\"z01l\"\r\n\"D\",\"zzzz\"\r\n\"D\",\"DD\x83",
       {kZ01l, kZzzz},
       "受信ファイルの最後のデータレコード(3件目、8バイト)",
       "(それより前の2件の"},
      // Lines in LF alone from a data record on are all that record.
      {"lines in LF alone",
       title + "\"D\",\"z01l\"\n\"D\",\"zzzz\"\n",
       {},
       "受信ファイルの最後のデータレコード(1件目、22バイト)",
       "行がLFだけで区切られているようです。"},
      // Its closing quotation mark came: the line end alone is missing.
      {"whole but for the line end",
       title + "\"D\",\"z01l\"\r\"D\",\"zzzz\"",
       {kZ01l, kZzzz},
       "",
       ""},
  };
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read chunk " + std::to_string(chunk));
      fs = test::MemoryFileSystem();
      fs.read_chunk = chunk;
      display = test::FakeMainDisplay();
      const ScanResult result = scan(c.content);
      EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
      EXPECT_EQ(result.last_record_cut, !c.told.empty());
      EXPECT_THAT(contents(result), ElementsAreArray(c.files));
      EXPECT_EQ(mpf_files(), c.files.size());
      EXPECT_EQ(result.index_path.empty(), c.files.empty());
      // The label reads as at every end of the file.
      EXPECT_THAT(display.calls_starting_with("process:"),
                  ElementsAre("process:MPF化", "process:MPF化完了"));
      if (c.told.empty()) {
        EXPECT_THAT(display.messages, ElementsAre());
        continue;
      }
      ASSERT_EQ(display.messages.size(), 1u);
      EXPECT_THAT(display.messages[0], ::testing::StartsWith(c.told));
      EXPECT_THAT(display.messages[0], HasSubstr(c.told_too));
      EXPECT_THAT(display.messages[0], ::testing::EndsWith("\n" + kReceive));
      // After the label: the box explains the MPF化完了 behind it.
      const auto done = std::find(display.calls.begin(), display.calls.end(), "process:MPF化完了");
      EXPECT_NE(std::find(done, display.calls.end(), "message:" + display.messages[0]),
                display.calls.end());
    }
  }
}

TEST_F(ScanFixture, RecordsOfOneSecondEachKeepTheirFile) {
  // The clock gives one stamp for all three records, so only the number keeps their names apart.
  const std::string content = "\"D\",\"z01l\"\r\"D\",\"zzzz\"\r\"D\",\"DDDD\"\r";
  const ScanResult result = scan("\"T\",\"" + kBook + "\"\r" + content);
  EXPECT_THAT(result.written_paths, ElementsAre(kFirst, kSecond, kThird));
  EXPECT_THAT(contents(result), ElementsAre(kZ01l, kZzzz, kDddd));
  // The form keeps the path of the last file written, not of the first.
  EXPECT_EQ(form.mpf_path, kThird);
}

TEST_F(ScanFixture, ExistingFilesAreNeverReplaced) {
  fs.files[kFirst] = "earlier scan";
  // Leaves a gap at _2. The first record fills it, and the second finds _3 taken and goes on to
  // _4, so numbers in use are passed over one by one and not just counted from the highest.
  fs.files[kThird] = "earlier scan 3";
  const ScanResult result = scan("\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r\"D\",\"zzzz\"\r");
  EXPECT_THAT(result.written_paths, ElementsAre(kSecond, "/app/tmp/20261220-040506_4.mpf"));
  EXPECT_THAT(contents(result), ElementsAre(kZ01l, kZzzz));
  EXPECT_EQ(fs.files[kFirst], "earlier scan");
  EXPECT_EQ(fs.files[kThird], "earlier scan 3");
}

TEST_F(ScanFixture, ReceiveFileFailuresAreShownAndEndTheScan) {
  struct Case {
    const char* name;
    std::function<void(test::MemoryFileSystem&)> break_it;
    std::size_t written;
  };
  const Case cases[] = {
      {"missing", [](test::MemoryFileSystem& fs) { fs.files.erase(kReceive); }, 0},
      {"unreadable", [](test::MemoryFileSystem& fs) { fs.unreadable.insert(kReceive); }, 0},
      {"read error after the first record",
       [](test::MemoryFileSystem& fs) {
         fs.read_chunk = 4;
         fs.readable_bytes = 28;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem();
    display = test::FakeMainDisplay();
    fs.files[kReceive] = "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r\"D\",\"zzzz\"\r";
    c.break_it(fs);
    const ScanResult result = extract_mpf(form);
    EXPECT_EQ(result.outcome, ScanOutcome::kFailed);
    EXPECT_EQ(result.written_paths.size(), c.written);
    ASSERT_EQ(display.messages.size(), 1u);
    EXPECT_THAT(display.messages[0], HasSubstr("受信ファイル"));
    EXPECT_THAT(display.messages[0], HasSubstr(kReceive));
    EXPECT_THAT(display.calls_starting_with("process:"), ElementsAre("process:MPF化"));
    EXPECT_EQ(form.activity(), Activity::kIdle);
  }
}

TEST_F(ScanFixture, AnotherFileIsReadAndNamedInItsMessagesWithoutTouchingTheReceivePath) {
  // The path in the options goes before that of the form for this scan only. The receive file
  // holds a different payload, so reading the wrong file would give FF FF FF here.
  ScanOptions other;
  other.receive_path = "/home/u/old.txt";
  const std::string title = "\"T\",\"" + kBook + "\"\r";
  fs.files[kReceive] = title + "\"D\",\"zzzz\"\r";
  fs.files[other.receive_path] = title + "\"D\",\"z01l\"\r";
  ScanResult result = extract_mpf(form, other);
  EXPECT_THAT(contents(result), ElementsAre(kZ01l));
  // The form's own path must survive, or the next ordinary scan would read the other file.
  EXPECT_EQ(form.receive_path, kReceive);

  fs.files.erase(other.receive_path);
  result = extract_mpf(form, other);
  EXPECT_EQ(result.outcome, ScanOutcome::kFailed);
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_THAT(display.messages[0], HasSubstr("受信ファイルを開けません。\n/home/u/old.txt\n"));
}

TEST_F(ScanFixture, AFailedWriteLeavesNoFileUnderAFinishedName) {
  // The second record has a body of 3 bytes and a tail of 1.
  const std::string content =
      "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r\"D\",\"z01lz0\"\r\"D\",\"DDDD\"\r";
  const std::string none_made = "\nこのデータのMPFファイルは作られていません。";
  struct Case {
    const char* name;
    std::function<void(test::MemoryFileSystem&)> break_it;
    std::vector<std::string> written;
    std::string message;
    std::set<std::string> left;  // every file afterwards, the receive file aside
  };
  const Case cases[] = {
      {"cannot create",
       [](test::MemoryFileSystem& fs) { fs.uncreatable.insert(kSecondPart); },
       {kFirst},
       "MPFファイルを作成できません。\n" + kSecond + "\ndenied",
       {kFirst}},
      {"disk full in the body",
       [](test::MemoryFileSystem& fs) { fs.space_left = 4; },
       {kFirst},
       "MPFファイルに書き込めません。\n" + kSecond + "\ndisk full" + none_made,
       {kFirst}},
      {"disk full in the tail",
       [](test::MemoryFileSystem& fs) { fs.space_left = 6; },
       {kFirst},
       "MPFファイルに書き込めません。\n" + kSecond + "\ndisk full" + none_made,
       {kFirst}},
      {"sync fails",
       [](test::MemoryFileSystem& fs) { fs.fail_sync = true; },
       {},
       "MPFファイルに書き込めません。\n" + kFirst + "\nsync failed" + none_made,
       {}},
      {"close fails",
       [](test::MemoryFileSystem& fs) { fs.fail_close = true; },
       {},
       "MPFファイルに書き込めません。\n" + kFirst + "\nclose failed" + none_made,
       {}},
      {"rename fails",
       [](test::MemoryFileSystem& fs) { fs.unrenamable.insert(kSecondPart); },
       {kFirst},
       "MPFファイルを作成できません。\n" + kSecond + "\nrename failed" + none_made,
       {kFirst}},
      // Hidden, and the next scan clears it.
      {"the temporary cannot be removed",
       [](test::MemoryFileSystem& fs) {
         fs.space_left = 4;
         fs.unremovable.insert(kSecondPart);
       },
       {kFirst},
       "MPFファイルに書き込めません。\n" + kSecond +
           "\ndisk full\nこのデータのMPFファイルは作られていません。書きかけの一時ファイルが"
           "残っています(次の変換で削除されます)。\n" +
           kSecondPart,
       {kFirst, kSecondPart}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem();
    display = test::FakeMainDisplay();
    c.break_it(fs);
    std::vector<std::string> told;
    const ScanResult result =
        scan(content, {.on_file_written = [&](const std::string& path) { told.push_back(path); }});
    EXPECT_EQ(result.outcome, ScanOutcome::kFailed);
    EXPECT_EQ(result.written_paths, c.written);
    EXPECT_EQ(told, c.written);
    if (!c.written.empty()) {
      EXPECT_EQ(fs.files[kFirst], kZ01l);
    }
    EXPECT_EQ(files_besides_the_receive_file(), c.left);
    EXPECT_THAT(display.messages, ElementsAre(c.message));
    EXPECT_THAT(display.calls_starting_with("process:"), ElementsAre("process:MPF化"));
  }
}

TEST_F(ScanFixture, TheNameIsChosenWhenTheFileIsWhole) {
  // Another scanner takes the record's name while the record is decoded.
  display.on_yield = [&] {
    // Acts only once the temporary exists, so the name is still free when the record begins. The
    // hook runs at several yields, and emplace leaves an entry that is already there as it is.
    if (fs.files.count(kFirstPart)) fs.files.emplace(kFirst, "other scanner");
  };
  // Long enough, and slow enough by the clock, for the decoding to yield.
  clock.reading_step = std::chrono::milliseconds(20);
  const ScanResult result =
      scan("\"T\",\"" + kBook + "\"\r\"D\",\"" + std::string(200000, '0') + "\"\r");
  // The temporary was named after kFirst, yet the file ends up as kSecond: the free name is looked
  // for again at the end. Had it been fixed at the start, the rename would have replaced the other
  // scanner's file.
  EXPECT_THAT(result.written_paths, ElementsAre(kSecond));
  EXPECT_EQ(fs.files[kFirst], "other scanner");
  // 200000 characters make 50000 groups of four, and each group gives 3 bytes. The character 0
  // stands for the value 0, so all of them are zero.
  EXPECT_EQ(fs.files[kSecond], std::string(150000, '\0'));
  EXPECT_EQ(files_besides_the_receive_file(), (std::set<std::string>{kFirst, kSecond}));
}

TEST_F(ScanFixture, RecordsAreNamedInOrderOnceSyncedAndToldOnceTheirNamesAreSynced) {
  const std::string kThirdPart = "/app/tmp/.20261220-040506_3.mpf.part-4242";
  // The disk takes the records while the scan goes on, and the third before
  // the others.
  fs.hold_syncs = true;
  int step = 0;
  display.on_yield = [&] {
    if (fs.held_syncs.size() < 3) return;
    switch (step++) {
      case 0:
        fs.end_sync(2);
        fs.end_sync(1);
        break;
      case 1:
        fs.end_sync(0);
        break;
      default:  // the folder after the names, the index, the folder after its name
        for (std::size_t i = 3; i < fs.held_syncs.size(); ++i) fs.end_sync(i);
    }
  };
  const ScanResult result =
      scan("\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r\"D\",\"zzzz\"\r\"D\",\"DDDD\"\r",
           {.on_file_written = [&](const std::string& path) {
             fs.disk_events.push_back("told " + path);
           }});
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  EXPECT_THAT(result.written_paths, ElementsAre(kFirst, kSecond, kThird));
  const std::string kIndexPart = "/app/tmp/.20261220-040506.index.tsv.part-4242";
  const std::vector<std::string> expected = {
      "create " + kFirstPart, "create " + kSecondPart, "create " + kThirdPart, "sync " + kThirdPart,
      "sync " + kSecondPart, "sync " + kFirstPart, "rename " + kFirstPart + " " + kFirst,
      "rename " + kSecondPart + " " + kSecond, "rename " + kThirdPart + " " + kThird,
      "sync_folder /app/tmp", "told " + kFirst, "told " + kSecond, "told " + kThird,
      // The index of the scan, as durably.
      "create " + kIndexPart, "sync " + kIndexPart,
      "rename " + kIndexPart + " /app/tmp/20261220-040506.index.tsv", "sync_folder /app/tmp"};
  EXPECT_THAT(fs.disk_events, ElementsAreArray(expected));
  EXPECT_EQ(fs.synced[kFirst], kZ01l);
  EXPECT_EQ(fs.synced[kThird], kDddd);
}

TEST_F(ScanFixture, AFolderThatCannotBeSyncedIsSaidSoAndEveryNamedFileIsTold) {
  const std::string content =
      "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r\"D\",\"zzzz\"\r\"D\",\"DDDD\"\r";
  struct Case {
    const char* name;
    bool hold_syncs;
    // At each yield, with the step reached so far; returns the next step.
    std::function<int(test::MemoryFileSystem&, int step)> on_yield;
    std::vector<std::string> told;
  };
  const auto fail_from_now = [](test::MemoryFileSystem& fs) {
    fs.fail_sync_folder = true;
    fs.hold_syncs = false;
  };
  const Case cases[] = {
      {"the first record's folder sync", false, nullptr, {kFirst}},
      {"one sync for all the records",
       true,
       [&](test::MemoryFileSystem& fs, int step) {
         if (step > 0 || fs.held_syncs.size() < 3) return step;
         fail_from_now(fs);
         for (std::size_t i = 0; i < 3; ++i) fs.end_sync(i);
         return 1;
       },
       {kFirst, kSecond, kThird}},
      // The second is named while the folder's sync for the first runs; the
      // third is still on its way to the disk when that sync fails.
      {"a record named while the failing sync runs",
       true,
       [&](test::MemoryFileSystem& fs, int step) {
         const std::size_t held = fs.held_syncs.size();
         if (step == 0 && held == 1) {
           fs.end_sync(0);  // the first record
           return 1;
         }
         if (step == 1 && held == 3) {
           fs.end_sync(1);  // the second record; 2 is the folder's for the first
           return 2;
         }
         if (step == 2 && held == 4) {
           fail_from_now(fs);
           fs.end_sync(2);
           return 3;
         }
         return step;
       },
       {kFirst, kSecond}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem();
    display = test::FakeMainDisplay();
    fs.fail_sync_folder = !c.hold_syncs;
    fs.hold_syncs = c.hold_syncs;
    int step = 0;
    if (c.on_yield) display.on_yield = [&] { step = c.on_yield(fs, step); };
    std::vector<std::string> told;
    const ScanResult result =
        scan(content, {.on_file_written = [&](const std::string& path) { told.push_back(path); }});
    EXPECT_EQ(result.outcome, ScanOutcome::kFailed);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(result.written_paths, c.told);
    const std::string decoded[] = {kZ01l, kZzzz, kDddd};
    for (std::size_t i = 0; i < c.told.size(); ++i) EXPECT_EQ(fs.synced[c.told[i]], decoded[i]);
    // Nothing else: no name unsaid, no temporary left.
    EXPECT_EQ(files_besides_the_receive_file(),
              std::set<std::string>(c.told.begin(), c.told.end()));
    EXPECT_THAT(
        display.messages,
        ElementsAre("フォルダの内容をディスクに書き込めません。\n/app/tmp\nfolder sync "
                    "failed\nMPFファイルは最後まで書き込まれていますが、フォルダの中の名前を"
                    "ディスクに残せなかったため、電源が切れると一部のファイル名が失われる"
                    "ことがあります。"));
  }
}

TEST_F(ScanFixture, TemporariesOfWritersThatAreGoneAreCleared) {
  const std::string boot(32, 'b');
  const std::string other_boot(32, 'e');
  fs.mark = {100, ProcessStart{40, boot}};
  fs.running = {"200", "500-77-" + boot};
  struct Case {
    std::string name;
    bool cleared;
  };
  const Case cases[] = {
      {".20261219-235959.mpf.part-300", true},  // its writer was killed
      {".20261219-235959_7.mpf.part-300", true},
      {".20261219-235959.mpf.part-300-77-" + boot, true},
      {".20261219-235959.mpf.part-100-40-" + boot, true},  // this process, an earlier scan
      {".20261219-235959.mpf.part-100-12-" + boot, true},  // one with this id before it
      {".20261219-235959.mpf.part-100", true},
      {".20261219-235959.mpf.part-200", false},  // another scanner writes it now
      {".20261219-235959.mpf.part-500-77-" + boot, false},
      {".20261219-235959.mpf.part-500-76-" + boot, true},  // its id given again since
      {".20261219-235959.mpf.part-500-77-" + other_boot, true},
      {".20261219-235959.mpf.part-", false},  // no writer: not ours
      {".20261219-235959.mpf.part-3x", false},
      {".20261219-235959.mpf.part-300-77", false},
      {".20261219-235959.mpf.part-300-77-" + boot + "x", false},
      {".notes.mpf.part-300", false},
      {"20261219-235959.mpf.part-300", false},  // not hidden
      {".20261219-235959.txt.part-300", false},
      {".20261219-235959.index.tsv.part-300", true},  // a scan's index
      {".20261219-235959.index.tsv.part-300-77-" + boot, true},
      {".20261219-235959.index.tsv.part-200", false},
      {".notes.index.tsv.part-300", false},
      {"20261219-235959.mpf", false},
  };
  for (const Case& c : cases) fs.files["/app/tmp/" + c.name] = "x";
  fs.files["/elsewhere/.20261219-235959.mpf.part-300"] = "x";
  ASSERT_EQ(scan("\"DDDD\"\r").outcome, ScanOutcome::kCompleted);
  for (const Case& c : cases) EXPECT_EQ(fs.files.count("/app/tmp/" + c.name), !c.cleared) << c.name;
  EXPECT_TRUE(fs.files.count("/elsewhere/.20261219-235959.mpf.part-300"));

  // A folder that cannot be listed leaves them for the next scan.
  fs.files["/app/tmp/.20261219-235959.mpf.part-300"] = "x";
  fs.fail_list = true;
  EXPECT_EQ(scan("\"DDDD\"\r").outcome, ScanOutcome::kCompleted);
  EXPECT_TRUE(fs.files.count("/app/tmp/.20261219-235959.mpf.part-300"));
  EXPECT_TRUE(display.messages.empty());
}

// "タイトル" and the titles of the records, in Shift_JIS.
const std::string kTitleField = "\x83\x5E\x83\x43\x83\x67\x83\x8B";
const std::string kGuide = "\x94\xD4\x91\x67\x95\x5C";  // 番組表
// Each half-width kana is a single byte above 7F. Code that took every such byte for the first of
// a pair would join the two and lose the title.
const std::string kHalfWidthKana = "\xB6\xC5";          // ｶﾅ
// The index takes the name of the scan's first file, with .index.tsv in place of .mpf.
const std::string kIndex = "/app/tmp/20261220-040506.index.tsv";
const std::string kIndexHeader = "ファイル名\tタイトル\t更新日時\tバイト数\n";

TEST_F(ScanFixture, TheIndexListsEachFileWithTheTitleOfItsRecord) {
  const std::string t = "\"T\",\"" + kTitleField + "\",\"" + kBook + "\"\r";
  struct Case {
    const char* name;
    std::string content;
    std::string index;  // "": none written
  };
  const std::string at = "\t2026-12-20 04:05:07\t3\n";
  const Case cases[] = {
      {"titles in UTF-8",
       t + "\"D\",\"" + kGuide + "\",\"z01l\"\r\"D\",\"" + kHalfWidthKana + "\",\"zzzz\"\r",
       kIndexHeader + "20261220-040506.mpf\t番組表" + at + "20261220-040506_2.mpf\tｶﾅ" + at},
      // Tabs and line feeds would break the lines of the list.
      {"control characters", t + "\"D\",\"a\tb\nc\",\"z01l\"\r",
       kIndexHeader + "20261220-040506.mpf\ta b c" + at},
      // The title of a record comes from the title record before it.
      {"no title field, or none yet",
       "\"DDDD\"\r\"T\",\"name\",\"" + kBook + "\"\r\"D\",\"x\",\"z01l\"\r" + t + "\"D\",\"" +
           kGuide + "\",\"z01l\"\r",
       kIndexHeader + "20261220-040506.mpf\t" + at + "20261220-040506_2.mpf\t" + at +
           "20261220-040506_3.mpf\t番組表" + at},
      // In the last field, as "ブック" is found there.
      {"title field last",
       "\"T\",\"" + kBook + "\",\"x" + kTitleField + "\"\r\"D\",\"z01l\",\"x\"\r", ""},
      {"no files, no index", t + "\"X\"\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem();
    display = test::FakeMainDisplay();
    const ScanResult result = scan(c.content);
    EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
    // A scan that made nothing says why.
    EXPECT_EQ(display.messages.size(), result.written_paths.empty() ? 1u : 0u);
    if (c.index.empty()) {
      EXPECT_EQ(result.index_path.empty(), result.written_paths.empty());
      continue;
    }
    EXPECT_EQ(result.index_path, kIndex);
    EXPECT_EQ(fs.files[kIndex], c.index);
    EXPECT_EQ(fs.flushed[kIndex], c.index) << "synced before it is named";
  }
  // The title field as the last one: its number still picks the field.
  EXPECT_THAT(
      scan("\"T\",\"" + kBook + "\",\"x" + kTitleField + "\"\r\"D\",\"z01l\",\"" + kGuide + "\"\r")
          .record_titles,
      ElementsAre("番組表"));
}

// An earlier scan in the same second whose .mpf files were deleted since,
// its index kept: the new scan's first file takes the same stamp.
TEST_F(ScanFixture, TheIndexPassesByATakenNameAsTheFilesOfOneSecondDo) {
  const std::string content = "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r";
  const std::string stamp = "/app/tmp/20261220-040506";
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    std::string first_file;
    std::string index;
  };
  const Case cases[] = {
      {"an old index", {kIndex}, kFirst, stamp + "_2.index.tsv"},
      {"and its next", {kIndex, stamp + "_2.index.tsv"}, kFirst, stamp + "_3.index.tsv"},
      // Counting on from the first file's own number.
      {"first file _2", {kFirst, stamp + "_2.index.tsv"}, kSecond, stamp + "_3.index.tsv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem();
    display = test::FakeMainDisplay();
    for (const std::string& path : c.taken) fs.files[path] = "the user's";
    const ScanResult result = scan(content);
    EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
    EXPECT_TRUE(display.messages.empty());
    EXPECT_THAT(result.written_paths, ElementsAre(c.first_file));
    EXPECT_EQ(result.index_path, c.index);
    EXPECT_EQ(fs.synced[c.index],
              kIndexHeader + c.first_file.substr(9) + "\t\t2026-12-20 04:05:07\t3\n");
    for (const std::string& path : c.taken) EXPECT_EQ(fs.files[path], "the user's") << path;
    EXPECT_EQ(fs.files.count("/app/tmp/.20261220-040506.index.tsv.part-4242"), 0u);
  }
}

TEST_F(ScanFixture, TheIndexFailsAloneOnlyOnce) {
  const std::string content = "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r\"D\",\"z01lz0\"\r";
  const std::string index_part = "/app/tmp/.20261220-040506.index.tsv.part-4242";
  struct Case {
    const char* name;
    std::function<void(test::MemoryFileSystem&)> break_it;
    std::vector<std::string> messages;  // each the start of one
  };
  const Case cases[] = {
      {"cannot be created",
       [&](test::MemoryFileSystem& fs) { fs.uncreatable.insert(index_part); },
       {"一覧ファイルを作成できません。\n" + kIndex + "\ndenied"}},
      {"cannot be named",
       [&](test::MemoryFileSystem& fs) { fs.unrenamable.insert(index_part); },
       {"一覧ファイルを作成できません。\n" + kIndex + "\nrename failed"}},
      // The disk fills up in the second record: one message for both files.
      {"after the scan's own failure",
       [](test::MemoryFileSystem& fs) { fs.space_left = 4; },
       {"MPFファイルに書き込めません。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = test::MemoryFileSystem();
    display = test::FakeMainDisplay();
    c.break_it(fs);
    const ScanResult result = scan(content);
    EXPECT_EQ(result.outcome, ScanOutcome::kFailed);
    EXPECT_FALSE(result.written_paths.empty());
    EXPECT_EQ(result.index_path, "");
    ASSERT_EQ(display.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_TRUE(display.messages[i].starts_with(c.messages[i])) << display.messages[i];
    }
    EXPECT_EQ(fs.files.count(index_part), 0u);
    EXPECT_EQ(fs.files.count(kIndex), 0u);
  }
}

TEST_F(ScanFixture, TheWorkingFolderIsMadeAgainAtEveryScan) {
  // Stands for a folder that was deleted between two scans. The scan has to make it before it can
  // create its temporaries there.
  fs.directories.clear();
  EXPECT_EQ(scan("\"DDDD\"\r").outcome, ScanOutcome::kCompleted);
  EXPECT_TRUE(fs.directories.count("/app/tmp"));

  fs.fail_create_directories = true;
  const ScanResult result = scan("\"DDDD\"\r");
  EXPECT_EQ(result.outcome, ScanOutcome::kFailed);
  EXPECT_TRUE(result.written_paths.empty());
  EXPECT_THAT(display.messages, ElementsAre("作業フォルダを作成できません。\n/app/tmp\ndenied"));
  // The folder is made after the start caption is set, so the caption of the first scan's success
  // is gone when this one fails.
  EXPECT_EQ(display.process_caption, "MPF化");
}

TEST_F(ScanFixture, OnlyTheConsoleScannerReadsAPipe) {
  // Marks the path as something other than a regular file. The window's scan refuses it with a
  // message and reads nothing from it; only the allow_stream option lets it through.
  fs.streams.insert(kReceive);
  const ScanResult refused = scan("\"DDDD\"\r");
  EXPECT_EQ(refused.outcome, ScanOutcome::kFailed);
  EXPECT_THAT(display.messages,
              ElementsAre("受信ファイルを開けません。\n" + kReceive + "\nnot a regular file"));
  EXPECT_EQ(scan("\"DDDD\"\r", {.allow_stream = true}).outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(fs.files[kFirst], kDddd);
}

// The memory disk, but reads of a file throw std::bad_alloc once `limit` of
// its bytes have been handed out, as a line buffer that cannot grow would.
class OutOfMemoryFileSystem : public test::MemoryFileSystem {
 public:
  // Has to be set before the scan begins, because each reader copies it when its file is opened.
  std::size_t limit = 0;

  Result<std::unique_ptr<ReadableFile>> open_readable(const std::string& path,
                                                      ReadableKind kind) override {
    Result<std::unique_ptr<ReadableFile>> opened = MemoryFileSystem::open_readable(path, kind);
    // A failure to open is passed on as it is; the limit matters only for a file that did open.
    if (!opened.is_ok()) return opened;
    return std::unique_ptr<ReadableFile>(new Reader(std::move(opened.value()), limit));
  }

 private:
  class Reader : public ReadableFile {
   public:
    Reader(std::unique_ptr<ReadableFile> file, std::size_t limit)
        : file_(std::move(file)), left_(limit) {}
    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
      // Throws on the call after the last allowed byte, so everything up to the limit has reached
      // the scan by then. With a limit of 0 the very first read throws.
      if (left_ == 0) throw std::bad_alloc();
      // The smaller capacity keeps a read from passing the limit, and only the bytes really handed
      // out are taken off, as a read may be short.
      Result<std::size_t> n = file_->read(buffer, std::min(capacity, left_));
      if (n.is_ok()) left_ -= n.value();
      return n;
    }

   private:
    std::unique_ptr<ReadableFile> file_;
    std::size_t left_;
  };
};

TEST(ScanOutOfMemory, EndsTheScanWithAMessageAndKeepsTheFinishedFiles) {
  const std::string title = "\"T\",\"" + kBook + "\"\r";
  const std::string first = "\"D\",\"z01l\"\r";
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"at the first read", 0, {}},
      {"after the first record", title.size() + first.size(), {kFirst}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeMainDisplay display;
    OutOfMemoryFileSystem fs;
    test::FakeClock clock;
    FrmMain form{display, fs, clock};
    form.tmp_dir = "/app/tmp";
    form.receive_path = kReceive;
    fs.files[kReceive] = title + first + "\"D\",\"zzzz\"\r";
    fs.read_chunk = 4;
    fs.limit = c.limit;

    const ScanResult result = extract_mpf(form);
    EXPECT_EQ(result.outcome, ScanOutcome::kFailed);
    EXPECT_EQ(result.written_paths, c.written);
    // Nothing half-made: the receive file, what was written and its index.
    EXPECT_EQ(fs.files.size(), 1 + c.written.size() + !c.written.empty());
    EXPECT_EQ(fs.open_writers, 0);
    EXPECT_EQ(form.activity(), Activity::kIdle);
    EXPECT_THAT(display.messages,
                ElementsAre("メモリが足りないため、変換を中断しました。\n" + kReceive));
    EXPECT_THAT(display.calls_starting_with("process:"), ElementsAre("process:MPF化"));
  }
}

// A line that cannot be a data record is never held whole, however long it
// runs: a file without line ends, or with lines in LF alone, is one line.
// What the process holds beyond the open receive file is taken at every
// yield, and every chunk read lets the window in.
TEST(ScanMemory, ALineThatIsNoDataRecordIsNeverHeldWhole) {
  constexpr std::size_t kLength = std::size_t{16} << 20;
  // The reader's chunk and a little: no line of kLength fits.
  constexpr std::size_t kBound = 2 * LineReader::kDefaultChunk;
  std::string lf_lines = "\"M\",\"ZWWWPAGE.BOX\"\n\"T\",\"" + kBook + "\"\n";
  while (lf_lines.size() < kLength) lf_lines += "\"D\",\"" + std::string(4000, 'z') + "\"\n";
  std::string fields = "\"T\",";
  while (fields.size() < kLength) fields += "\"field\",";
  struct Case {
    const char* name;
    std::string content;
    ScanOutcome outcome;
    std::size_t files;
    const char* told;  // the message's start; "" for none
  };
  const Case cases[] = {
      {"no line end at all", std::string(kLength, '\0'), ScanOutcome::kCompleted, 0,
       "受信ファイルにボックスヘッダ"},
      {"lines in LF alone", lf_lines, ScanOutcome::kCompleted, 0, "受信ファイルの行がLFだけ"},
      {"a box header without the box", "\"M\"," + std::string(kLength, 'x') + "\r",
       ScanOutcome::kStoppedByHeader, 0, "ボックスヘッダにZWWWPAGE.BOXがない"},
      {"a title record of many fields", fields + "\"" + kBook + "\"\r\"D\",\"z01l\"\r",
       ScanOutcome::kCompleted, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeMainDisplay display;
    test::MemoryFileSystem fs;
    test::FakeClock clock;
    clock.reading_step = YieldPacer::kFrame;
    FrmMain form{display, fs, clock};
    form.separator = '/';
    form.tmp_dir = "/app/tmp";
    fs.files[kReceive] = c.content;
    auto file = fs.open_readable(kReceive, ReadableKind::kRegularFile);
    ASSERT_TRUE(file.is_ok());
    ASSERT_TRUE(file.value()->lock().is_ok());
    fs.files.erase(kReceive);  // the open file has its own copy

    const std::size_t before = test::allocated_bytes();
    std::size_t peak = before;
    int yields = 0;
    display.on_yield = [&] {
      peak = std::max(peak, test::allocated_bytes());
      ++yields;
    };
    const ScanResult result = extract_mpf(form, {.opened = file.value().get()});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.written_paths.size(), c.files);
    if (*c.told == '\0') {
      EXPECT_THAT(display.messages, ElementsAre());
    } else {
      EXPECT_THAT(display.messages, ElementsAre(::testing::StartsWith(c.told)));
    }
    // A look at least every 64 KiB read, so that a line held whole could
    // not have grown and gone between two of them.
    EXPECT_GE(yields, static_cast<int>(kLength / LineReader::kDefaultChunk));
    EXPECT_LE(peak - before, kBound) << "held " << (peak - before) << " bytes";
  }
  // The count sees a buffer of the line's size, as the old scan held.
  const std::size_t before = test::allocated_bytes();
  auto held = std::make_unique<char[]>(kLength);
  std::memset(held.get(), 1, kLength);
  EXPECT_GE(test::allocated_bytes() - before, kLength);
}

TEST_F(ScanFixture, AFailedScanDoesNotShowTheSuccessOfTheOneBefore) {
  const std::string content = "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r";
  ASSERT_EQ(scan(content).outcome, ScanOutcome::kCompleted);
  // Makes sure the finished caption is really there, or the check after the second scan would
  // prove nothing.
  ASSERT_EQ(display.process_caption, "MPF化完了");

  // The first file is on the disk by now; only what comes next finds no space.
  fs.space_left = 0;
  EXPECT_EQ(scan(content).outcome, ScanOutcome::kFailed);
  EXPECT_EQ(display.process_caption, "MPF化");
  EXPECT_EQ(display.messages.size(), 1u);
}

TEST_F(ScanFixture, AScanDuringAYieldIsRefused) {
  std::vector<ScanOutcome> nested;
  // The form is no longer idle while a scan runs, and that is what refuses the inner one. A
  // refused scan does not yield itself, so this hook does not call itself again.
  display.on_yield = [&] { nested.push_back(extract_mpf(form).outcome); };
  const ScanResult result = scan("\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r\"D\",\"zzzz\"\r");
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  EXPECT_THAT(contents(result), ElementsAre(kZ01l, kZzzz));
  // Without a yield the loop below would check nothing and pass.
  ASSERT_FALSE(nested.empty());
  for (ScanOutcome outcome : nested) EXPECT_EQ(outcome, ScanOutcome::kRefused);
  EXPECT_EQ(mpf_files(), 2u);
  // The refused scans leave the caption alone.
  EXPECT_THAT(display.calls_starting_with("process:"),
              ElementsAre("process:MPF化", "process:MPF化完了"));
}

TEST_F(ScanFixture, EachRecordYieldsOnceAtItsEndWithTheBarFull) {
  // Payload lengths from nothing to many progress points and clock checks;
  // the clock stands still, as it nearly does for short records.
  const std::size_t lengths[] = {0, 2, 96, 400, 4000, 40000, 400000};
  std::string content = "\"T\",\"" + kBook + "\"\r";
  for (std::size_t length : lengths) content += "\"D\",\"" + std::string(length, 'a') + "\"\r";
  std::vector<std::string> bar_at_yield;
  display.on_yield = [&] {
    bar_at_yield.push_back(std::to_string(static_cast<long>(display.progress_value)) + "/" +
                           std::to_string(static_cast<long>(display.progress_max_value)));
  };
  ASSERT_EQ(scan(content).outcome, ScanOutcome::kCompleted);
  // One yield after the title line (the bar as it was) and one per record.
  std::vector<std::string> expected = {"0/100"};
  for (std::size_t length : lengths) {
    // The bar counts whole groups of four characters. A length of 2 has none and gives "0/0",
    // while 96 gives "96/96".
    const std::string body = std::to_string(length - length % 4);
    expected.push_back(body + "/" + body);
  }
  EXPECT_THAT(bar_at_yield, ElementsAreArray(expected));
}

TEST_F(ScanFixture, ALongLineLetsTheWindowInWhileItIsRead) {
  // Every 64 KiB read takes a frame; the data record before any title has
  // no payload to look for, so the yields before its bar is set are those
  // of the reading.
  clock.reading_step = YieldPacer::kFrame;
  // 8 MiB of characters, which decode to 6 MiB.
  const std::size_t length = 8u << 20;
  int yields_before_the_bar = 0;
  // Adds 1 for a yield as long as the bar's minimum has not been set, which is the mark that the
  // decoding has begun.
  display.on_yield = [&] { yields_before_the_bar += display.calls_starting_with("pmin:").empty(); };
  // The payload: "D" and the letters, `length` characters.
  const ScanResult result = scan("\"D" + std::string(length - 1, 'a') + "\"\r");
  ASSERT_EQ(result.outcome, ScanOutcome::kCompleted);
  ASSERT_EQ(result.written_paths.size(), 1u);
  EXPECT_EQ(fs.files[result.written_paths[0]].size(), length / 4 * 3);
  // One check per kBytesPerCheck bytes read, each with a full frame gone by, so each should yield.
  // One is allowed to be missing at the edge.
  EXPECT_GE(yields_before_the_bar, static_cast<int>(length / YieldPacer::kBytesPerCheck) - 1);
}

TEST_F(ScanFixture, TheWindowWaitsAtMostAFrameAlsoWhereTheReadingGivesWayToTheDecoding) {
  // Each clock reading stands for a millisecond of work. One pacer runs
  // through the whole scan: a frame that began in the reading of the line
  // ends in the search for its payload or in its decoding, and does not
  // start again with them.
  using std::chrono::milliseconds;
  clock.reading_step = milliseconds(1);
  std::vector<std::chrono::nanoseconds> at_yield;
  // Takes the time from the fake's field. Asking the clock for it would count as a reading and
  // move the time on.
  display.on_yield = [&] { at_yield.push_back(clock.monotonic_time); };
  const std::size_t payload = 6u << 20;
  // Two read sizes put the change from reading to searching and decoding at different points of a
  // frame. A pacer started afresh at that change would stretch the wait beyond the limit.
  for (std::size_t read_chunk : {std::size_t{1} << 16, std::size_t{192} << 10}) {
    // The start of the scan goes in as the first time and its end as the last, so that the waits
    // before the first yield and after the last one are measured too.
    at_yield = {clock.monotonic_time};
    fs.read_chunk = read_chunk;
    const ScanResult result =
        scan("\"T\",\"" + kBook + "\"\r\"D\",\"" + std::string(payload, 'a') + "\"\r");
    ASSERT_EQ(result.outcome, ScanOutcome::kCompleted);
    ASSERT_EQ(fs.files[result.written_paths.at(0)].size(), payload / 4 * 3);
    at_yield.push_back(clock.monotonic_time);
    std::chrono::nanoseconds longest{0};
    for (std::size_t i = 1; i < at_yield.size(); ++i)
      longest = std::max(longest, at_yield[i] - at_yield[i - 1]);
    // A yield can come only at a clock reading, so the frame may be passed by the steps around it;
    // two are allowed.
    EXPECT_LE(longest, YieldPacer::kFrame + 2 * clock.reading_step) << read_chunk;
  }
}

// This refusal is silent: no caption, no message, no yield, and the reception's activity stays as
// it was. Setting it to idle on the way out would make a running reception look finished.
TEST_F(ScanFixture, AScanWhileAReceptionRunsIsRefused) {
  for (Activity reception : {Activity::kReceiving, Activity::kStopRequested, Activity::kDraining}) {
    set_activity(form, reception);
    // Clears what came before, so that the check for an empty list concerns the scan alone.
    display.calls.clear();
    fs.files[kReceive] = "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r";
    EXPECT_EQ(extract_mpf(form).outcome, ScanOutcome::kRefused);
    EXPECT_TRUE(display.calls.empty());
    EXPECT_EQ(display.yields, 0);
    EXPECT_EQ(mpf_files(), 0u);
    EXPECT_EQ(form.activity(), reception);
    EXPECT_TRUE(form.mpf_path.empty());
  }
}

// Unlike a scan refused because the form itself is busy, this one explains itself, as the user
// cannot see from the window what holds the file.
TEST_F(ScanFixture, AFileAnotherProgramHoldsIsNotReadAndTheLockGoesWithTheScan) {
  fs.locked_files.insert(kReceive);  // brenvik-scan, or another copy receiving into it
  EXPECT_EQ(scan("\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r").outcome, ScanOutcome::kRefused);
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_THAT(display.messages[0],
              HasSubstr("受信ファイルは別のプログラムが受信または変換に使って"));
  EXPECT_THAT(display.messages[0], HasSubstr(kReceive));
  EXPECT_NE(display.process_caption, "MPF化完了");
  EXPECT_EQ(mpf_files(), 0u);

  fs.locked_files.clear();
  // At each yield the lock must still be held, or another program could change the file between
  // two reads. It is released when the scan ends.
  display.on_yield = [&] { EXPECT_EQ(fs.locked_files, std::set<std::string>{kReceive}); };
  EXPECT_EQ(scan("\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r").outcome, ScanOutcome::kCompleted);
  EXPECT_TRUE(fs.locked_files.empty());
}

// Bytes to payload text by the character table: the inverse of the decoding.
std::string encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "012345ABCDEFGHIJKLMNOPQRSTUVWXYZ6789:;abcdefghijklmnopqrstuvwxyz";
  // Without the cast a byte from 80 up could be negative, and its shifted bits would give a wrong
  // index.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    out += kAlphabet[at(i) & 63];
    out += kAlphabet[at(i + 1) & 63];
    out += kAlphabet[at(i + 2) & 63];
    out += kAlphabet[(at(i) >> 6) << 4 | (at(i + 1) >> 6) << 2 | at(i + 2) >> 6];
  }
  // A rest of one byte takes two characters and a rest of two takes three, with the places of the
  // absent bytes left at zero: FF alone gives "zk", from 63 and 48. No padding is added, so the
  // length alone tells the decoder how many bytes the tail has.
  if (bytes.size() - i == 1) {
    out += kAlphabet[at(i) & 63];
    out += kAlphabet[(at(i) >> 6) << 4];
  } else if (bytes.size() - i == 2) {
    out += kAlphabet[at(i) & 63];
    out += kAlphabet[at(i + 1) & 63];
    out += kAlphabet[(at(i) >> 6) << 4 | (at(i + 1) >> 6) << 2];
  }
  return out;
}

TEST_F(ScanFixture, RandomDataSurvivesTheRoundTrip) {
  // The fixed seed gives the same data at each run, so a failure can be repeated.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::string> originals;
  std::string content = "\"M\",\"ZWWWPAGE.BOX\"\r\n\"T\",\"no\",\"" + kBook + "\"\r\n";
  // The sizes leave rests of 0, 1 and 2 bytes, both for tiny records and around 300. 196609 is 3 *
  // 65536 + 1, one byte over 65536 full groups. Size 0 still has to give a file, an empty one.
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 299, 300, 301, 196609, (1 << 20) + 2}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(byte(rng));
    content += "\"D\",\"x\",\"" + encode(data) + "\"\r\n";
    originals.push_back(std::move(data));
  }
  // Not a multiple of four, so the reads cut the groups of four characters at changing places.
  fs.read_chunk = 4099;
  const ScanResult result = scan(content);
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(contents(result), originals);
}

// A scratch folder on the real disk, removed with everything in it.
struct DiskFolder {
  std::filesystem::path dir;
  DiskFolder() {
    // An array and not a pointer to a literal, since mkdtemp() writes the chosen letters over the
    // X's.
    char pattern[] = "/tmp/bt_scan_XXXXXX";
    // EXPECT because the ASSERT macros return from the function they stand in, which a constructor
    // does not allow.
    EXPECT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  ~DiskFolder() { std::filesystem::remove_all(dir); }
  void write(const char* name, const std::string& content) const {
    // The stream is closed at the end of the statement, so the bytes are in the file before a scan
    // opens it. An existing file is emptied first.
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      out.insert(entry.path().filename().string());
    return out;
  }
};

// The form of a scan on the real disk, reading `receive_path`.
struct DiskScan {
  test::FakeMainDisplay display;
  test::FakeClock clock;
  std::unique_ptr<FileSystem> disk = make_posix_file_system();
  FrmMain form{display, *disk, clock};
  DiskScan(const std::filesystem::path& tmp_dir, const std::filesystem::path& receive_path) {
    form.tmp_dir = tmp_dir.string();
    form.receive_path = receive_path.string();
  }
};

TEST(ScanOnDisk, AKilledScanLeavesNoFinishedNameAndTheNextScanClearsItsTemporary) {
  DiskFolder folder;
  const std::string receive = (folder.dir / "getdata.txt").string();
  folder.write("getdata.txt",
               "\"T\",\"" + kBook + "\"\r\"D\",\"" + std::string(200000, '0') + "\"\r");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stops for good in the middle of the record, its file created.
    DiskScan killed(folder.dir, receive);
    killed.clock.reading_step = std::chrono::milliseconds(20);  // the decoding yields
    const auto temporary =
        folder.dir / mpf_temporary_name("20261220-040506.mpf", own_writer_mark(this_machine()));
    killed.display.on_yield = [&] {
      if (!std::filesystem::exists(temporary)) return;
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    };
    (void)extract_mpf(killed.form);
    ::_exit(1);
  }
  ::close(ready[1]);
  pollfd waiting{ready[0], POLLIN, 0};
  char signal_byte = 0;
  const bool mid_write = ::poll(&waiting, 1, 30000) == 1 && ::read(ready[0], &signal_byte, 1) == 1;
  ::close(ready[0]);
  const std::string left =
      mpf_temporary_name("20261220-040506.mpf", {child, process_start(child, this_machine())});
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(mid_write) << "the child never got into the middle of the record";
  EXPECT_EQ(folder.names(), (std::set<std::string>{"getdata.txt", left}));

  DiskScan next(folder.dir, receive);
  folder.write("getdata.txt", "\"T\",\"" + kBook + "\"\r\"D\",\"z01l\"\r");
  EXPECT_EQ(extract_mpf(next.form).outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(folder.names(), (std::set<std::string>{"getdata.txt", "20261220-040506.mpf",
                                                   "20261220-040506.index.tsv"}));
}

// The working folder moved away while a record is written: the scan ends its
// files in the folder it began them in, leaves no temporary file there, and
// says that the folder has gone.
TEST(ScanOnDisk, AFolderMovedAwayDuringTheScanKeepsNoTemporaryAndIsSaidToHaveGone) {
  DiskFolder folder;
  std::filesystem::create_directory(folder.dir / "tmp");
  folder.write("getdata.txt", "\"T\",\"" + kBook + "\"\r\"D\",\"" + std::string(200000, '0') +
                                  "\"\r\"D\",\"DDDD\"\r");
  DiskScan scan(folder.dir / "tmp", folder.dir / "getdata.txt");
  scan.clock.reading_step = std::chrono::milliseconds(20);  // the decoding yields
  bool moved = false;
  scan.display.on_yield = [&] {
    const auto temporary =
        folder.dir / "tmp" /
        mpf_temporary_name("20261220-040506.mpf", own_writer_mark(this_machine()));
    if (moved || !std::filesystem::exists(temporary)) return;
    moved = true;  // with the first record's temporary file in it
    std::filesystem::rename(folder.dir / "tmp", folder.dir / "moved");
  };
  const ScanResult result = extract_mpf(scan.form);
  ASSERT_TRUE(moved);
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.dir / "moved"))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"20261220-040506.mpf", "20261220-040506_2.mpf",
                                         "20261220-040506.index.tsv"}));
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "tmp/20261220-040506.mpf"));
  ASSERT_EQ(scan.display.messages.size(), 1u);
  EXPECT_THAT(scan.display.messages[0],
              HasSubstr("変換中に作業フォルダが移動されたか、削除されました"));
  EXPECT_THAT(scan.display.messages[0], HasSubstr("作られた 2 個のMPFファイル"));
}

TEST(ScanOnDisk, AnOldIndexWhoseFilesWereDeletedKeepsItsNameAndContent) {
  DiskFolder folder;
  folder.write("getdata.txt", "\"DDDD\"\r");
  folder.write("20261220-040506.index.tsv", "the user's");
  DiskScan scan(folder.dir, folder.dir / "getdata.txt");
  const ScanResult result = extract_mpf(scan.form);
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  EXPECT_TRUE(scan.display.messages.empty());
  // The plain .mpf name is free and is used, but the index beside it is not, so file and index
  // carry different numbers here.
  EXPECT_EQ(result.index_path, (folder.dir / "20261220-040506_2.index.tsv").string());
  EXPECT_EQ(folder.names(),
            (std::set<std::string>{"getdata.txt", "20261220-040506.mpf",
                                   "20261220-040506.index.tsv", "20261220-040506_2.index.tsv"}));
  std::ifstream old(folder.dir / "20261220-040506.index.tsv");
  std::string content;
  std::getline(old, content);
  EXPECT_EQ(content, "the user's");
}

// After a power cut, or once the writer has ended, the id in a leftover's
// name may belong to a process that runs now: the start in the name tells it
// from the writer, however long ago the file was written.
TEST(ScanOnDisk, ALeftoverWhoseIdARunningProcessGotLaterIsCleared) {
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const std::optional<ProcessStart> started = process_start(holders.live, this_machine());
  ASSERT_TRUE(started);
  const ProcessStart earlier{started->ticks - 1, started->boot};
  const ProcessStart before_the_boot{started->ticks, std::string(32, 'e')};
  DiskFolder folder;
  folder.write("getdata.txt", "");
  auto name = [&](const char* stamp, std::optional<ProcessStart> start) {
    return mpf_temporary_name(stamp, {holders.live, start});
  };
  const std::string running = name("20261219-235959.mpf", started);
  const std::string older_version = name("20261219-235959_2.mpf", std::nullopt);
  const std::string reused = name("20261219-235959_3.mpf", earlier);
  const std::string rebooted = name("20261219-235959_4.mpf", before_the_boot);
  for (const std::string& left : {running, older_version, reused, rebooted})
    folder.write(left.c_str(), "x");
  // Written an hour before its writer started, by the file's time: the clock
  // may have been set since.
  const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder.dir / running).c_str(), hour_ago, 0), 0);
  DiskScan scan(folder.dir, folder.dir / "getdata.txt");
  EXPECT_EQ(extract_mpf(scan.form).outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(folder.names(), (std::set<std::string>{"getdata.txt", running, older_version}));
}

TEST(ScanOnDisk, AWorkingFolderRemovedSinceStartUpIsMadeAgain) {
  DiskFolder folder;
  folder.write("getdata.txt", "\"DDDD\"\r");
  // The folder "tmp" is not created here; the scan has to do it.
  DiskScan scan(folder.dir / "tmp", folder.dir / "getdata.txt");
  const ScanResult result = extract_mpf(scan.form);
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  EXPECT_THAT(result.written_paths, ElementsAre((folder.dir / "tmp/20261220-040506.mpf").string()));
  EXPECT_TRUE(scan.display.messages.empty());
}

TEST(ScanOnDisk, WritesBesideAnExistingFileOnARealDisk) {
  char pattern[] = "/tmp/bt_scan_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  {
    std::ofstream(dir / "getdata.txt", std::ios::binary)
        << "\"T\",\"" << kBook << "\"\r\n\"D\",\"z01l\"\r\n\"D\",\"zzzz\"\r\n";
    std::ofstream(dir / "20261220-040506.mpf", std::ios::binary) << "keep";
  }
  test::FakeMainDisplay display;
  test::FakeClock clock;
  auto fs = make_posix_file_system();
  FrmMain form{display, *fs, clock};
  form.separator = '/';
  form.tmp_dir = dir.string();
  form.receive_path = (dir / "getdata.txt").string();

  const ScanResult result = extract_mpf(form);
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(result.outcome, ScanOutcome::kCompleted);
  ASSERT_EQ(result.written_paths.size(), 2u);
  EXPECT_EQ(result.written_paths[0], (dir / "20261220-040506_2.mpf").string());
  EXPECT_EQ(read(result.written_paths[0]), kZ01l);
  EXPECT_EQ(read(result.written_paths[1]), kZzzz);
  EXPECT_EQ(read(dir / "20261220-040506.mpf"), "keep");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bt
