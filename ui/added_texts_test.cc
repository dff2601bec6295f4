// Every text that the window and the dialog add to the form's own, in the
// states that show them, holds to one style (tests/support/text_style.h); and
// the keys that reach the added controls do not clash.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/qt_test_app.h"
#include "tests/support/text_style.h"
#include "tests/support/window_fixture.h"
#include "ui/options_dialog.h"

namespace bt {
namespace {

using test::utf8;

// The form's own texts, which stay as they are written, character for
// character, whatever the style of the additions.
const std::set<std::string>& form_texts() {
  static const std::set<std::string> texts = {
      "Brenvik Tolvane",
      "ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信(&R)",
      "MPF->HTML変換(&M)",
      "通信中断",
      "処理はザウルス・ライブラリデータの受信->以後、自動的にMPFデータ部分の抽出->4TO3変換->"
      "MPF化->HTML化の順番に進みます。　",
      "受信ﾊﾞｲﾄ数",
      "受信待機中",
      "MPF化",
      "MPF化完了",
      "エキサイト番組表などのMPFファイルを展開してHTMLファイルや画像ファイルを取り出し、"
      "パソコン上で利用できるようにします。",
      "テスト４２３",
      "通信設定",
      "ﾎﾟｰﾄｽﾃｰﾀｽ",
      "OPEN",
      "CLOSE",
      "ﾌｧｲﾙ(&F)",
      "開く(&O)",
      "閉じる(&X)",
      "設定(&E)",
      "通信設定(&C)",
      "ブラウザ設定(&B)",
      "ﾍﾙﾌﾟ(&H)",
      "目次",
      "バージョン(&V)",
      "ｼﾘｱﾙﾎﾟｰﾄの設定",
      "利用するｼﾘｱﾙﾎﾟｰﾄ",
      "ｼﾘｱﾙﾎﾟｰﾄ",
      "ｼﾘｱﾙﾎﾟｰﾄの設定(&S)",
      "転送ｽﾋﾟｰﾄﾞ",
      "ﾃﾞｰﾀ長",
      "ｽﾄｯﾌﾟﾋﾞｯﾄ",
      "ﾊﾟﾘﾃｨ",
      "Xﾊﾟﾗﾒｰﾀ",
      "CSﾓﾆﾀ",
      "速度以外を標準設定に戻す(&R)",
      "&OK",
      "ｷｬﾝｾﾙ",
      "受信を中断しました\nザウルス側も送信を中断してください",
  };
  return texts;
}

// A text found in the window, with where it was found.
struct Found {
  std::string where;
  std::string text;
};

void add(std::vector<Found>& out, const QObject* owner, const char* what, const QString& text) {
  if (text.trimmed().isEmpty()) return;
  out.push_back({utf8(owner->objectName()) + " " + what, utf8(text)});
}

// Every text that `root` and its children show: captions, titles, tooltips,
// list entries, placeholders and suffixes, menu items.
std::vector<Found> texts_in(QWidget* root) {
  std::vector<Found> out;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    if (w->isWindow()) add(out, w, "title", w->windowTitle());
    add(out, w, "tooltip", w->toolTip());
    if (auto* label = qobject_cast<QLabel*>(w)) add(out, w, "text", label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(out, w, "text", button->text());
    if (auto* frame = qobject_cast<QGroupBox*>(w)) add(out, w, "title", frame->title());
    if (auto* menu = qobject_cast<QMenu*>(w)) add(out, w, "title", menu->title());
    if (auto* line = qobject_cast<QLineEdit*>(w))
      add(out, w, "placeholder", line->placeholderText());
    if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      add(out, w, "prefix", spin->prefix());
      add(out, w, "text", spin->text());
    }
    if (auto* list = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < list->count(); ++i) {
        add(out, w, "entry", list->itemText(i));
        add(out, w, "entry tooltip", list->itemData(i, Qt::ToolTipRole).toString());
      }
    }
  }
  for (QAction* action : root->findChildren<QAction*>()) {
    add(out, action, "text", action->text());
    if (action->toolTip() != QString(action->text()).remove(QLatin1Char('&')))
      add(out, action, "tooltip", action->toolTip());
  }
  return out;
}

struct AddedTexts : test::WindowFixture {
  std::vector<Found> found;
  void collect(QWidget* root) {
    for (Found& f : texts_in(root)) found.push_back(std::move(f));
  }
  void collect_messages(const char* where) {
    for (const std::string& m : messages) found.push_back({where, m});
    messages.clear();
  }
};

// The rules themselves, on texts that break them and texts that do not: a
// check that finds nothing in the window must have been able to.
TEST(TextStyle, FindsWhatBreaksTheStyleAndNothingElse) {
  const struct {
    const char* text;
    bool faulty;
  } cases[] = {
      {"「設定」→「通信設定」", true},
      {"「設定」->「通信設定」", false},
      {"ケーブル（3線式）", true},
      {"ケーブル(3線式)", false},
      {"シリアルポートとの接続", true},
      {"ﾊﾝﾄﾞﾍﾙﾄﾞがDSRを変えたとき", true},
      {"状態バーの右端", true},
      {"ファイルを書きました", true},
      {"CTS も DSR も", true},
      {"10 秒", true},
      {"疑似端末 (pty)", true},
      {"CTSもDSRも", false},
      {"10秒", false},
      {"CTS ● DSR ○", false},
      {"ﾌﾚｰﾐﾝｸﾞ ｴﾗｰが発生しました。", false},               // two katakana words
      {"「usermod -aG dialout ユーザー名」を実行", false},  // a command keeps its blanks
      {"bt-guest-handhe (PID 12)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!test::text_style_faults(c.text).empty(), c.faulty) << c.text;
  }
}

TEST_F(AddedTexts, HoldToOneStyle) {
  // Devices and drivers of every kind the dialog tells apart.
  detected = {{"/dev/serial/by-id/usb-FTDI_FT232R-if00", "/dev/ttyUSB0", "FTDI", "FT232R USB UART",
               "A1B2C3"},
              {"/dev/ttyS0", "/dev/ttyS0", "", "", ""}};
  drivers = {{"/dev/ttyUSB0", {"ftdi_sio", false, {}}},
             {"/dev/ttyS0", {"serial8250", false, {}}},
             {"/dev/ttyACM0", {"cdc_acm", false, {}}},
             {"/dev/ttyUSB1", {"cp210x", false, {}}},
             {"/dev/pts/3", {"", true, {}}},
             {"/dev/ttyX9", {"mystery", false, {}}}};
  store.set("COM1", "/dev/ttyUSB0");
  store.set("COM2", "/dev/ttyACM0");
  store.set("COM3", "/dev/ttyUSB1");
  store.set("COM4", "/dev/pts/3");
  store.set("COM5", "/dev/ttyX9");
  store.set("COM6", "/dev/null");  // there, but no serial port
  store.set("COM7", "/dev/ttyS0");
  QTemporaryDir dev;  // a link, which the dialog follows to its device
  ASSERT_TRUE(dev.isValid());
  const QString link = dev.filePath(QStringLiteral("my-adapter"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
  store.set("COM8", link.toStdString());
  store.set("COM2_QUIET", "10");
  load_and_show();

  // A reception on a cable that cannot show its end, with the hint and its
  // way out; then the scan of what came, which leaves its files in panel 3's
  // tooltip.
  port.modem_lines = {};
  click("cmd_mpf_0");
  port.receive(
      "\"M\",\"ZWWWPAGE.BOX\"\r\n\"T\",\"NAME\",\"\x83\x75\x83\x62\x83\x4E\"\r\n"
      "\"D\",\"x\",\"DDDD\"\r\n");
  ASSERT_TRUE(port.quiet());
  ASSERT_TRUE(find("cmd_end")->isVisible());
  collect(window.get());
  click("cmd_end");
  ASSERT_TRUE(port.quiet());
  ASSERT_EQ(utf8(find<QLabel>("lbl_process")->text()), "MPF化完了");
  collect(window->statusBar());
  collect_messages("the scan");

  action("mnu_help_index")->trigger();
  action("mnu_help_about")->trigger();
  window->set_folder_opener([](const QString&) { return false; });
  action("mnu_file_folder")->trigger();
  collect_messages("the menus");

  // The dialog, on every COM number.
  window->set_dialog_runner([this](OptionsDialog& dialog) {
    for (int port_index = 0; port_index < 8; ++port_index) {
      dialog.list("PORT")->setCurrentIndex(port_index);
      collect(&dialog);
    }
  });
  action("mnu_env_comm")->trigger();
  collect_messages("the dialog");

  std::set<std::string> added;
  for (const Found& f : found) {
    if (form_texts().count(f.text) > 0) continue;
    added.insert(f.text);
    for (const std::string& fault : test::text_style_faults(f.text))
      ADD_FAILURE() << f.where << ": " << fault;
  }
  // Found where they are, so the check above has read the additions.
  for (const char* expected :
       {"受信を終了して変換(&D)", "終了を検出できません", "無通信で終了(&Q)", "COM1の機器(&D)",
        "保存先を開く(&W)", "ﾄﾞﾗｲﾊﾞ：疑似端末(pty)\n終了の検出：できません(CTSもDSRもなし)"}) {
    EXPECT_EQ(added.count(expected), 1u) << expected;
  }
}

// The letter of the accelerator in `text` ("保存先を開く(&W)": W); 0 for none.
QChar accelerator(const QString& text) {
  for (qsizetype i = text.indexOf(QLatin1Char('&')); i >= 0 && i + 1 < text.size();
       i = text.indexOf(QLatin1Char('&'), i + 2)) {
    if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toUpper();
  }
  return QChar();
}

// Name -> letter of every control in `controls`, failing where two share one.
std::map<std::string, QChar> accelerators(
    const std::vector<std::pair<QObject*, QString>>& controls) {
  std::map<std::string, QChar> letters;
  std::map<QChar, std::string> owner;
  for (const auto& [control, text] : controls) {
    const QChar letter = accelerator(text);
    if (letter.isNull()) continue;
    const std::string name = utf8(control->objectName());
    letters[name] = letter;
    auto [it, fresh] = owner.emplace(letter, name);
    EXPECT_TRUE(fresh) << "Alt+" << utf8(letter) << ": " << it->second << " and " << name;
  }
  return letters;
}

std::vector<std::pair<QObject*, QString>> labelled(QWidget* root) {
  std::vector<std::pair<QObject*, QString>> out;
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
    out.emplace_back(button, button->text());
  for (QGroupBox* frame : root->findChildren<QGroupBox*>()) out.emplace_back(frame, frame->title());
  return out;
}

TEST_F(AddedTexts, TheAddedControlsHaveAcceleratorsThatDoNotClash) {
  load_and_show();
  // The window: its buttons beside the menu bar's titles.
  std::vector<std::pair<QObject*, QString>> window_level = labelled(window->centralWidget());
  for (QAction* menu : window->menuBar()->actions())
    window_level.emplace_back(menu->menu(), menu->text());
  const auto in_window = accelerators(window_level);
  EXPECT_EQ(in_window.count("cmd_end"), 1u);
  // Each menu's items.
  for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
    SCOPED_TRACE(utf8(menu->objectName()));
    std::vector<std::pair<QObject*, QString>> items;
    for (QAction* item : menu->actions()) items.emplace_back(item, item->text());
    const auto in_menu = accelerators(items);
    if (menu->objectName() == QStringLiteral("mnu_fiel")) {
      EXPECT_EQ(in_menu.count("mnu_file_folder"), 1u);
    }
  }

  // The dialog: the added controls are reached in one step, not by Tabs from
  // the top.
  window->set_dialog_runner([this](OptionsDialog& dialog) {
    const auto in_dialog = accelerators(labelled(&dialog));
    EXPECT_EQ(in_dialog.count("fr_device"), 1u);
    EXPECT_EQ(in_dialog.count("chk_quiet_end"), 1u);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.list("PORT")->setFocus();
    QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(dialog.device_list()));
    QTest::keyClick(&dialog, Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(dialog.quiet_end_check()));
    EXPECT_TRUE(test::run_events_until([&] { return dialog.quiet_end_check()->isChecked(); }));
    dialog.reject();
  });
  action("mnu_env_comm")->trigger();
}

}  // namespace
}  // namespace bt
