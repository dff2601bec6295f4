#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/memory_file_system.h"
#include "tests/fakes/memory_settings_store.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/window_fixture.h"
#include "ui/contrast.h"
#include "ui/elided_label.h"
#include "ui/options_dialog.h"

namespace bt {
namespace {

using bt::test::run_events_until;

constexpr const char* kReceivePath = "/data/Vantorel/tmp/getdata.txt";

using test::utf8;

// A receive file of a box header, a title record whose third field is the
// book column ("ブック" in Shift_JIS) and one data record; the scan yields
// after each line. Its payload "z01l" decodes to FF 00 41.
const std::string kSample =
    "\"M\",\"ZWWWPAGE.BOX\"\r\n"
    "\"T\",\"NAME\",\"\x83\x75\x83\x62\x83\x4E\"\r\n"
    "\"D\",\"x\",\"z01l\"\r\n";
const std::string kSampleMpf("\xFF\x00\x41", 3);
// Named by the fake clock's time.
constexpr const char* kMpfPath = "/data/Vantorel/tmp/20261220-040506.mpf";

struct WindowFixture : test::WindowFixture {
  bool start_controls_enabled() {
    return find("cmd_mpf_0")->isEnabled() && find("Command1")->isEnabled() &&
           action("mnu_file_open")->isEnabled() && action("mnu_env_comm")->isEnabled();
  }
  bool start_controls_disabled() {
    return !find("cmd_mpf_0")->isEnabled() && !find("Command1")->isEnabled() &&
           !action("mnu_file_open")->isEnabled() && !action("mnu_env_comm")->isEnabled();
  }
};

// --- structure ---

TEST_F(WindowFixture, ControlsHaveTheirNamesTextsPlacesAndLooks) {
  load_and_show();
  enum Align { kLeft, kRight, kNone };
  struct Control {
    const char* name;
    const char* kind;
    const char* text;
    QRect place;  // in pixels, inside the client area
    bool enabled;
    Align align;
    QColor colour;  // invalid: the palette's own
  };
  const QColor kDefault;
  const Control controls[] = {
      {"cmd_mpf_0", "QToolButton", "ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信(&R)", {4, 4, 129, 77}, true, kNone, kDefault},
      {"cmd_mpf_1", "QToolButton", "MPF->HTML変換(&M)", {4, 88, 129, 77}, true, kNone, kDefault},
      {"cmd_stop", "QPushButton", "通信中断", {140, 4, 81, 37}, false, kNone, kDefault},
      {"Label3",
       "QLabel",
       "処理はザウルス・ライブラリデータの受信->以後、自動的にMPFデータ部分の抽出->"
       "4TO3変換->MPF化->HTML化の順番に進みます。　",
       {224, 4, 197, 53},
       true,
       kLeft,
       QColor(0, 0, 255)},
      {"Label2", "QLabel", "受信ﾊﾞｲﾄ数", {140, 44, 77, 17}, true, kLeft, kDefault},
      {"lbl_status", "QLabel", "", {140, 60, 77, 17}, true, kRight, kDefault},
      {"lbl_process", "QLabel", "MPF化", {220, 64, 77, 13}, true, kRight, QColor(255, 0, 0)},
      {"pb1", "QProgressBar", nullptr, {304, 60, 117, 17}, true, kNone, kDefault},
      {"Label4",
       "QLabel",
       "エキサイト番組表などのMPFファイルを展開してHTMLファイルや画像ファイルを取り出し、"
       "パソコン上で利用できるようにします。",
       {140, 88, 281, 77},
       true,
       kLeft,
       QColor(0, 0, 255)},
      {"Command1", "QPushButton", "テスト４２３", {56, 176, 129, 69}, true, kNone, kDefault},
      {"Label1", "QLabel", nullptr, {180, 248, 193, 13}, true, kRight, kDefault},
  };
  QWidget* client = window->centralWidget();
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* w = find(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->inherits(c.kind));
    EXPECT_EQ(w->parentWidget(), client);
    EXPECT_EQ(w->geometry(), c.place);
    EXPECT_EQ(w->isEnabled(), c.enabled);
    if (c.text != nullptr) {
      if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        EXPECT_EQ(utf8(button->text()), c.text);
      }
      if (auto* label = qobject_cast<QLabel*>(w)) {
        EXPECT_EQ(utf8(label->text()), c.text);
      }
    }
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && c.align != kNone) {
      EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask,
                c.align == kRight ? Qt::AlignRight : Qt::AlignLeft);
    }
    if (c.colour.isValid()) {
      EXPECT_EQ(w->palette().color(QPalette::WindowText), c.colour);
    }
  }
  EXPECT_EQ(find<QLabel>("lbl_status")->frameShape(), QFrame::Box);
  EXPECT_EQ(find<QLabel>("lbl_status")->lineWidth(), 1);
  EXPECT_TRUE(find<QLabel>("Label3")->wordWrap());
  EXPECT_TRUE(find<QLabel>("Label4")->wordWrap());
  // Pictures above the captions, at their own sizes.
  EXPECT_EQ(find<QToolButton>("cmd_mpf_0")->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(find<QToolButton>("cmd_mpf_0")->iconSize(), QSize(106, 45));
  EXPECT_EQ(find<QToolButton>("cmd_mpf_1")->iconSize(), QSize(85, 34));
  EXPECT_FALSE(find<QToolButton>("cmd_mpf_0")->icon().isNull());
  EXPECT_FALSE(find<QToolButton>("cmd_mpf_1")->icon().isNull());
}

TEST_F(WindowFixture, WindowIsFixedWithTheClientAreaAndStatusBarOfTheForm) {
  load_and_show();
  EXPECT_EQ(utf8(window->windowTitle()), "Brenvik Tolvane");
  EXPECT_EQ(window->objectName(), "frm_main");
  // 6345 x 4365 twips below the menu bar: the controls' area and, at its
  // bottom, the 255-twip status bar over the full width.
  QWidget* client = window->centralWidget();
  QStatusBar* sb1 = window->statusBar();
  EXPECT_EQ(sb1->objectName(), "sb1");
  EXPECT_EQ(client->size(), QSize(423, 274));
  EXPECT_EQ(sb1->geometry(), QRect(0, client->geometry().bottom() + 1, 423, 17));
  EXPECT_EQ(window->height(), window->menuBar()->height() + 291);
  EXPECT_EQ(window->width(), 423);
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowIcon().isNull());
  QPoint off_centre =
      window->frameGeometry().center() - window->screen()->availableGeometry().center();
  EXPECT_LE(off_centre.manhattanLength(), 2);
}

TEST_F(WindowFixture, StatusPanelsStartWithTheirTextsAndTheNoticeNamesTheWorkingFolder) {
  // Before Form_Load (and so before the port check) the start texts stand.
  EXPECT_EQ(panel(1), "通信設定");
  EXPECT_EQ(panel(2), "ﾎﾟｰﾄｽﾃｰﾀｽ");
  load_and_show();
  EXPECT_EQ(utf8(find<QLabel>("sb1_panel3")->toolTip()), "/data/Vantorel/tmp");
  EXPECT_NE(panel(3).find("Vantorel"), std::string::npos);
  EXPECT_EQ(utf8(find<QLabel>("Label1")->toolTip()), "/data/Vantorel/tmp");
  EXPECT_NE(utf8(find<QLabel>("Label1")->text()).find("tmp"), std::string::npos);
}

TEST_F(WindowFixture, TheNoticeWritesTheHomeFolderAsTilde) {
  QString home = QDir::homePath();
  if (home == "/") GTEST_SKIP() << "no home folder";
  window->Form_Load(QFile::encodeName(home + "/.local/share/Vantorel").toStdString());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Shortened in the middle to the panel's width where it does not fit.
  auto* notice = find<ElidedLabel>("sb1_panel3");
  EXPECT_EQ(utf8(notice->full_text()), "~/.local/share/Vantorel/tmp");
  EXPECT_TRUE(panel(3).starts_with("~/")) << panel(3);
  EXPECT_EQ(notice->toolTip(), home + "/.local/share/Vantorel/tmp");
}

TEST_F(WindowFixture, MenusHoldTheirItemsInOrder) {
  struct Item {
    const char* name;
    const char* text;  // null: a separator
  };
  struct Menu {
    const char* name;
    const char* title;
    std::vector<Item> items;
  };
  const Menu menus[] = {
      {"mnu_fiel",
       "ﾌｧｲﾙ(&F)",
       {{"mnu_file_open", "開く(&O)"},
        {"mnu_file_folder", "保存先を開く(&W)"},
        {"mnu_file_sep1", nullptr},
        {"mnu_file_exit", "閉じる(&X)"}}},
      {"mnu_env",
       "設定(&E)",
       {{"mnu_env_comm", "通信設定(&C)"}, {"mnu_env_browser", "ブラウザ設定(&B)"}}},
      {"mnu_help", "ﾍﾙﾌﾟ(&H)", {{"mnu_help_index", "目次"}, {"mnu_help_about", "バージョン(&V)"}}},
  };
  QList<QAction*> bar = window->menuBar()->actions();
  ASSERT_EQ(bar.size(), 3);
  for (int m = 0; m < 3; ++m) {
    QMenu* menu = bar[m]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(utf8(menu->objectName()), menus[m].name);
    EXPECT_EQ(utf8(menu->title()), menus[m].title);
    QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(menus[m].items.size())) << menus[m].name;
    for (qsizetype i = 0; i < items.size(); ++i) {
      const Item& want = menus[m].items[i];
      EXPECT_EQ(utf8(items[i]->objectName()), want.name);
      EXPECT_EQ(items[i]->isSeparator(), want.text == nullptr) << want.name;
      if (want.text != nullptr) {
        EXPECT_EQ(utf8(items[i]->text()), want.text);
      }
    }
  }
}

// --- start-up ---

TEST_F(WindowFixture, StartUpChecksThePortAndLeavesItClosed) {
  load_and_show();
  EXPECT_EQ(panel(1), "COM1：115200");
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_FALSE(port.PortOpen());
  EXPECT_FALSE(find("cmd_stop")->isEnabled());
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), "");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window->form().receive_path, kReceivePath);
}

TEST_F(WindowFixture, StartUpReportsAMissingPortOnce) {
  store.set("PORT", "4");  // COM5
  load_and_show();
  EXPECT_EQ(messages,
            (std::vector<std::string>{"COM5は存在しません\nUSBシリアルアダプターを差し込むか、"
                                      "「設定」->「通信設定」で装置を選んでください。"}));
  EXPECT_EQ(panel(1), "COM5：115200");
}

TEST_F(WindowFixture, PortPanelTellsWhichDeviceItsComNumberMeans) {
  const char* by_id =
      "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
  detected = {{by_id, "/dev/ttyUSB0", "Prolific Technology Inc.", "USB-Serial Controller", ""}};
  drivers[by_id] = {"pl2303", false, UsbId{"067b", "2303"}};
  drivers["/dev/ttyS0"] = {"serial8250", false, std::nullopt};
  // A pty is no serial port the system lists, but its driver is still told.
  drivers["/dev/pts/99999"] = {"", true, std::nullopt};
  struct Case {
    const char* port;    // PORT
    const char* device;  // COMn of that port; null: absent
    const char* tooltip;
  } cases[] = {
      {"0", nullptr, "COM1：/dev/ttyS0\nﾄﾞﾗｲﾊﾞ：serial8250\n終了の検出：CTSとDSRの変化"},
      {"2", by_id,
       "COM3：/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0\n"
       "/dev/ttyUSB0\nProlific Technology Inc. USB-Serial Controller\n"
       "ﾄﾞﾗｲﾊﾞ：pl2303\n終了の検出：CTSとDSRの変化"},
      {"3", "/dev/pts/99999",
       "COM4：/dev/pts/99999\nﾄﾞﾗｲﾊﾞ：疑似端末(pty)\n終了の検出：できません(CTSもDSRもなし)"},
      // No device there: no driver either.
      {"1", "/dev/ttyUSB5", "COM2：/dev/ttyUSB5"},
  };
  load_and_show();
  for (const Case& c : cases) {
    store.values.clear();
    store.set("PORT", c.port);
    if (c.device != nullptr) store.set("COM" + std::to_string(std::stoi(c.port) + 1), c.device);
    window->set_dialog_runner([](OptionsDialog& dialog) { dialog.reject(); });
    action("mnu_env_comm")->trigger();
    auto* panel1 = find<QLabel>("sb1_panel1");
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), panel1->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(panel1, &hover);
    EXPECT_EQ(utf8(panel1->toolTip()), c.tooltip) << c.port;
    // Asked again, the tooltip says it once.
    QCoreApplication::sendEvent(panel1, &hover);
    EXPECT_EQ(utf8(panel1->toolTip()), c.tooltip) << c.port;
    EXPECT_EQ(panel(1), "COM" + std::to_string(std::stoi(c.port) + 1) + "：115200");
  }
}

// Without a usable home the window opens, says why once, and every action
// that needs the working folder is refused with the same words: nothing is
// received or converted, no folder is made.
TEST_F(WindowFixture, WithoutAHomeItSaysSoOnceAndMakesNoFolder) {
  const std::string why = "ホームフォルダがないため (HOME が設定されていません)";
  window->Form_Load(Result<std::string>(Status::error(ErrorCode::kNotFound, why)));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_EQ(messages, std::vector<std::string>{why});
  EXPECT_EQ(panel(1), "COM1：115200") << "the port check still runs";
  EXPECT_EQ(panel(3), "なし");
  window->set_receive_file_chooser([] { return QStringLiteral("/saved/getdata.txt"); });
  fs.files["/saved/getdata.txt"] = kSample;
  window->set_folder_opener([](const QString& folder) {
    ADD_FAILURE() << "opened " << utf8(folder);
    return true;
  });
  const struct {
    const char* action;
    std::function<void()> act;
  } cases[] = {
      {"receive", [&] { click("cmd_mpf_0"); }},
      {"test", [&] { click("Command1"); }},
      {"open", [&] { action("mnu_file_open")->trigger(); }},
      {"folder", [&] { action("mnu_file_folder")->trigger(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    messages.clear();
    c.act();
    EXPECT_EQ(messages, std::vector<std::string>{why});
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(window->reception().receiving());
  }
  EXPECT_TRUE(fs.directories.empty());
  EXPECT_EQ(fs.files.size(), 1u) << "only the saved receive file";
}

// --- texts from outside ---

// Whether Qt draws the label's text as markup rather than as it reads.
bool shown_as_markup(const QLabel& label) {
  return label.textFormat() == Qt::RichText ||
         (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// What a tooltip shows of `tip`: Qt takes it as HTML when it looks like some.
std::string tooltip_shows(const QString& tip) {
  QTextDocument shown;
  if (Qt::mightBeRichText(tip)) {
    shown.setHtml(tip);
  } else {
    shown.setPlainText(tip);
  }
  return utf8(shown.toPlainText());
}

// The names of `root`'s labels whose text holds "<", and those of them that
// draw it as markup.
struct MarkupSeen {
  std::set<std::string> holding;
  std::set<std::string> drawn_as_markup;
};
MarkupSeen markup_in(const QWidget& root) {
  MarkupSeen seen;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (!label->text().contains(QLatin1Char('<'))) continue;
    seen.holding.insert(utf8(label->objectName()));
    if (shown_as_markup(*label)) seen.drawn_as_markup.insert(utf8(label->objectName()));
  }
  return seen;
}

// A folder, a device or a maker's name that looks like HTML is shown as it
// reads, in the labels, the tooltips and the message box, never drawn bold.
TEST_F(WindowFixture, TextsFromOutsideShowAsTheyReadNeverAsMarkup) {
  const std::string folder = "/data/<b>Vantorel</b>";
  const char* device = "/dev/<b>ttyUSB0</b>";
  store.set("COM1", device);
  detected = {{device, device, "<b>FTDI</b>", "<i>FT232R</i>", ""}};
  drivers[device] = {"<b>ftdi_sio</b>", false, std::nullopt};
  window->Form_Load(folder);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Every display operation of the logic that takes a text, with such a
  // text. lbl_process and panel 2 show only their own words for a state.
  window->set_port_panel({1, "<b>115200</b>", device});
  window->set_status_caption("<b>1</b>");
  window->set_line_panel("<b>CTS</b>");
  window->set_end_hint("<b>hint</b>", "");

  const MarkupSeen seen = markup_in(*window);
  EXPECT_EQ(seen.holding, (std::set<std::string>{"Label1", "sb1_panel1", "sb1_panel3", "sb1_panel4",
                                                 "lbl_status", "lbl_end_hint"}));
  EXPECT_EQ(seen.drawn_as_markup, std::set<std::string>{});
  EXPECT_EQ(utf8(find<ElidedLabel>("Label1")->full_text()), folder + "/tmp");

  EXPECT_EQ(tooltip_shows(find("Label1")->toolTip()), folder + "/tmp");
  EXPECT_EQ(tooltip_shows(find("sb1_panel3")->toolTip()), folder + "/tmp");
  auto* panel1 = find<QLabel>("sb1_panel1");
  EXPECT_EQ(tooltip_shows(panel1->toolTip()), std::string("COM1：") + device);
  QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), panel1->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(panel1, &hover);
  EXPECT_EQ(
      tooltip_shows(panel1->toolTip()),
      std::string("COM1：") + device +
          "\n<b>FTDI</b> <i>FT232R</i>\nﾄﾞﾗｲﾊﾞ：<b>ftdi_sio</b>\n終了の検出：このﾄﾞﾗｲﾊﾞでは未確認");

  OptionsDialog dialog(store, nullptr, window.get(),
                       {[this] { return detected; }, {}, test::driver_table(drivers)});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const MarkupSeen in_dialog = markup_in(dialog);
  EXPECT_EQ(in_dialog.holding,
            (std::set<std::string>{"lbl_device", "lbl_device_facts", "lbl_device_driver"}));
  EXPECT_EQ(in_dialog.drawn_as_markup, std::set<std::string>{});
  EXPECT_EQ(tooltip_shows(dialog.findChild<QLabel*>(QStringLiteral("lbl_device_facts"))->toolTip()),
            "<b>FTDI</b> <i>FT232R</i>");
  dialog.close();

  window->set_message_presenter(nullptr);
  bool box_as_markup = true;
  test::when_modal_opens([&](QWidget& modal) {
    auto* text = modal.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(text, nullptr);
    box_as_markup = shown_as_markup(*text);
    qobject_cast<QMessageBox*>(&modal)->button(QMessageBox::Ok)->click();
  });
  window->show_message("受信ファイルは別のプログラム (PID 7 <b>cu</b>) が変換に使っています");
  EXPECT_FALSE(box_as_markup);
}

// The count box holds a count of 10 digits (9.3 GiB) with its blank, in
// every digit, without cutting its front off; a short count keeps the
// window's font.
TEST_F(WindowFixture, ATenDigitCountShowsWholeInTheCountBox) {
  load_and_show();
  auto* status = find<QLabel>("lbl_status");
  ASSERT_NE(status, nullptr);
  for (char digit = '0'; digit <= '9'; ++digit) {
    std::string count(11, digit);
    count[0] = ' ';
    SCOPED_TRACE(count);
    window->set_status_caption(count);
    const QFontMetrics fm = status->fontMetrics();
    // Inside the frame, less the half "x" a framed label keeps clear.
    const int room = status->contentsRect().width() - fm.horizontalAdvance(QLatin1Char('x')) / 2;
    EXPECT_LE(fm.horizontalAdvance(status->text()), room);
    EXPECT_LE(fm.height(), status->contentsRect().height());
  }
  window->set_status_caption(" 700");
  EXPECT_EQ(status->font(), window->font());
}

// --- the display operations ---

TEST_F(WindowFixture, MessageBoxHasTheTitleAndAnOkButtonOnly) {
  window->set_message_presenter(nullptr);
  load_and_show();
  QString title, text;
  QMessageBox::StandardButtons buttons;
  test::when_modal_opens([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    buttons = box->standardButtons();
    box->button(QMessageBox::Ok)->click();
  });
  window->show_message("COM3は存在しません");
  EXPECT_EQ(utf8(title), "Brenvik Tolvane");
  EXPECT_EQ(utf8(text), "COM3は存在しません");
  EXPECT_EQ(buttons, QMessageBox::Ok);
}

// Lines found while a box is up (who holds a busy port) join it below its
// text; once it has been closed they have nowhere to go.
TEST_F(WindowFixture, LinesAddedWhileTheBoxIsUpJoinIt) {
  window->set_message_presenter(nullptr);
  load_and_show();
  QString text;
  test::when_modal_opens([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    window->add_to_message("minicom (PID 4242) が /dev/ttyUSB0 を開いています");
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  window->show_message("COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です");
  EXPECT_EQ(utf8(text),
            "COM1は他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です\n"
            "minicom (PID 4242) が /dev/ttyUSB0 を開いています");
  window->add_to_message("cu (PID 4243) が /dev/ttyUSB0 を開いています");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowFixture, ProgressKeepsTheMaximumTheLogicSet) {
  load_and_show();
  auto* pb1 = find<QProgressBar>("pb1");
  struct Case {
    float max, value;
    int bar_max, bar_value;
  };
  const Case cases[] = {
      {1e10f, 4e9f, INT_MAX, INT_MAX},
      {400, 200, 400, 200},
      // A record too short to measure: a range of no width would draw as a
      // busy bar for good. It shows one step, full at the end.
      {0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    window->set_progress_min(0);
    window->set_progress_max(c.max);
    window->set_progress_value(c.value);
    EXPECT_EQ(window->progress_max(), c.max);
    EXPECT_TRUE(run_events_until([&] { return pb1->value() == c.bar_value; })) << c.max;
    EXPECT_EQ(pb1->minimum(), 0) << c.max;
    EXPECT_EQ(pb1->maximum(), c.bar_max) << c.max;
  }
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(WindowFixture, ProgressIsDrawnOnceForAllTheValuesOfAFrame) {
  load_and_show();
  auto* pb1 = find<QProgressBar>("pb1");
  QCoreApplication::processEvents();
  PaintCounter counter(pb1);
  // A record's worth of progress and the start of the next one, as a scan
  // sets it between two yields.
  window->set_progress_min(0);
  window->set_progress_max(400);
  for (int value = 0; value <= 400; value += 4) window->set_progress_value(value);
  window->set_progress_max(40);
  window->set_progress_value(12);
  EXPECT_EQ(counter.paints, 0);

  ASSERT_TRUE(run_events_until([&] { return pb1->value() == 12; }));
  EXPECT_EQ(pb1->maximum(), 40);
  window->yield();
  EXPECT_EQ(counter.paints, 1);
  // Nothing new: nothing to draw.
  window->set_progress_value(12);
  QTest::qWait(50);
  EXPECT_EQ(counter.paints, 1);
}

// --- bindings ---

TEST_F(WindowFixture, ReceiveButtonStartsAReceptionAndEscStopsIt) {
  load_and_show();
  port.calls.clear();
  click("cmd_mpf_0");
  EXPECT_TRUE(port.PortOpen());
  EXPECT_EQ(port.calls.back(), "open");
  EXPECT_TRUE(find("cmd_stop")->isEnabled());
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), "受信待機中");
  EXPECT_TRUE(start_controls_disabled());

  std::string bytes(600, 'x');
  ASSERT_TRUE(port.receive(bytes));
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), " 600");

  // The most recent event was a receive event: Esc ends the reception at once.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(run_events_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"受信を中断しました\nザウルス側も送信を中断してください"}));
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_FALSE(find("cmd_stop")->isEnabled());
  EXPECT_EQ(fs.files[kReceivePath], bytes);
  EXPECT_TRUE(start_controls_enabled());
}

TEST_F(WindowFixture, AStopBeforeAnyDataEndsTheReceptionAndANewStartWorks) {
  load_and_show();
  click("cmd_mpf_0");
  ASSERT_TRUE(find("cmd_stop")->isEnabled());
  find("cmd_stop")->setFocus();
  QTest::keyClick(find("cmd_stop"), Qt::Key_Space);
  // Nothing came: the port and the receive file close at once, and the
  // window is as before the start.
  EXPECT_FALSE(window->reception().receiving());
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_EQ(panel(4), "");
  EXPECT_EQ(messages,
            (std::vector<std::string>{"受信を中断しました\nザウルス側も送信を中断してください"}));
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), " 0");
  EXPECT_EQ(fs.files[kReceivePath], "");
  EXPECT_EQ(fs.open_writers, 0);
  EXPECT_FALSE(find("cmd_stop")->isEnabled());
  EXPECT_TRUE(start_controls_enabled());
  EXPECT_TRUE(find("cmd_mpf_0")->hasFocus());

  click("cmd_mpf_0");
  EXPECT_TRUE(find("cmd_stop")->isEnabled());
  EXPECT_EQ(window->form().activity(), Activity::kReceiving);  // no stop carried over
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), "受信待機中");
  EXPECT_TRUE(start_controls_disabled());
  std::string sent = kSample;
  while (sent.size() < 600) sent += "\"x\"\r\n";
  ASSERT_TRUE(port.receive(sent));
  port.line_change(comEvCTS);
  ASSERT_TRUE(port.quiet());
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
  EXPECT_EQ(fs.files[kReceivePath], sent);
  EXPECT_EQ(fs.files[kMpfPath], kSampleMpf);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(WindowFixture, EscDoesNothingWhileTheStopButtonIsDisabled) {
  load_and_show();
  port.calls.clear();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  QTest::qWait(300);  // longer than the button's click animation
  EXPECT_TRUE(port.calls.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window->form().activity(), Activity::kIdle);
}

TEST_F(WindowFixture, LineChangeEndsTheReceptionAndReenablesTheStartControls) {
  load_and_show();
  click("cmd_mpf_0");
  // 700 bytes: the sample, then records of a kind the scan passes over.
  std::string sent = kSample;
  while (sent.size() < 700) sent += "\"x\"\r\n";
  sent.resize(700);
  ASSERT_TRUE(port.receive(sent.substr(0, 512)));
  port.line_change(comEvCTS);
  port.waiting = sent.substr(512);  // the last bytes come after the line change
  EXPECT_FALSE(find("cmd_stop")->isEnabled());
  EXPECT_TRUE(start_controls_disabled());
  ASSERT_TRUE(port.quiet());
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), " 700");
  EXPECT_EQ(fs.files[kReceivePath], sent);
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
  EXPECT_EQ(fs.files[kMpfPath], kSampleMpf);
  EXPECT_FALSE(find("cmd_stop")->isEnabled());
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_TRUE(start_controls_enabled());
}

TEST_F(WindowFixture, TheLampsAreAFourthPanelThatLeavesTheOthersWhereTheyWere) {
  load_and_show();
  QLabel* lamps = find<QLabel>("sb1_panel4");
  ASSERT_NE(lamps, nullptr);
  QRect places[3];
  for (int i = 0; i < 3; ++i)
    places[i] = find(("sb1_panel" + std::to_string(i + 1)).c_str())->geometry();
  // Its box is drawn only around lamps: an empty one reads as a panel that
  // failed to show them.
  const auto framed = [lamps] {
    const QImage drawn = lamps->grab().toImage();
    const int middle = drawn.height() / 2;
    return drawn.pixel(0, middle) != drawn.pixel(2, middle);
  };
  EXPECT_EQ(panel(4), "");  // the start-up check has closed the port
  EXPECT_FALSE(framed());

  port.modem_lines = {LineLevel::kDown, LineLevel::kUp};
  click("cmd_mpf_0");
  EXPECT_EQ(panel(4), "CTS ○ DSR ●");
  EXPECT_TRUE(framed());
  EXPECT_EQ(panel(2), "OPEN");
  port.modem_lines.cts = LineLevel::kUp;
  port.line_change(comEvCTS);
  EXPECT_EQ(panel(4), "CTS ● DSR ●");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(find(("sb1_panel" + std::to_string(i + 1)).c_str())->geometry(), places[i]) << i;
  // After the three, and every lamp text fits without moving them.
  EXPECT_GT(lamps->geometry().left(), places[2].right());
  for (const char* text : {"CTS ● DSR ●", "CTS ○ DSR ○", "CTS － DSR －"})
    EXPECT_LE(lamps->fontMetrics().horizontalAdvance(QString::fromUtf8(text)),
              lamps->contentsRect().width())
        << text;
  EXPECT_EQ(window->statusBar()->height(), 17);

  click("cmd_stop");
  ASSERT_TRUE(run_events_until([&] { return !messages.empty(); }));
  EXPECT_EQ(panel(4), "");
  EXPECT_FALSE(framed());
}

TEST_F(WindowFixture, TheEndHintStandsInTheProcessLabelsPlaceUntilItIsWanted) {
  load_and_show();
  port.modem_lines = {};  // a three-wire cable: nothing to see
  click("cmd_mpf_0");
  EXPECT_EQ(panel(4), "CTS － DSR －");
  QLabel* hint = find<QLabel>("lbl_end_hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_FALSE(hint->isVisible());
  ASSERT_FALSE(port.receive(std::string(100, 'x')));
  ASSERT_TRUE(port.quiet());

  ASSERT_TRUE(hint->isVisible());
  EXPECT_EQ(utf8(hint->text()), "終了を検出できません");
  EXPECT_NE(utf8(hint->toolTip()).find("無通信で終了"), std::string::npos);
  EXPECT_TRUE(messages.empty()) << "not a message box";
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), " 100");
  // In the process label's place, over the idle bar, on one line of its own
  // height; the text fits.
  QRect process = find("lbl_process")->geometry();
  QRect bar = find("pb1")->geometry();
  EXPECT_EQ(hint->geometry(),
            QRect(process.left(), bar.top(), bar.right() - process.left() + 1, bar.height()));
  EXPECT_LE(hint->fontMetrics().horizontalAdvance(hint->text()), hint->contentsRect().width());
  QWidget* shown = window->centralWidget()->childAt(process.center());
  EXPECT_EQ(shown, hint);

  // It stays past the stop it asks for, until the scan takes the place back.
  click("cmd_stop");
  port.receive("y");
  ASSERT_TRUE(run_events_until([&] { return !messages.empty(); }));
  EXPECT_TRUE(hint->isVisible());
  click("Command1");
  EXPECT_FALSE(hint->isVisible());

  // And a new reception starts without it.
  click("cmd_mpf_0");
  port.receive(std::string(100, 'x'));
  ASSERT_TRUE(port.quiet());
  ASSERT_TRUE(hint->isVisible());
  click("cmd_stop");  // what the quiet time stored counts as received: the stop ends at once
  ASSERT_TRUE(find("cmd_mpf_0")->isEnabled());
  click("cmd_mpf_0");
  EXPECT_TRUE(window->reception().receiving());
  EXPECT_FALSE(hint->isVisible());
}

// 受信を終了して変換 comes with the hint, while the reception it ends runs,
// and is reached by the keyboard as well as by the mouse.
TEST_F(WindowFixture, TheHintsWayOutEndsTheReceptionAsCompleted) {
  load_and_show();
  port.modem_lines = {};
  QWidget* end = find("cmd_end");
  const struct {
    const char* name;
    std::function<void()> press;
  } cases[] = {
      {"a click", [&] { click("cmd_end"); }},
      {"its accelerator", [&] { QTest::keyClick(window.get(), Qt::Key_D, Qt::AltModifier); }},
      {"Tab from 通信中断, then Space",
       [&] {
         // テスト４２３ is disabled during the reception: Tab passes it by.
         find("cmd_stop")->setFocus();
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
         ASSERT_EQ(QApplication::focusWidget(), end);
         QTest::keyClick(end, Qt::Key_Space);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    click("cmd_mpf_0");
    EXPECT_FALSE(end->isVisible()) << "before the hint";
    ASSERT_FALSE(port.receive(std::string(100, 'x')));
    ASSERT_TRUE(port.quiet());
    ASSERT_TRUE(end->isVisible());
    EXPECT_TRUE(end->isEnabled());
    // Whole, in the window, and covering nothing.
    EXPECT_TRUE(window->centralWidget()->rect().contains(end->geometry()));
    EXPECT_LE(end->sizeHint().width(), end->width());
    for (const char* other : {"Command1", "Label4", "Label1", "lbl_end_hint"})
      EXPECT_FALSE(end->geometry().intersects(find(other)->geometry())) << other;

    c.press();
    // An accelerator clicks a moment later, as a button pressed on screen.
    ASSERT_TRUE(
        test::run_events_until([&] { return window->form().activity() == Activity::kDraining; }));
    ASSERT_TRUE(port.quiet());  // the drain's quiet time
    EXPECT_FALSE(window->reception().receiving());
    EXPECT_FALSE(end->isVisible());
    EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
    // The scan's own word on bytes without a box header; no abort.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find("受信を中断しました"), std::string::npos) << messages[0];
    EXPECT_NE(QApplication::focusWidget(), end);
  }
  // Gone with a stop, which is still the design's stop with its message.
  click("cmd_mpf_0");
  port.receive(std::string(100, 'x'));
  ASSERT_TRUE(port.quiet());
  ASSERT_TRUE(end->isVisible());
  click("cmd_stop");
  EXPECT_FALSE(end->isVisible());
  EXPECT_EQ(messages.back(), "受信を中断しました\nザウルス側も送信を中断してください");
}

TEST_F(WindowFixture, TheLatestLineErrorIsTheStatusTooltip) {
  load_and_show();
  click("cmd_mpf_0");
  port.raise(1004);
  port.raise(1009);
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->toolTip()), "ﾊﾟﾘﾃｨ ｴﾗｰが発生しました。");
  EXPECT_EQ(utf8(find<QLabel>("lbl_status")->text()), "受信待機中");
  EXPECT_TRUE(window->reception().receiving());

  // A new reception starts with no line event of its own.
  click("cmd_stop");
  click("cmd_mpf_0");
  ASSERT_TRUE(find("cmd_stop")->isEnabled());
  EXPECT_EQ(find<QLabel>("lbl_status")->toolTip(), QString());
}

TEST_F(WindowFixture, SecondPictureButtonAndBrowserItemDoNothing) {
  load_and_show();
  port.calls.clear();
  auto files_before = fs.files;
  click("cmd_mpf_1");
  action("mnu_env_browser")->trigger();
  QTest::qWait(50);
  EXPECT_TRUE(port.calls.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(fs.files, files_before);
  EXPECT_TRUE(start_controls_enabled());
}

TEST_F(WindowFixture, TestButtonScansTheReceiveFileWithTheStartControlsDisabled) {
  load_and_show();
  fs.files[kReceivePath] = kSample;
  bool disabled_during_scan = false;
  QTimer::singleShot(0, [&] { disabled_during_scan = start_controls_disabled(); });
  click("Command1");
  EXPECT_TRUE(disabled_during_scan);
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
  EXPECT_EQ(fs.files[kMpfPath], kSampleMpf);
  EXPECT_TRUE(start_controls_enabled());
  EXPECT_FALSE(port.PortOpen());  // the test needs no port
}

// MPF化完了 alone would say that the files are there: when the scan made
// none, or left the last record out, a box beside it says why, in the words
// brenvik-scan uses.
TEST_F(WindowFixture, TheTestButtonSaysWhyItMadeNoFileOrLeftARecordOut) {
  load_and_show();
  std::string lf_only = kSample;
  for (std::size_t at; (at = lf_only.find("\r\n")) != std::string::npos;) lf_only.erase(at, 1);
  struct Case {
    const char* name;
    std::string content;
    bool made_one;
    const char* told;
  };
  const Case cases[] = {
      {"an empty file", "", false, "受信ファイルは空です。"},
      {"no library data", "root:x:0:0:root:/root:/bin/bash\n", false,
       "受信ファイルにボックスヘッダ(ZWWWPAGE.BOXの\"M\"の行)がありません。"},
      {"lines in LF alone", lf_only, false, "受信ファイルの行がLFだけで区切られています。"},
      {"another box", "\"M\",\"OTHER.BOX\"\r\n", false, "ボックスヘッダにZWWWPAGE.BOXがない"},
      {"the last record cut off", kSample + "\"D\",\"y\",\"z01l", true,
       "受信ファイルの最後のデータレコード(2件目、13バイト)は途中で切れています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.files.erase(kMpfPath);
    messages.clear();
    fs.files[kReceivePath] = c.content;
    click("Command1");
    EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
    EXPECT_EQ(fs.files.count(kMpfPath), c.made_one ? 1u : 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(c.told)) << messages[0];
    EXPECT_TRUE(messages[0].ends_with(std::string("\n") + kReceivePath)) << messages[0];
  }
  messages.clear();
  fs.files[kReceivePath] = kSample;
  click("Command1");
  EXPECT_TRUE(messages.empty()) << "nothing to tell of a whole file";
}

// Enter and the keypad's Enter press the focused button, as Space does.
TEST_F(WindowFixture, EnterPressesTheFocusedButton) {
  load_and_show();
  for (Qt::KeyboardModifier keypad : {Qt::NoModifier, Qt::KeypadModifier}) {
    SCOPED_TRACE(keypad == Qt::KeypadModifier ? "keypad Enter" : "Return");
    const Qt::Key key = keypad == Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return;
    fs.files[kReceivePath] = kSample;
    fs.files.erase(kMpfPath);
    find("Command1")->setFocus();
    QTest::keyClick(find("Command1"), key, keypad);
    EXPECT_TRUE(run_events_until([&] { return fs.files.count(kMpfPath) == 1; }));

    find("cmd_mpf_0")->setFocus();
    QTest::keyClick(find("cmd_mpf_0"), key, keypad);
    EXPECT_TRUE(run_events_until([&] { return window->reception().receiving(); }));
    // After a receive event the stop ends the reception at once.
    ASSERT_TRUE(port.receive(std::string(600, 'x')));
    QTest::keyClick(find("cmd_stop"), key, keypad);
    ASSERT_TRUE(run_events_until([&] { return !window->reception().receiving(); }));
  }
}

// A control that its own action disables hands the focus to the one that
// matters now, never to MPF->HTML変換, which does nothing.
TEST_F(WindowFixture, TheFocusGoesToTheControlThatMattersNow) {
  load_and_show();
  auto focused = [] {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? utf8(w->objectName()) : "";
  };
  find("cmd_mpf_0")->setFocus();
  QTest::keyClick(find("cmd_mpf_0"), Qt::Key_Space);
  EXPECT_EQ(focused(), "cmd_stop");  // during the reception
  QTest::keyClick(find("cmd_stop"), Qt::Key_Space);
  EXPECT_EQ(focused(), "cmd_mpf_0");  // a stop before any data ends the reception at once
  QTest::keyClick(find("cmd_mpf_0"), Qt::Key_Space);
  EXPECT_EQ(focused(), "cmd_stop");
  // The line ends the transfer: nothing to press while the last bytes come
  // and the scan runs, then the start button again.
  std::string sent = kSample;
  while (sent.size() < 600) sent += "\"x\"\r\n";
  ASSERT_TRUE(port.receive(sent));
  port.line_change(comEvCTS);
  EXPECT_EQ(focused(), "frm_main");
  ASSERT_TRUE(port.quiet());
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
  EXPECT_EQ(focused(), "cmd_mpf_0");

  // The test button has it back after its scan.
  fs.files[kReceivePath] = kSample;
  find("Command1")->setFocus();
  QTest::keyClick(find("Command1"), Qt::Key_Space);
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
  EXPECT_EQ(focused(), "Command1");
}

// The menu item, a click on the 保存先 notice or on status panel 3 open the
// working folder in the file manager.
TEST_F(WindowFixture, TheWorkingFolderOpensFromTheMenuAndTheNotices) {
  load_and_show();
  std::vector<std::string> opened;
  bool opens = true;
  window->set_folder_opener([&](const QString& folder) {
    opened.push_back(utf8(folder));
    return opens;
  });
  action("mnu_file_folder")->trigger();
  QTest::mouseClick(find("Label1"), Qt::LeftButton);
  QTest::mouseClick(find("sb1_panel3"), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>(3, "/data/Vantorel/tmp"));
  EXPECT_TRUE(messages.empty());

  // Gone since the start: made again first.
  fs.directories.erase("/data/Vantorel/tmp");
  opens = false;  // no file manager
  action("mnu_file_folder")->trigger();
  EXPECT_EQ(fs.directories.count("/data/Vantorel/tmp"), 1u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("/data/Vantorel/tmp"), std::string::npos) << messages[0];
}

// After a scan, status panel 3's tooltip tells how many files it wrote and
// the newest one's name.
TEST_F(WindowFixture, PanelThreeTellsWhatTheLatestScanWrote) {
  load_and_show();
  auto tip = [&] { return utf8(find("sb1_panel3")->toolTip()); };
  EXPECT_EQ(tip(), "/data/Vantorel/tmp");
  fs.files[kReceivePath] = kSample + "\"D\",\"y\",\"z01l\"\r\n";
  click("Command1");
  EXPECT_EQ(tip(),
            "/data/Vantorel/tmp\n"
            "前回の変換で2個のファイルを作りました(最新：20261220-040506_2.mpf)");
  fs.files[kReceivePath] = "\"M\",\"OTHER.BOX\"\r\n";
  click("Command1");
  EXPECT_EQ(tip(), "/data/Vantorel/tmp\n前回の変換で作ったファイルはありません");
}

TEST_F(WindowFixture, ClosingTheWindowDuringAScanLetsTheScanFinish) {
  load_and_show();
  fs.files[kReceivePath] = kSample;
  QTimer::singleShot(0, [&] { window->close(); });
  click("Command1");
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
  EXPECT_EQ(window->form().activity(), Activity::kIdle);
}

TEST_F(WindowFixture, OpenScansTheChosenFileAndKeepsTheReceivePath) {
  load_and_show();
  fs.files["/home/u/old.txt"] = kSample;
  int chooser_calls = 0;
  window->set_receive_file_chooser([&] {
    ++chooser_calls;
    return QStringLiteral("/home/u/old.txt");
  });
  action("mnu_file_open")->trigger();
  EXPECT_EQ(chooser_calls, 1);
  EXPECT_EQ(window->form().receive_path, kReceivePath);
  EXPECT_EQ(fs.files[kMpfPath], kSampleMpf);  // into the working folder
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");

  // Declining the file dialog scans nothing.
  window->set_process_caption(ProcessCaption::kMpf);
  window->set_receive_file_chooser([] { return QString(); });
  action("mnu_file_open")->trigger();
  EXPECT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化");
}

TEST_F(WindowFixture, HelpItemsShowTheirTextsAndExitCloses) {
  load_and_show();
  action("mnu_help_index")->trigger();
  action("mnu_help_about")->trigger();
  ASSERT_EQ(messages.size(), 2u);
  for (const char* part : {"/data/Vantorel/tmp", "COMnの機器", "[Quillmere]", "COM1=/dev/ttyUSB0",
                           "dialout", "CTS ● DSR ○", "無通信で終了"}) {
    EXPECT_NE(messages[0].find(part), std::string::npos) << part;
  }
  EXPECT_EQ(messages[1], std::string("Brenvik Tolvane\nバージョン：") + BT_VERSION);
  action("mnu_file_exit")->trigger();
  EXPECT_FALSE(window->isVisible());
}

// --- readable colours ---

// qt6ct's "darker" scheme, its active colours in the order of QPalette's roles.
QPalette darker_palette() {
  const char* const colours[] = {"#ffffff", "#424245", "#979797",  "#5e5c5b", "#302f2e", "#4a4947",
                                 "#ffffff", "#ffffff", "#ffffff",  "#3d3d3d", "#222020", "#e7e4e0",
                                 "#12608a", "#f9f9f9", "#0986d3",  "#a70b06", "#5c5b5a", "#ffffff",
                                 "#3f3f36", "#ffffff", "#80ffffff"};
  QPalette palette;
  for (int role = 0; role < static_cast<int>(std::size(colours)); ++role) {
    palette.setColor(static_cast<QPalette::ColorRole>(role), QColor(colours[role]));
  }
  return palette;
}

Rgb rgb(const QColor& c) { return Rgb{c.red(), c.green(), c.blue()}; }

TEST_F(WindowFixture, ColouredTextsReadOnALightAndADarkPalette) {
  load_and_show();
  port.modem_lines = {};  // the end hint shows, in red
  click("cmd_mpf_0");
  ASSERT_FALSE(port.receive(std::string(10, 'x')));
  ASSERT_TRUE(port.quiet());
  const QColor kBlue(0, 0, 255);
  const QColor kRed(255, 0, 0);
  struct Text {
    const char* name;
    QColor design;
  };
  const Text texts[] = {
      {"Label3", kBlue}, {"Label4", kBlue}, {"lbl_process", kRed}, {"lbl_end_hint", kRed}};
  const QPalette light = QApplication::style()->standardPalette();
  struct Scheme {
    const char* name;
    QPalette palette;
    bool dark;
  };
  // Changed while the window is open, and back, as a desktop does.
  const Scheme schemes[] = {
      {"light", light, false}, {"darker", darker_palette(), true}, {"light again", light, false}};
  for (const Scheme& scheme : schemes) {
    SCOPED_TRACE(scheme.name);
    QApplication::setPalette(scheme.palette);
    QCoreApplication::processEvents();
    for (const Text& t : texts) {
      SCOPED_TRACE(t.name);
      QWidget* w = find(t.name);
      const QColor text = w->palette().color(QPalette::WindowText);
      const QColor background = w->palette().color(QPalette::Window);
      ASSERT_EQ(background, scheme.palette.color(QPalette::Window));
      const double ratio = contrast_ratio(rgb(text), rgb(background));
      if (!scheme.dark) {
        EXPECT_EQ(text, t.design) << "the design's own colour on a light palette";
      } else {
        EXPECT_GE(ratio, kMinTextContrast) << text.name().toStdString();
        EXPECT_EQ(text.hue(), t.design.hue());
        EXPECT_GT(text.lightness(), t.design.lightness());
      }
    }
  }
  QApplication::setPalette(light);
}

}  // namespace
}  // namespace bt
