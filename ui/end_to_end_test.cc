// The program as a whole: the real window, the real serial adapter on a
// pseudo-terminal (the test writes the handheld's bytes into its master end),
// the settings store in a temporary file and the real disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "posix/device_lock.h"
#include "posix/modem_line_watcher.h"
#include "posix/posix_file_system.h"
#include "qt/qt_settings_store.h"
#include "qt/tty_serial_port.h"
#include "serial/port_settings.h"
#include "tests/fakes/fake_clock.h"
#include "tests/support/other_program.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_test_app.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"

namespace bt {
namespace {

using bt::test::run_events_until;

std::string utf8(const QString& s) { return s.toStdString(); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Whether this process holds a descriptor of the file at `path`.
bool holds_descriptor_of(const std::string& path) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::equivalent(fs::read_symlink(entry.path(), ec), path, ec)) return true;
  }
  return false;
}

// A receive file as the handheld sends it: the box header, the title record
// (its last field is "ブック" in Shift_JIS) and two data records, long enough
// that the first receive event comes before the end.
struct Transfer {
  std::string bytes;
  std::string first_mpf;
  std::string second_mpf;
};

Transfer make_transfer() {
  Transfer t;
  std::string payload;
  for (int i = 0; i < 300; ++i) {
    payload += "z01l";  // FF 00 41
    t.first_mpf += std::string("\xFF\x00\x41", 3);
  }
  payload += "DD";  // a tail of two characters gives one byte: 09
  t.first_mpf += '\x09';
  t.bytes = "\"M\",\"ZWWWPAGE.BOX\",\"1\"\r\n";
  t.bytes += "\"T\",\"NAME\",\"\x83\x75\x83\x62\x83\x4E\"\r\n";
  t.bytes += "\"D\",\"first\",\"" + payload + "\"\r\n";
  t.bytes += "\"D\",\"second\",\"DDDD\"\r\n";  // 09 89 49
  t.second_mpf = std::string("\x09\x89\x49", 3);
  return t;
}

// CTS as the handheld drops it at the end; a pseudo-terminal has no modem
// lines of its own.
struct PlayedCts : ModemLineSource {
  std::atomic<std::uint32_t>& cts;
  explicit PlayedCts(std::atomic<std::uint32_t>& c) : cts(c) {}
  ModemLineReading<ModemLineCounters> counters() override {
    return {Probe::kOk, {cts.load(), 0}, 0};
  }
  ModemLineReading<ModemLineLevels> levels() override { return {Probe::kUnsupported, {}, 0}; }
};

struct EndToEnd : ::testing::Test {
  QTemporaryDir scratch;
  std::unique_ptr<test::PtyPair> pty;
  std::unique_ptr<QtSettingsStore> store;
  std::atomic<std::uint32_t> cts_edges{0};
  std::unique_ptr<TtySerialPort> port;
  std::unique_ptr<FileSystem> fs = make_posix_file_system();
  test::FakeClock clock;  // names the .mpf files
  std::unique_ptr<MainWindow> window;
  std::vector<std::string> messages;
  std::string tmp_dir;

  void SetUp() override {
    ASSERT_TRUE(scratch.isValid());
    auto created = test::PtyPair::create();
    ASSERT_TRUE(created.is_ok()) << created.status().message();
    pty = std::move(created.value());

    store = std::make_unique<QtSettingsStore>(scratch.filePath("config/Vantorel.conf"));
    ASSERT_TRUE(store->SaveSetting(kSettingsApp, kSettingsSection, "COM1", pty->slave_path()));
    port = std::make_unique<TtySerialPort>(
        devices_named_in(*store), [this](int) { return std::make_unique<PlayedCts>(cts_edges); });

    window = std::make_unique<MainWindow>(*fs, clock, *port, *store);
    window->set_message_presenter([this](const QString& text) { messages.push_back(utf8(text)); });
    std::string program_dir = QFile::encodeName(scratch.filePath("data/Vantorel")).toStdString();
    window->Form_Load(program_dir);
    tmp_dir = program_dir + "/tmp";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    port.reset();
  }

  QWidget* find(const char* name) { return window->findChild<QWidget*>(QString::fromLatin1(name)); }
  std::string text_of(const char* name) { return utf8(qobject_cast<QLabel*>(find(name))->text()); }
  std::string panel(int n) {
    return utf8(window->findChild<QLabel*>(QStringLiteral("sb1_panel%1").arg(n))->text());
  }
  // Sends like the handheld, from a thread of its own (the adapter reads the
  // other end on this thread, so a full line must not block it), then waits
  // until the first block is stored and the adapter has read the rest.
  void send(const std::string& bytes) {
    std::atomic<bool> written{false};
    std::jthread writer([&] {
      EXPECT_TRUE(pty->write_all(bytes).is_ok());
      written = true;
    });
    ASSERT_TRUE(run_events_until([&] { return written.load(); }, 10000));
    ASSERT_TRUE(run_events_until([&] { return text_of("lbl_status").starts_with(" "); }, 10000))
        << "lbl_status shows \"" << text_of("lbl_status") << "\"";
    QTest::qWait(200);
  }
};

TEST_F(EndToEnd, StartUpFindsThePortAndLeavesItClosed) {
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(panel(1), "COM1：115200");
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_FALSE(port->PortOpen());
}

TEST_F(EndToEnd, APortHeldByAnotherProgramIsToldWithItsHolder) {
  test::OtherProgram holder("bt-holder", pty->slave_path());
  ASSERT_TRUE(holder.ready());
  test::AsAnOrdinaryUser exclusive_open_binds;
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  ASSERT_TRUE(run_events_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です\nbt-holder (PID " +
                                      std::to_string(holder.pid()) + ") が " + pty->slave_path() +
                                      " を開いています"}));
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_FALSE(port->PortOpen());
}

TEST_F(EndToEnd, StopAfterDataKeepsEveryByteAndTheTestButtonConvertsThem) {
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  ASSERT_EQ(panel(2), "OPEN");
  ASSERT_EQ(text_of("lbl_status"), "受信待機中");

  send(t.bytes);
  QTest::mouseClick(find("cmd_stop"), Qt::LeftButton);
  ASSERT_TRUE(run_events_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"受信を中断しました\nザウルス側も送信を中断してください"}));
  EXPECT_EQ(text_of("lbl_status"), " " + std::to_string(t.bytes.size()));
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_FALSE(port->PortOpen());
  EXPECT_EQ(read_file(tmp_dir + "/getdata.txt"), t.bytes);
  // An aborted reception is not converted.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(tmp_dir + "/20261220-040506.mpf")));

  QTest::mouseClick(find("Command1"), Qt::LeftButton);
  EXPECT_EQ(text_of("lbl_process"), "MPF化完了");
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506.mpf"), t.first_mpf);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506_2.mpf"), t.second_mpf);
}

TEST_F(EndToEnd, StopBeforeAnyDataClosesThePortAtOnceAndANewStartReceives) {
  const std::string locks = scratch.filePath("locks").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(locks)));
  port->set_lock_folder(locks);
  const std::string lock = locks + "/" + lock_file_name(pty->slave_path());
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  ASSERT_EQ(panel(2), "OPEN");
  ASSERT_TRUE(QFile::exists(QString::fromStdString(lock)));
  ASSERT_TRUE(holds_descriptor_of(tmp_dir + "/getdata.txt"));  // the check below sees it

  // The handheld sends nothing (the wrong port, a cable not plugged in).
  QTest::qWait(200);
  QTest::mouseClick(find("cmd_stop"), Qt::LeftButton);
  ASSERT_TRUE(run_events_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"受信を中断しました\nザウルス側も送信を中断してください"}));
  EXPECT_FALSE(port->PortOpen());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(lock))) << "the port's lock is left";
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_EQ(panel(4), "");
  EXPECT_EQ(text_of("lbl_status"), " 0");
  EXPECT_FALSE(find("cmd_stop")->isEnabled());
  for (const char* control : {"cmd_mpf_0", "Command1"}) EXPECT_TRUE(find(control)->isEnabled());
  EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("mnu_env_comm"))->isEnabled());
  EXPECT_FALSE(holds_descriptor_of(tmp_dir + "/getdata.txt")) << "the receive file is left open";
  EXPECT_EQ(window->form().folder_lock, nullptr);
  EXPECT_EQ(read_file(tmp_dir + "/getdata.txt"), "");

  // The next reception takes its transfer as any other.
  messages.clear();
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  ASSERT_EQ(panel(2), "OPEN");
  ASSERT_EQ(text_of("lbl_status"), "受信待機中");
  send(t.bytes);
  ++cts_edges;
  ASSERT_TRUE(run_events_until([&] { return text_of("lbl_process") == "MPF化完了"; }, 10000));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(port->PortOpen());
  EXPECT_EQ(read_file(tmp_dir + "/getdata.txt"), t.bytes);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506.mpf"), t.first_mpf);
}

// As an ordinary user meets it, after the start-up's check has opened and
// closed the port: a stop before any byte, then the start once more.
TEST_F(EndToEnd, StartingAgainAfterAStopBeforeAnyByteReceives) {
  test::AsAnOrdinaryUser exclusive_open_binds;
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  ASSERT_TRUE(messages.empty()) << messages.front();
  ASSERT_EQ(panel(2), "OPEN");
  QTest::mouseClick(find("cmd_stop"), Qt::LeftButton);
  const std::size_t told = messages.size();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  ASSERT_EQ(messages.size(), told) << messages.back();
  EXPECT_EQ(text_of("lbl_status"), "受信待機中");
  EXPECT_EQ(panel(2), "OPEN");

  send(t.bytes);
  ++cts_edges;
  ASSERT_TRUE(run_events_until([&] { return text_of("lbl_process") == "MPF化完了"; }, 10000));
  EXPECT_EQ(read_file(tmp_dir + "/getdata.txt"), t.bytes);
}

TEST_F(EndToEnd, CtsAtTheEndCompletesTheTransferAndConvertsIt) {
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  send(t.bytes);
  ++cts_edges;
  ASSERT_TRUE(run_events_until([&] { return text_of("lbl_process") == "MPF化完了"; }, 10000));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_FALSE(port->PortOpen());
  EXPECT_FALSE(find("cmd_stop")->isEnabled());
  EXPECT_TRUE(find("cmd_mpf_0")->isEnabled());
  EXPECT_EQ(read_file(tmp_dir + "/getdata.txt"), t.bytes);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506.mpf"), t.first_mpf);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506_2.mpf"), t.second_mpf);
}

// The handheld's library is its user's alone: the working folder and every
// file of a reception and its scan, whatever the umask would let others
// have, so that no other user can read them or lock the receive file.
TEST_F(EndToEnd, TheWorkingFolderAndItsFilesAreTheUsersAlone) {
  struct NoUmask {
    mode_t before = ::umask(0);
    ~NoUmask() { ::umask(before); }
  } no_umask;
  const std::string data = QFile::encodeName(scratch.filePath("data")).toStdString();
  ASSERT_TRUE(QDir(QString::fromStdString(data)).removeRecursively());
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);  // makes the folder again
  send(t.bytes);
  ++cts_edges;
  ASSERT_TRUE(run_events_until([&] { return text_of("lbl_process") == "MPF化完了"; }, 10000));
  const auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  };
  const struct {
    std::string path;
    mode_t mode;
  } cases[] = {
      {data, 0700},
      {data + "/Vantorel", 0700},
      {tmp_dir, 0700},
      {tmp_dir + "/getdata.txt", 0600},
      {tmp_dir + "/getdata.lock", 0600},
      {tmp_dir + "/20261220-040506.mpf", 0600},
      {tmp_dir + "/20261220-040506_2.mpf", 0600},
      {tmp_dir + "/20261220-040506.index.tsv", 0600},
  };
  for (const auto& c : cases) EXPECT_EQ(mode(c.path), c.mode) << c.path;
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// A cable that carries neither CTS nor DSR, as a pseudo-terminal is: the
// hint, and the button beside it that ends the reception as a line change
// would, with every byte and no word of an abort.
TEST_F(EndToEnd, ACableThatCannotShowTheEndIsToldAndTheWayOutItNamesConverts) {
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  EXPECT_EQ(panel(4), "CTS － DSR －");
  send(t.bytes);
  QWidget* hint = find("lbl_end_hint");
  QWidget* end = find("cmd_end");
  EXPECT_FALSE(end->isVisible());
  ASSERT_TRUE(
      run_events_until([&] { return hint->isVisible(); }, Reception::kEndHintQuietMs + 5000));
  EXPECT_EQ(text_of("lbl_end_hint"), "終了を検出できません");
  ASSERT_TRUE(end->isVisible());
  EXPECT_EQ(utf8(qobject_cast<QPushButton*>(end)->text()), "受信を終了して変換(&D)");
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(port->PortOpen());

  QTest::mouseClick(end, Qt::LeftButton);
  ASSERT_TRUE(run_events_until([&] { return text_of("lbl_process") == "MPF化完了"; }, 10000));
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_FALSE(hint->isVisible());
  EXPECT_FALSE(end->isVisible());
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_EQ(panel(4), "");
  EXPECT_FALSE(port->PortOpen());
  EXPECT_TRUE(find("cmd_mpf_0")->isEnabled());
  EXPECT_EQ(read_file(tmp_dir + "/getdata.txt"), t.bytes);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506.mpf"), t.first_mpf);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506_2.mpf"), t.second_mpf);
}

TEST_F(EndToEnd, TheEndByQuietCompletesTheTransferAndConvertsIt) {
  // Turned on in the settings dialog, for COM1.
  window->set_dialog_runner([](OptionsDialog& dialog) {
    dialog.quiet_end_check()->click();
    dialog.quiet_end_seconds()->setValue(1);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("cmd_set_0")), Qt::LeftButton);
  });
  window->findChild<QAction*>(QStringLiteral("mnu_env_comm"))->trigger();
  ASSERT_EQ(store->GetSetting(kSettingsApp, kSettingsSection, "COM1_QUIET", ""), "1");
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  send(t.bytes);
  ASSERT_TRUE(run_events_until([&] { return text_of("lbl_process") == "MPF化完了"; }, 10000));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(find("lbl_end_hint")->isVisible());
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_EQ(panel(4), "");
  EXPECT_FALSE(port->PortOpen());
  EXPECT_TRUE(find("cmd_mpf_0")->isEnabled());
  EXPECT_EQ(read_file(tmp_dir + "/getdata.txt"), t.bytes);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506.mpf"), t.first_mpf);
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506_2.mpf"), t.second_mpf);
}

// Whether `act` waited on the named pipe `fifo`: were it to wait in open()
// for the pipe's other end, a watchdog opens that end after ten seconds, so
// that the test ends either way.
bool waits_on_pipe(const QString& fifo, const std::function<void()>& act) {
  std::atomic<bool> returned{false};
  std::atomic<bool> had_to_release{false};
  {
    std::jthread watchdog([&](std::stop_token stop) {
      for (int i = 0; i < 100 && !returned && !stop.stop_requested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (returned) return;
      had_to_release = true;
      int other_end = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
      if (other_end >= 0) ::close(other_end);
    });
    act();
    returned = true;
  }
  return had_to_release;
}

// rm -rf of the working folder in the middle of a reception: the end of the
// transfer says that the file has gone and how much it had taken, and names no
// file that does not exist as holding the bytes.
TEST_F(EndToEnd, AWorkingFolderDeletedDuringAReceptionIsSaidToBeGone) {
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  send(t.bytes);
  ASSERT_TRUE(QDir(QString::fromStdString(tmp_dir)).removeRecursively());
  ++cts_edges;
  ASSERT_TRUE(run_events_until([&] { return !messages.empty(); }, 10000));
  ASSERT_EQ(messages.size(), 1u) << messages.back();
  EXPECT_NE(messages[0].find("受信した" + std::to_string(t.bytes.size()) +
                             "バイトを書き込んだ受信ファイルは、受信中に削除された"),
            std::string::npos)
      << messages[0];
  EXPECT_EQ(text_of("lbl_status"), " " + std::to_string(t.bytes.size()));
  EXPECT_NE(text_of("lbl_process"), "MPF化完了");
  EXPECT_FALSE(port->PortOpen());
}

// ﾌｧｲﾙ → 開く with the chooser answering `path`.
void open_file(MainWindow& window, const QString& path) {
  window.set_receive_file_chooser([path] { return path; });
  window.findChild<QAction*>(QStringLiteral("mnu_file_open"))->trigger();
}

TEST_F(EndToEnd, OpenTakesOnlyARegularFileAndNeverWaitsForAPipe) {
  const QString fifo = scratch.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(waits_on_pipe(fifo, [&] { open_file(*window, fifo); }))
      << "the window waited for the pipe's writer";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(utf8(fifo)), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("通常のファイルではありません"), std::string::npos) << messages[0];
  EXPECT_NE(text_of("lbl_process"), "MPF化完了");
}

TEST_F(EndToEnd, OpenMakesTheWorkingFolderAgainWhenItIsGone) {
  const Transfer t = make_transfer();
  const QString receive = scratch.filePath("saved.txt");
  { std::ofstream(QFile::encodeName(receive).toStdString(), std::ios::binary) << t.bytes; }
  ASSERT_TRUE(QDir(QString::fromStdString(tmp_dir)).removeRecursively());
  open_file(*window, receive);
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(text_of("lbl_process"), "MPF化完了");
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506.mpf"), t.first_mpf);
}

// What is planted under the receive file's name: the start of a reception
// neither waits on a pipe there nor writes through a link, and says what is
// in the way.
TEST_F(EndToEnd, AReceptionWritesOnlyIntoAFileOfItsOwn) {
  const std::string receive = tmp_dir + "/getdata.txt";
  const std::string target = QFile::encodeName(scratch.filePath("target")).toStdString();
  const struct {
    const char* name;
    std::function<int()> plant;
    const char* told;
  } cases[] = {
      {"a named pipe", [&] { return ::mkfifo(receive.c_str(), 0600); }, "名前付きパイプ"},
      {"a link to a file", [&] { return ::symlink(target.c_str(), receive.c_str()); },
       "シンボリックリンク"},
      {"a link to /dev/null", [&] { return ::symlink("/dev/null", receive.c_str()); },
       "シンボリックリンク"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    { std::ofstream(target, std::ios::binary) << "someone's file"; }
    ::unlink(receive.c_str());
    ASSERT_EQ(c.plant(), 0);
    EXPECT_FALSE(waits_on_pipe(QString::fromStdString(receive), [&] {
      QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
    })) << "the window waited for the pipe's other end";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(receive), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(c.told), std::string::npos) << messages[0];
    EXPECT_EQ(panel(2), "CLOSE");
    EXPECT_FALSE(port->PortOpen());
    EXPECT_TRUE(find("cmd_mpf_0")->isEnabled());
    EXPECT_EQ(read_file(target), "someone's file");
  }
}

// テスト４２３ scans the receive file as the reception writes it: a link
// planted under its name is refused with the reason, and what it leads to is
// neither read nor converted. Opened by the user through ﾌｧｲﾙ → 開く, the
// same link is the user's choice, and is converted.
TEST_F(EndToEnd, TheTestButtonReadsNoReceiveFileThroughALink) {
  const Transfer t = make_transfer();
  const std::string receive = tmp_dir + "/getdata.txt";
  const std::string target = QFile::encodeName(scratch.filePath("someone.txt")).toStdString();
  { std::ofstream(target, std::ios::binary) << t.bytes; }
  ::unlink(receive.c_str());
  ASSERT_EQ(::symlink(target.c_str(), receive.c_str()), 0);

  QTest::mouseClick(find("Command1"), Qt::LeftButton);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "受信ファイルを開けません。\n" + receive +
                             "\n通常のファイルではありません (シンボリックリンク)");
  EXPECT_NE(text_of("lbl_process"), "MPF化完了");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(tmp_dir + "/20261220-040506.mpf")));

  messages.clear();
  open_file(*window, QString::fromStdString(receive));
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(text_of("lbl_process"), "MPF化完了");
  EXPECT_EQ(read_file(tmp_dir + "/20261220-040506.mpf"), t.first_mpf);
}

// brenvik-scan while the window receives: whatever name it is given for the
// receive file, it finds the file locked and writes nothing.
TEST_F(EndToEnd, TheConsoleScannerKeepsOffTheFileTheWindowReceivesInto) {
  const Transfer t = make_transfer();
  QTest::mouseClick(find("cmd_mpf_0"), Qt::LeftButton);
  ASSERT_EQ(text_of("lbl_status"), "受信待機中");
  send(t.bytes.substr(0, 600));  // half a record

  const std::string receive = tmp_dir + "/getdata.txt";
  const std::string elsewhere = QFile::encodeName(scratch.filePath("elsewhere")).toStdString();
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(receive.c_str(), (elsewhere + "/symlink.txt").c_str()), 0);
  ASSERT_EQ(::link(receive.c_str(), (elsewhere + "/getdata.txt").c_str()), 0);
  const QString scan = QCoreApplication::applicationDirPath() + QStringLiteral("/brenvik-scan");
  const QString out = QString::fromStdString(elsewhere + "/out");
  struct Case {
    std::string name;
    std::string stdin_file;  // "" : none
  } cases[] = {
      {elsewhere + "/symlink.txt", ""}, {elsewhere + "/getdata.txt", ""}, {"/dev/stdin", receive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess run;
    if (!c.stdin_file.empty()) run.setStandardInputFile(QString::fromStdString(c.stdin_file));
    run.start(scan, {QString::fromStdString(c.name), out});
    ASSERT_TRUE(run.waitForFinished(10000));
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_EQ(run.readAllStandardOutput(), "");
    EXPECT_TRUE(QString::fromUtf8(run.readAllStandardError())
                    .contains(QStringLiteral("受信ファイルは別のプログラム")));
    EXPECT_FALSE(QFile::exists(out)) << "a folder made for a refused scan";
  }
  ASSERT_TRUE(run_events_until([&] { return text_of("lbl_status") == " 600"; }));
  EXPECT_TRUE(messages.empty());
}

// The program itself, started as a user would start it, with its settings
// and data under `home`. A watchdog kills it after 20 s: a program that hangs
// fails the test instead of stopping it.
struct ProgramRun {
  bool finished = false;
  QProcess::ExitStatus exit_status = QProcess::CrashExit;
  int exit_code = -1;
  std::string err;
};

ProgramRun run_program(const QString& home, const QStringList& args,
                       std::function<void()> in_child = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  QProcess run;
  run.setProcessEnvironment(env);
  if (in_child) run.setChildProcessModifier(in_child);
  run.start(QCoreApplication::applicationDirPath() + QStringLiteral("/brenvik-tolvane"), args);
  ProgramRun r;
  r.finished = run.waitForFinished(20000);
  if (!r.finished) {
    run.kill();
    run.waitForFinished();
  }
  r.exit_status = run.exitStatus();
  r.exit_code = run.exitCode();
  r.err = utf8(QString::fromUtf8(run.readAllStandardError()));
  return r;
}

// A settings file that is a pipe or a link to an endless device: the window
// comes up with the defaults and says why, without waiting on the pipe or
// reading the device without end.
TEST(ProgramWithHostileSettings, StartsWithTheDefaultsAndSaysWhy) {
  QTemporaryDir home;
  ASSERT_TRUE(QDir().mkpath(home.filePath("config")));
  const QString settings = home.filePath("config/Vantorel.conf");
  const struct {
    const char* name;
    std::function<bool()> make;
    const char* told;
  } cases[] = {
      {"a named pipe", [&] { return ::mkfifo(QFile::encodeName(settings).constData(), 0600) == 0; },
       "名前付きパイプ"},
      {"a link to /dev/zero", [&] { return QFile::link("/dev/zero", settings); }, "デバイス"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(settings);
    ASSERT_TRUE(c.make());
    const ProgramRun r = run_program(home.path(), {QStringLiteral("--quit-after-show")});
    EXPECT_TRUE(r.finished) << "the window did not come up: " << r.err;
    EXPECT_EQ(r.exit_status, QProcess::NormalExit);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(
        r.err.find("設定ファイルを読み込めないため、標準の設定を使います。\n" + utf8(settings)),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
  }
}

// Without a usable home, and without XDG_DATA_HOME, the program comes up,
// says why, and makes no folder anywhere: not where the home should be, not
// in the temporary folder or the current one, not at the root of the file
// system (root without HOME).
TEST(ProgramWithoutAHome, SaysWhyAndMakesNoFolderAnywhere) {
  QTemporaryDir scratch;
  for (const char* folder : {"tmp", "cwd", "runtime", "cache"})
    ASSERT_TRUE(QDir().mkpath(scratch.filePath(QString::fromLatin1(folder))));
  ASSERT_EQ(::chmod(QFile::encodeName(scratch.filePath("runtime")).constData(), 0700), 0);
  const QString file = scratch.filePath("file");
  { std::ofstream(QFile::encodeName(file).toStdString()) << "not a folder"; }
  const QString gone = scratch.filePath("gone");
  const bool root_had_one = QFileInfo::exists(QStringLiteral("/.local/share/Vantorel"));
  const struct {
    const char* name;
    std::optional<QString> home;
    const char* told;
  } cases[] = {
      {"unset", std::nullopt, "HOME が設定されていません"},
      {"empty", QString(), "HOME が空です"},
      {"relative", QStringLiteral("rel"), "HOME (rel) が絶対パスではありません"},
      {"missing", gone, "がありません"},
      {"a file", file, "はフォルダではありません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
      env.remove(QString::fromLatin1(name));
    if (c.home) env.insert(QStringLiteral("HOME"), *c.home);
    // What Qt and fontconfig would make for themselves goes here instead.
    env.insert(QStringLiteral("TMPDIR"), scratch.filePath("tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath("runtime"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath("cache"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(scratch.filePath("cwd"));
    run.start(QCoreApplication::applicationDirPath() + QStringLiteral("/brenvik-tolvane"),
              {QStringLiteral("--quit-after-show")});
    ASSERT_TRUE(run.waitForFinished(20000));
    const std::string err = utf8(QString::fromUtf8(run.readAllStandardError()));
    EXPECT_EQ(run.exitCode(), 0) << err;
    EXPECT_NE(err.find("ホームフォルダがないため"), std::string::npos) << err;
    EXPECT_NE(err.find(c.told), std::string::npos) << err;
    EXPECT_EQ(QDir(scratch.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(QDir(scratch.filePath("cwd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/.local/share/Vantorel")), root_had_one);
  }
}

// Past a file size limit (ulimit -f) a write fails and the program goes on,
// instead of the kernel's SIGXFSZ ending it without a word.
TEST(ProgramUnderAFileSizeLimit, IsNotKilledByAWriteTooLarge) {
  QTemporaryDir home;
  const ProgramRun r =
      run_program(home.path(), {QStringLiteral("--screenshot"), home.filePath("shots")}, [] {
        rlimit limit{1024, 1024};  // bytes; the pictures are larger
        ::setrlimit(RLIMIT_FSIZE, &limit);
      });
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exit_status, QProcess::NormalExit) << "killed by a signal: " << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
}

// Without a display the program says so in one line and fails, instead of
// Qt's abort; --help and --version still answer.
TEST(ProgramWithoutDisplay, SaysItNeedsAGraphicalSession) {
  const QString program =
      QCoreApplication::applicationDirPath() + QStringLiteral("/brenvik-tolvane");
  ASSERT_TRUE(QFile::exists(program));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    env.remove(QString::fromLatin1(name));
  }
  struct Case {
    QStringList args;
    int exit_code;
    const char* stdout_has;
    const char* stderr_has;
  } cases[] = {
      {{}, 1, "", "グラフィカルセッションが必要です"},
      {{QStringLiteral("--version")}, 0, "brenvik-tolvane", ""},
      {{QStringLiteral("--help")}, 0, "--screenshot", ""},
      // Told as such, not hidden behind the missing display.
      {{QStringLiteral("--bogus")},
       2,
       "",
       "brenvik-tolvane: 不明なオプションです: --bogus\n"
       "  使い方は brenvik-tolvane --help で表示されます。\n"},
  };
  for (const Case& c : cases) {
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(program, c.args);
    ASSERT_TRUE(run.waitForFinished(10000));
    const std::string out = utf8(QString::fromUtf8(run.readAllStandardOutput()));
    const std::string err = utf8(QString::fromUtf8(run.readAllStandardError()));
    SCOPED_TRACE(utf8(c.args.join(' ')) + " stderr: " + err);
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), c.exit_code);
    EXPECT_NE(out.find(c.stdout_has), std::string::npos);
    EXPECT_NE(err.find(c.stderr_has), std::string::npos);
    if (c.exit_code == 1) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
  }
}

// With a window system Qt's translations are loaded before the command line
// is read; its errors are still the program's own.
TEST(ProgramWithAWrongCommandLine, SaysWhatIsWrongInItsOwnWords) {
  QTemporaryDir home;
  const ProgramRun r = run_program(home.path(), {QStringLiteral("--screenshot")});
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("brenvik-tolvane: --screenshot の後にフォルダを指定してください。\n"
                       "  使い方は brenvik-tolvane --help で表示されます。\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace bt

// Qt lists the IPA fonts by their Japanese names in a Japanese locale (IPA
// Pゴシック) and by their English ones elsewhere; the windows must be drawn
// alike in both, pixel for pixel. Both runs check a port of the test's own:
// with the standard /dev/ttyS0, another program's start-up check (a test
// beside this one) could hold it during one run and not the other, and the
// status panel would differ for that.
TEST(ProgramInLocales, DrawsItsWindowsTheSameUnderJapaneseAndC) {
  if (locale_t ja = ::newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr)) {
    ::freelocale(ja);
  } else {
    GTEST_SKIP() << "the ja_JP.UTF-8 locale is not generated (scripts/setup --test makes it)";
  }
  const QString program =
      QCoreApplication::applicationDirPath() + QStringLiteral("/brenvik-tolvane");
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  auto pty = bt::test::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  ASSERT_TRUE(
      bt::QtSettingsStore(home.filePath(QStringLiteral(".config/Vantorel.conf")))
          .SaveSetting(bt::kSettingsApp, bt::kSettingsSection, "COM1", pty.value()->slave_path()));
  auto shots = [&](const char* lang) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE", "XDG_DATA_HOME",
                             "XDG_CONFIG_HOME", "QT_FONT_DPI", "QT_SCALE_FACTOR"}) {
      env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt's own remarks (no runtime folder, the offscreen plugin's limits)
    // are no messages of the program's.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.warning=false"));
    const QString dir = home.filePath(QString::fromLatin1(lang));
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(program, {QStringLiteral("--screenshot"), dir});
    EXPECT_TRUE(run.waitForFinished(20000));
    // Any message (the port check's among them) goes to stderr here.
    EXPECT_EQ(run.readAllStandardError().toStdString(), "") << lang;
    EXPECT_EQ(run.exitCode(), 0) << lang;
    return dir;
  };
  const QString c = shots("C");
  const QString ja = shots("ja_JP.UTF-8");
  for (const char* file : {"main-window.png", "settings-dialog.png"}) {
    SCOPED_TRACE(file);
    const QImage in_c(c + QLatin1Char('/') + QLatin1String(file));
    const QImage in_ja(ja + QLatin1Char('/') + QLatin1String(file));
    ASSERT_FALSE(in_c.isNull());
    ASSERT_EQ(in_c.size(), in_ja.size());
    int differ = 0;
    for (int y = 0; y < in_c.height(); ++y) {
      for (int x = 0; x < in_c.width(); ++x) differ += in_c.pixel(x, y) != in_ja.pixel(x, y);
    }
    EXPECT_EQ(differ, 0);
  }
}
