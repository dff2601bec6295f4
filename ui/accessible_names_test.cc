// What a screen reader finds in the two windows: the accessible tree as
// AT-SPI hands it on, walked from each window.
#include "ui/accessible_names.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/qt_test_app.h"
#include "tests/support/window_fixture.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"

namespace bt {
namespace {

using bt::test::run_events_until;
using test::utf8;

// Trimmed, so that a name made only of blanks fails the checks for an empty one.
std::string name_of(QAccessibleInterface* iface) {
  return utf8(iface->text(QAccessible::Name).trimmed());
}

// The labels that a reader says before a control, in their order: Qt names a
// drop-down list on this platform by its entry, and its label only through
// the relation.
std::vector<std::string> labels_of(QAccessibleInterface* iface) {
  std::vector<std::string> labels;
  // Each pair holds an interface at the other end of the relation and the relation's kind; asking
  // for Label leaves the other kinds out.
  for (const auto& [label, relation] : iface->relations(QAccessible::Label)) {
    labels.push_back(name_of(label));
  }
  return labels;
}

// Every shown control of the tree, by object name; a list is one control,
// as readers take it, without its field and its popup.
void walk(QAccessibleInterface* iface, std::map<std::string, QAccessibleInterface*>& found,
          std::vector<QAccessibleInterface*>& all) {
  // An invisible node ends the walk for its whole branch, so a window has to be shown before its
  // tree is taken.
  if (iface == nullptr || iface->state().invisible) return;
  all.push_back(iface);
  if (QObject* object = iface->object(); object != nullptr && !object->objectName().isEmpty()) {
    // Nodes without an object name are found only in `all`. Where two share a name, the one walked
    // later replaces the earlier.
    found[utf8(object->objectName())] = iface;
  }
  // The list itself is already recorded here; only its children are left out.
  if (iface->role() == QAccessible::ComboBox) return;
  for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), found, all);
}

// A snapshot: the walk runs once, in the constructor, and later showing or hiding does not change
// it. Take a new one after each change of state. The interfaces belong to Qt and are not deleted
// here; they are usable only while their widgets live.
struct Tree {
  std::map<std::string, QAccessibleInterface*> by_name;
  std::vector<QAccessibleInterface*> all;
  explicit Tree(QWidget* window) {
    walk(QAccessible::queryAccessibleInterface(window), by_name, all);
  }
};

// A control a user works or reads a value from has something a reader can
// say; a text says what it shows, unless `composed` names it otherwise.
void expect_every_control_named(const Tree& tree) {
  for (QAccessibleInterface* iface : tree.all) {
    // An interface need not have a QObject behind it, so the trace falls back to an empty name and
    // the role alone tells which node failed.
    const QString object = iface->object() != nullptr ? iface->object()->objectName() : QString();
    SCOPED_TRACE(utf8(object) + " role " + std::to_string(iface->role()));
    switch (iface->role()) {
      case QAccessible::PushButton:
      case QAccessible::CheckBox:
      case QAccessible::SpinBox:
      case QAccessible::ProgressBar:
      case QAccessible::MenuItem:
      case QAccessible::Notification:
        EXPECT_FALSE(name_of(iface).empty());
        break;
      // The entry a list shows would pass as a name even with no caption tied to it, so a list is
      // judged by its labels instead.
      case QAccessible::ComboBox:
        EXPECT_FALSE(labels_of(iface).empty());
        break;
      // Other roles, plain texts among them, pass unchecked here; the tests compare those they
      // care about through expect_names().
      default:
        break;
    }
  }
}

struct Named {
  const char* object;
  const char* name;
};

// A missing object ends this list of names at once, since ASSERT returns from the helper, but the
// calling test goes on with its next check.
void expect_names(const Tree& tree, const std::vector<Named>& names) {
  for (const Named& n : names) {
    SCOPED_TRACE(n.object);
    auto it = tree.by_name.find(n.object);
    ASSERT_NE(it, tree.by_name.end()) << "not in the tree";
    EXPECT_EQ(name_of(it->second), n.name);
  }
}

struct MainWindowTree : test::WindowFixture {};

TEST_F(MainWindowTree, EveryControlHasTheNameAReaderSays) {
  load_and_show();
  struct State {
    const char* name;
    std::vector<Named> names;
  };
  // These hold both at rest and while receiving. Accelerator marks are gone but their letters
  // stay: a button text ending in "(&R)" is read as "(R)".
  const std::vector<Named> always = {
      {"cmd_mpf_0", "ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信(R)"},
      {"cmd_mpf_1", "MPF->HTML変換(M)"},
      {"cmd_stop", "通信中断"},
      {"Command1", "テスト４２３"},
      {"Label2", "受信ﾊﾞｲﾄ数"},
      {"lbl_process", "MPF化"},
      {"pb1", "MPF化の進み具合"},
      {"Label1", "保存先：/data/Vantorel/tmp"},
      {"sb1_panel1", "通信設定: COM1：115200"},
      {"sb1_panel3", "保存先: /data/Vantorel/tmp"},
  };
  // The order matters: both states use one window, and the second is reached from the first by
  // starting a reception.
  const State states[] = {
      {"at rest",
       {{"lbl_status", "受信ﾊﾞｲﾄ数"},
        {"sb1_panel2", "ポートの状態: CLOSE"},
        {"sb1_panel4", "CTSとDSR: なし"}}},
      {"receiving",
       {{"lbl_status", "受信ﾊﾞｲﾄ数: 707"},
        {"sb1_panel2", "ポートの状態: OPEN"},
        {"sb1_panel4", "CTSとDSR: CTS オン DSR オフ"}}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    if (std::string(state.name) == "receiving") {
      // Set before the click, so the reception starts with these levels. Up then down is read as
      // CTS オン, DSR オフ, and the 707 bytes give the count in lbl_status.
      port.modem_lines = {LineLevel::kUp, LineLevel::kDown};
      click("cmd_mpf_0");
      ASSERT_TRUE(port.receive(std::string(707, 'x')));
    }
    // Built inside the loop, after the state is reached, because the names and the visible
    // controls differ between the two.
    Tree tree(window.get());
    expect_every_control_named(tree);
    expect_names(tree, always);
    expect_names(tree, state.names);
    // The count is read with its caption, which labels it.
    EXPECT_EQ(labels_of(tree.by_name.at("lbl_status")), std::vector<std::string>{"受信ﾊﾞｲﾄ数"});
  }
}

TEST_F(MainWindowTree, TheEndHintIsANotificationShownAnewEachTime) {
  load_and_show();
  QLabel* hint = find<QLabel>("lbl_end_hint");
  ASSERT_NE(hint, nullptr);
  int shown = 0;
  // Counts Show events rather than looking at visibility, which could not tell a hint shown anew
  // from one left standing. Returning false lets each event go on to the label.
  struct ShowCounter : QObject {
    int& count;
    explicit ShowCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show) ++count;
      return false;
    }
  } counter(shown);
  hint->installEventFilter(&counter);

  port.modem_lines = {};  // a three-wire cable
  // The second round is the point: a hint still visible from the first would get no new Show
  // event, and the count would stay at 1 where 2 is expected.
  for (int reception = 1; reception <= 2; ++reception) {
    SCOPED_TRACE(reception);
    click("cmd_mpf_0");
    ASSERT_TRUE(window->reception().receiving());
    ASSERT_FALSE(port.receive(std::string(100, 'x')));
    ASSERT_TRUE(port.quiet());
    ASSERT_TRUE(hint->isVisible());
    // Readers speak a notification as it appears.
    EXPECT_EQ(shown, reception);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(hint);
    EXPECT_EQ(iface->role(), QAccessible::Notification);
    EXPECT_EQ(name_of(iface), "終了を検出できません");
    // The description comes from the tooltip; only a part of it is compared, so the rest of its
    // wording may change.
    EXPECT_NE(utf8(iface->text(QAccessible::Description)).find("無通信で終了"), std::string::npos);
    click("cmd_stop");
    // The next round clicks this button, so the stop has to be finished first.
    ASSERT_TRUE(run_events_until([&] { return find("cmd_mpf_0")->isEnabled(); }));
  }
  hint->removeEventFilter(&counter);
}

// The focus goes to where it belongs in one move: a reader says every
// control the focus touches.
TEST_F(MainWindowTree, TheFocusMovesStraightToWhereItGoes) {
  load_and_show();
  struct Case {
    const char* name;
    const char* focused_before;
    std::function<void()> act;
    std::function<bool()> done;
    std::vector<std::string> focus_moves;
  };
  // The cases run in order on one window. The first leaves a reception running, which the second
  // needs for its Esc; the second ends it, so the third starts from rest. `focus_moves` lists each
  // widget that gains the focus, so a detour through another control fails even when the last stop
  // is right.
  const Case cases[] = {
      {"Alt+R from the start button",
       "cmd_mpf_0",
       [&] { QTest::keyClick(window.get(), Qt::Key_R, Qt::AltModifier); },
       [&] { return window->reception().receiving(); },
       {"cmd_stop"}},
      {"Esc before any data",
       "cmd_stop",
       [&] { QTest::keyClick(window.get(), Qt::Key_Escape); },
       // The start button, the way out of a stop; the window while the bytes
       // are stored and nothing can be pressed; the start button again.
       [&] { return !window->reception().receiving(); },
       {"cmd_mpf_0", "frm_main", "cmd_mpf_0"}},
      {"Alt+R from the test button",
       "Command1",
       [&] { QTest::keyClick(window.get(), Qt::Key_R, Qt::AltModifier); },
       [&] { return window->reception().receiving(); },
       {"cmd_stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done before the watch is connected, so that this preparing move is not counted among the
    // case's own.
    if (!find(c.focused_before)->hasFocus()) find(c.focused_before)->setFocus();
    ASSERT_TRUE(find(c.focused_before)->hasFocus());
    std::vector<std::string> moves;
    QMetaObject::Connection watch =
        QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
          // A moment with no focused widget is recorded as an empty string, so it also shows up as
          // an extra move.
          moves.push_back(now != nullptr ? utf8(now->objectName()) : "");
        });
    c.act();
    // The result is kept and asserted only after disconnecting. The connected lambda refers to
    // `moves`, which ends with this pass of the loop, and an early return would leave it connected
    // to the application.
    const bool done = run_events_until(c.done);
    QObject::disconnect(watch);
    ASSERT_TRUE(done);
    EXPECT_EQ(moves, c.focus_moves);
    if (std::string(c.name) == "Alt+R from the start button") {
      // Leave the reception for the next case's Esc.
      ASSERT_TRUE(find("cmd_stop")->hasFocus());
    } else if (window->reception().receiving()) {
      // Reached after the third case, so the test does not end with a reception still running.
      // After the second case there is nothing left to stop.
      QTest::keyClick(window.get(), Qt::Key_Escape);
      ASSERT_TRUE(run_events_until([&] { return !window->reception().receiving(); }));
    }
  }
}

struct DialogTree : ::testing::Test {
  test::MemorySettingsStore store;
  // The device source returns an empty list, so what is plugged into the machine does not enter
  // the test through it.
  std::unique_ptr<OptionsDialog> open() {
    return std::make_unique<OptionsDialog>(
        store, [](const std::string&) {}, nullptr,
        DeviceSource{[] { return std::vector<SerialDevice>{}; }, {}, {}});
  }
};

TEST_F(DialogTree, EveryListIsNamedByItsOwnLabelAndEveryControlHasAName) {
  auto dialog = open();
  dialog->show();
  // The walk skips invisible nodes, so the dialog has to be on screen before the tree is built.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  Tree tree(dialog.get());
  expect_every_control_named(tree);
  struct Labelled {
    const char* list;
    const char* label_object;
    const char* label;
  };
  // The numbers in the object names do not pair lists with labels: cmb_settings_0 goes with
  // Label2_5. The device list has no label object given, so only the text read for it is checked.
  const Labelled lists[] = {
      {"cmb_settings_6", "Label2_6", "ｼﾘｱﾙﾎﾟｰﾄ"}, {"cmb_settings_0", "Label2_5", "転送ｽﾋﾟｰﾄﾞ"},
      {"cmb_settings_1", "Label2_2", "ﾃﾞｰﾀ長"},   {"cmb_settings_2", "Label2_3", "ｽﾄｯﾌﾟﾋﾞｯﾄ"},
      {"cmb_settings_3", "Label2_1", "ﾊﾟﾘﾃｨ"},    {"cmb_settings_4", "Label2_4", "Xﾊﾟﾗﾒｰﾀ"},
      {"cmb_settings_5", "Label2_0", "CSﾓﾆﾀ"},    {"cmb_device", nullptr, "COM1の機器(D)"},
  };
  for (const Labelled& l : lists) {
    SCOPED_TRACE(l.list);
    auto it = tree.by_name.find(l.list);
    ASSERT_NE(it, tree.by_name.end());
    const std::vector<std::string> labels = labels_of(it->second);
    ASSERT_FALSE(labels.empty());
    // A list may have several labels; the first one is compared.
    EXPECT_EQ(labels.front(), l.label);
    if (l.label_object != nullptr) {
      auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(l.label_object));
      ASSERT_NE(label, nullptr);
      // Checks the tie from the label's side as well, by comparing pointers: a label with the
      // right text but another list as its buddy fails.
      EXPECT_EQ(label->buddy(), dialog->findChild<QWidget*>(QString::fromLatin1(l.list)));
    }
  }
  // These are looked up in the same snapshot, so each also has to be visible as the dialog opens.
  expect_names(tree, {
                         {"spn_quiet_end", "無通信で終了の秒数"},
                         {"chk_quiet_end", "無通信で終了(Q)"},
                         {"Command1", "速度以外を標準設定に戻す(R)"},
                         {"cmd_set_0", "OK"},
                         {"cmd_set_1", "ｷｬﾝｾﾙ"},
                         {"lbl_device", "接続先：/dev/ttyS0"},
                     });
}

}  // namespace
}  // namespace bt
