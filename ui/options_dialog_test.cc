/*
 * Drives OptionsDialog through its real widgets and checks what it shows and what it leaves in the
 * settings store. The first two fixtures open the dialog alone on an in-memory store, with a fake
 * list of serial devices and their drivers; the last one reaches it through the main window's menu
 * and also checks the status panels and the messages. A typical case seeds the store, opens the
 * dialog, picks entries and presses a button, then compares the recorded writes in their order.
 * Seeding has to come before open(), because the dialog reads the store in its constructor. Seeds
 * made with set() do not show up among the recorded writes, so what is recorded comes from the
 * dialog.
 */
#include "ui/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <map>
#include <memory>

#include "serial/port_settings.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/memory_file_system.h"
#include "tests/fakes/memory_settings_store.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/window_fixture.h"
#include "ui/elided_label.h"
#include "ui/main_window.h"

namespace bt {
namespace {

using test::utf8;

// Each key here must have a list in the dialog: shown() uses the result of list() unchecked, and
// that is null for a key without one.
const char* const kKeys[] = {"PORT", "SPEED", "DATA", "STOP", "PARITY", "X", "CS"};

// What each list shows, by key.
std::map<std::string, std::string> shown(const OptionsDialog& dialog) {
  std::map<std::string, std::string> out;
  for (const char* key : kKeys) out[key] = utf8(dialog.list(key)->currentText());
  return out;
}

// Takes the entry by its visible text, so a case does not depend on positions. The ASSERT leaves
// this helper only, not the calling test: after a missing entry the test is marked failed but runs
// on with the old selection.
void choose(OptionsDialog& dialog, const char* key, const char* entry) {
  QComboBox* list = dialog.list(key);
  int index = list->findText(QString::fromUtf8(entry));
  ASSERT_GE(index, 0) << key << " " << entry;
  // Changing the index in code is enough for the dialog to follow. The device cases rely on this,
  // as choosing a PORT entry must also switch the device area to that COM number.
  list->setCurrentIndex(index);
}

// Finds the button by object name at any depth, since Command1 sits inside a frame while cmd_set_0
// and cmd_set_1 are children of the dialog itself.
void press(OptionsDialog& dialog, const char* name) {
  auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
  ASSERT_NE(button, nullptr) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

// --- the dialog alone, on a store ---

struct DialogFixture : ::testing::Test {
  // The dialog keeps a reference to this store. It may do so because each test holds its dialog in
  // a local variable, which is destroyed before the fixture.
  test::MemorySettingsStore store;
  std::vector<std::string> messages;
  // What the system lists as serial devices, read at every listing.
  std::vector<SerialDevice> detected;
  // Handed over when open() builds the device source, so a test sets it beforehand. The detected
  // list differs: its lambda reads the member afresh, so a test can change it while the dialog is
  // open.
  std::vector<std::string> watched_dirs;
  // What /sys tells of the driver behind a path; none for the others.
  std::map<std::string, TtyDriver> drivers;
  // Each call builds a new dialog that loads the store as it is at that moment. It has no parent,
  // so the returned pointer is its owner; its callbacks point into the fixture.
  std::unique_ptr<OptionsDialog> open() {
    return std::make_unique<OptionsDialog>(
        store, [this](const std::string& text) { messages.push_back(text); }, nullptr,
        DeviceSource{[this] { return detected; }, watched_dirs, test::driver_table(drivers)});
  }
};

TEST_F(DialogFixture, ControlsHaveTheirNamesTextsAndPlaces) {
  auto dialog = open();
  EXPECT_EQ(utf8(dialog->windowTitle()), "ｼﾘｱﾙﾎﾟｰﾄの設定");
  EXPECT_EQ(dialog->objectName(), "frm_Options");
  // The form's own 294 pixels high; the device area to the right of its
  // controls.
  EXPECT_EQ(dialog->size(), QSize(452, 294));
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
  EXPECT_TRUE(dialog->isModal());

  struct Control {
    const char* name;
    const char* parent;  // object name of the parent widget
    const char* text;    // null: no text to compare (a list)
    QRect place;         // pixels, relative to the parent
    bool right_aligned;
  };
  // Places are relative to the parent, which matters for cmb_settings_5: it belongs to the dialog
  // although its label is in fr_settings. That frame starts at y = 56, so 196 in the dialog is 140
  // in the frame, one 24-pixel row below cmb_settings_4 at 116. The right edges also agree:
  // cmd_set_1 ends at 388 + 61 = 449, as fr_device does at 208 + 241.
  const Control controls[] = {
      {"Frame1", "frm_Options", "利用するｼﾘｱﾙﾎﾟｰﾄ", {0, 4, 201, 45}, false},
      {"Label2_6", "Frame1", "ｼﾘｱﾙﾎﾟｰﾄ", {16, 20, 65, 13}, true},
      {"cmb_settings_6", "Frame1", nullptr, {88, 16, 85, 20}, false},
      {"fr_settings", "frm_Options", "ｼﾘｱﾙﾎﾟｰﾄの設定(&S)", {0, 56, 201, 201}, false},
      {"Label2_5", "fr_settings", "転送ｽﾋﾟｰﾄﾞ", {20, 24, 65, 13}, true},
      {"cmb_settings_0", "fr_settings", nullptr, {88, 20, 69, 20}, false},
      {"Label2_2", "fr_settings", "ﾃﾞｰﾀ長", {48, 48, 33, 13}, false},
      {"cmb_settings_1", "fr_settings", nullptr, {88, 44, 37, 20}, false},
      {"Label2_3", "fr_settings", "ｽﾄｯﾌﾟﾋﾞｯﾄ", {28, 72, 53, 13}, true},
      {"cmb_settings_2", "fr_settings", nullptr, {88, 68, 37, 20}, false},
      {"Label2_1", "fr_settings", "ﾊﾟﾘﾃｨ", {52, 96, 29, 13}, true},
      {"cmb_settings_3", "fr_settings", nullptr, {88, 92, 37, 20}, false},
      {"Label2_4", "fr_settings", "Xﾊﾟﾗﾒｰﾀ", {28, 120, 53, 13}, true},
      {"cmb_settings_4", "fr_settings", nullptr, {88, 116, 85, 20}, false},
      {"Label2_0", "fr_settings", "CSﾓﾆﾀ", {28, 144, 53, 13}, true},
      {"cmb_settings_5", "frm_Options", nullptr, {88, 196, 85, 20}, false},
      {"Command1", "fr_settings", "速度以外を標準設定に戻す(&R)", {12, 168, 177, 25}, false},
      // At the bottom right, ending with the device frame.
      {"cmd_set_0", "frm_Options", "&OK", {316, 264, 61, 25}, false},
      {"cmd_set_1", "frm_Options", "ｷｬﾝｾﾙ", {388, 264, 61, 25}, false},
      {"fr_device", "frm_Options", "COM1の機器(&D)", {208, 4, 241, 253}, false},
      {"cmb_device", "fr_device", nullptr, {8, 20, 225, 20}, false},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    // The search goes through all levels, so finding the control says nothing about where it
    // hangs; the parent's name is compared separately.
    auto* w = dialog->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(utf8(w->parentWidget()->objectName()), c.parent);
    EXPECT_EQ(w->geometry(), c.place);
    // The widget's type decides what is compared. A row for a label, frame or button therefore
    // needs a text, while a list matches none of the three casts and may leave it null.
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(utf8(label->text()), c.text);
      // Masks out the horizontal flag, so the label's vertical alignment does not affect the
      // result.
      EXPECT_EQ((label->alignment() & Qt::AlignRight) != 0, c.right_aligned);
    }
    if (auto* frame = qobject_cast<QGroupBox*>(w)) {
      EXPECT_EQ(utf8(frame->title()), c.text);
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(utf8(button->text()), c.text);
    }
  }

  // The lists, by key, with their entries and control names.
  struct List {
    const char* key;
    const char* name;
    std::vector<std::string> entries;
  };
  // The number in a control name is not the position of its key: PORT comes first but is
  // cmb_settings_6. The order of the entries matters, because the store holds an entry's index:
  // SPEED=4 means 9600, and CS=1 means 無.
  const List lists[] = {
      {"PORT", "cmb_settings_6", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}},
      {"SPEED", "cmb_settings_0", {"115200", "57600", "38400", "19200", "9600"}},
      {"DATA", "cmb_settings_1", {"8", "7"}},
      {"STOP", "cmb_settings_2", {"1", "2"}},
      {"PARITY", "cmb_settings_3", {"無", "偶", "奇"}},
      {"X", "cmb_settings_4", {"有", "無"}},
      {"CS", "cmb_settings_5", {"有", "無"}},
  };
  for (const List& l : lists) {
    QComboBox* combo = dialog->list(l.key);
    ASSERT_NE(combo, nullptr) << l.key;
    EXPECT_EQ(utf8(combo->objectName()), l.name);
    EXPECT_FALSE(combo->isEditable());
    std::vector<std::string> entries;
    for (int i = 0; i < combo->count(); ++i) entries.push_back(utf8(combo->itemText(i)));
    EXPECT_EQ(entries, l.entries) << l.key;
  }
}

TEST_F(DialogFixture, LoadSelectsTheStoredEntriesOrTheDefaults) {
  using Shown = std::map<std::string, std::string>;
  // As indices these are 0 for six of the keys and 1 for CS, whose default is its second entry. A
  // fallback to the first entry everywhere would fail here.
  const Shown defaults = {{"PORT", "COM1"}, {"SPEED", "115200"}, {"DATA", "8"}, {"STOP", "1"},
                          {"PARITY", "無"}, {"X", "有"},         {"CS", "無"}};
  struct Case {
    const char* what;
    std::map<std::string, std::string> stored;
    Shown expected;
  };
  Shown all_set = {{"PORT", "COM8"}, {"SPEED", "9600"}, {"DATA", "7"}, {"STOP", "2"},
                   {"PARITY", "奇"}, {"X", "無"},       {"CS", "有"}};
  // The last case holds values just past the end as well as text: PORT has indices 0 to 7, so "8"
  // is one too many, and so is "3" for PARITY with its 0 to 2. Each such key shows its own
  // default, so CS with "9" shows 無, not 有.
  const Case cases[] = {
      {"empty store", {}, defaults},
      {"every key set",
       {{"PORT", "7"},
        {"SPEED", "4"},
        {"DATA", "1"},
        {"STOP", "1"},
        {"PARITY", "2"},
        {"X", "1"},
        {"CS", "0"}},
       all_set},
      {"outside the lists or not numbers",
       {{"PORT", "8"},
        {"SPEED", "-1"},
        {"DATA", "abc"},
        {"STOP", ""},
        {"PARITY", "3"},
        {"X", "x1"},
        {"CS", "9"}},
       defaults},
  };
  for (const Case& c : cases) {
    // One store serves all the cases, so keys left by the case before must go, or the empty-store
    // case would be meaningless in another order.
    store.values.clear();
    for (const auto& [key, value] : c.stored) store.set(key, value);
    auto dialog = open();
    EXPECT_EQ(shown(*dialog), c.expected) << c.what;
    // Opening the dialog writes nothing, even where it had to replace an unusable value by a
    // default for display.
    EXPECT_TRUE(store.writes.empty()) << c.what;
  }
}

TEST_F(DialogFixture, CancelWritesBackWhatTheStoreHeld) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> stored;
    std::vector<std::string> writes;
  };
  // Cancel writes the texts as they were read, not the indices the lists fell back to: PORT=12
  // stays 12 although no such entry exists, and " 0" keeps its space. Absent keys are written with
  // their defaults.
  const Case cases[] = {
      {"empty store: the seven defaults",
       {},
       {"PORT=0", "SPEED=0", "DATA=0", "STOP=0", "PARITY=0", "X=0", "CS=1"}},
      {"stored values stay",
       {{"PORT", "2"},
        {"SPEED", "3"},
        {"DATA", "1"},
        {"STOP", "1"},
        {"PARITY", "1"},
        {"X", "1"},
        {"CS", "0"}},
       {"PORT=2", "SPEED=3", "DATA=1", "STOP=1", "PARITY=1", "X=1", "CS=0"}},
      {"hand-edited values outside their lists stay as they were",
       {{"PORT", "12"}, {"DATA", "5"}, {"X", " 0"}},
       {"PORT=12", "SPEED=0", "DATA=5", "STOP=0", "PARITY=0", "X= 0", "CS=1"}},
  };
  for (const char* how : {"cmd_set_1", "Esc"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(how) + ": " + c.what);
      store.values.clear();
      store.writes.clear();
      for (const auto& [key, value] : c.stored) store.set(key, value);
      auto dialog = open();
      // Shown first, so that the later check of isVisible() proves that cancelling closed it.
      dialog->show();
      // Moves the selection away from what was stored. If cancel wrote the current selection,
      // PORT=5 would turn up, which none of the cases expects.
      choose(*dialog, "PORT", "COM6");
      choose(*dialog, "PARITY", "偶");
      if (std::string(how) == "Esc") {
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
      } else {
        press(*dialog, how);
      }
      EXPECT_EQ(dialog->result(), QDialog::Rejected);
      EXPECT_FALSE(dialog->isVisible());
      EXPECT_EQ(store.writes, c.writes);
    }
  }
}

TEST_F(DialogFixture, ResetKeepsPortAndSpeedAndWritesNothingUntilOk) {
  store.set("DATA", "1");
  store.set("STOP", "1");
  store.set("PARITY", "2");
  store.set("X", "1");
  store.set("CS", "0");
  auto dialog = open();
  dialog->show();
  // Both choices differ from what was loaded, so the check after the reset tells the user's choice
  // (COM2, 38400) from the loaded state (COM1, 115200).
  choose(*dialog, "PORT", "COM2");
  choose(*dialog, "SPEED", "38400");
  press(*dialog, "Command1");
  EXPECT_EQ(shown(*dialog), (std::map<std::string, std::string>{{"PORT", "COM2"},
                                                                {"SPEED", "38400"},
                                                                {"DATA", "8"},
                                                                {"STOP", "1"},
                                                                {"PARITY", "無"},
                                                                {"X", "有"},
                                                                {"CS", "無"}}));
  // The reset changes the lists alone; the store is touched when OK is pressed below.
  EXPECT_TRUE(store.writes.empty());
  EXPECT_TRUE(dialog->isVisible());
  press(*dialog, "cmd_set_0");
  EXPECT_EQ(store.writes, (std::vector<std::string>{"PORT=1", "SPEED=2", "DATA=0", "STOP=0",
                                                    "PARITY=0", "X=0", "CS=1"}));
}

TEST_F(DialogFixture, AFailedWriteIsReported) {
  store.fail_writes = true;
  auto dialog = open();
  dialog->show();
  press(*dialog, "cmd_set_0");
  // Seven settings are stored, yet a failure gives one message. This must be an ASSERT, since the
  // next line reads messages[0].
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("store is read-only"), std::string::npos);
  // The dialog closes even though nothing could be stored; the message is all that tells the user.
  EXPECT_FALSE(dialog->isVisible());
}

// --- the device of a COM number ---

constexpr const char* kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3TQZ-if00-port0";

// Adds two detected devices that differ in what is known of them: one has a by-id path apart from
// its node and a full description, the other is just a node with empty descriptions.
struct DeviceFixture : DialogFixture {
  void SetUp() override {
    detected = {{kById, "/dev/ttyUSB0", "FTDI", "FT232R USB UART", "A10K3TQZ"},
                {"/dev/ttyACM0", "/dev/ttyACM0", "", "", ""}};
  }
  // A label that is not found reads as empty text, whereas title() needs its frame to exist.
  static std::string text_of(OptionsDialog& dialog, const char* name) {
    auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? utf8(label->text()) : "";
  }
  static std::string title(OptionsDialog& dialog) {
    return utf8(dialog.findChild<QGroupBox*>(QStringLiteral("fr_device"))->title());
  }
  static std::vector<std::string> entries(OptionsDialog& dialog) {
    std::vector<std::string> out;
    for (int i = 0; i < dialog.device_list()->count(); ++i) {
      out.push_back(utf8(dialog.device_list()->itemText(i)));
    }
    return out;
  }
  static void pick(OptionsDialog& dialog, const char* name) {
    QComboBox* devices = dialog.device_list();
    int item = devices->findText(QString::fromUtf8(name));
    ASSERT_GE(item, 0) << name;
    devices->setCurrentIndex(item);
    // Setting the index in code does not emit activated(), which Qt sends when a user picks an
    // entry, so the signal is sent by hand to imitate the pick.
    emit devices->activated(item);
  }
};

TEST_F(DeviceFixture, ShowsTheDeviceOfTheChosenComNumber) {
  store.set("COM2", kById);
  store.set("COM3", "/dev/ttyACM0");
  store.set("COM4", "/nowhere/ttyUSB7");
  // A pty number beyond the kernel's default limit (4096), so that no
  // terminal another test opens at the same time is it.
  store.set("COM5", "/dev/pts/99999");
  // The three drivers stand for the three answers about the end of a transfer: CTS and DSR, DSR
  // alone, and neither.
  drivers[kById] = {"ftdi_sio", false, UsbId{"0403", "6001"}};
  drivers["/dev/ttyACM0"] = {"cdc_acm", false, UsbId{"2341", "0043"}};
  drivers["/dev/pts/99999"] = {"", true, std::nullopt};
  auto dialog = open();
  // The list holds the detected devices alone. Stored paths that were not detected, such as that
  // of COM4, appear in the field when their COM number is chosen but are not added as entries.
  EXPECT_EQ(entries(*dialog), (std::vector<std::string>{kById, "/dev/ttyACM0"}));
  struct Case {
    const char* port;
    const char* title;
    const char* field;  // what the field shows (empty: the standard device)
    const char* facts;
    const char* driver;
  } cases[] = {
      {"COM2", "COM2の機器(&D)", kById, "FTDI FT232R USB UART, シリアル番号：A10K3TQZ",
       "ﾄﾞﾗｲﾊﾞ：ftdi_sio\n終了の検出：CTSとDSRの変化"},
      {"COM3", "COM3の機器(&D)", "/dev/ttyACM0", "ｼﾘｱﾙﾎﾟｰﾄ",
       "ﾄﾞﾗｲﾊﾞ：cdc_acm\n終了の検出：DSRの変化だけ(CTSなし)"},
      {"COM4", "COM4の機器(&D)", "/nowhere/ttyUSB7", "接続されていません", ""},
      {"COM5", "COM5の機器(&D)", "/dev/pts/99999", "接続されていません",
       "ﾄﾞﾗｲﾊﾞ：疑似端末(pty)\n終了の検出：できません(CTSもDSRもなし)"},
      {"COM6", "COM6の機器(&D)", "", "接続されていません", ""},
  };
  // One dialog goes through all the ports, so a text left over from the port before would be
  // caught. COM5 shows that the two lines are independent: it is not connected, yet its driver is
  // known. The loop ends on COM6, which the checks after it rely on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    choose(*dialog, "PORT", c.port);
    EXPECT_EQ(title(*dialog), c.title);
    EXPECT_EQ(utf8(dialog->device_list()->currentText()), c.field);
    EXPECT_EQ(text_of(*dialog, "lbl_device_facts"), c.facts);
    EXPECT_EQ(text_of(*dialog, "lbl_device_driver"), c.driver);
  }
  // The standard device is named where the field is empty.
  EXPECT_EQ(utf8(dialog->device_list()->lineEdit()->placeholderText()), "標準：/dev/ttyS5");
  // The standard device counts from 0 and COM numbers from 1, so COM6 gives /dev/ttyS5.
  EXPECT_EQ(utf8(dialog->findChild<ElidedLabel*>("lbl_device")->full_text()), "/dev/ttyS5");
}

TEST_F(DeviceFixture, ALinkShowsTheDeviceItStandsFor) {
  QTemporaryDir dev;
  ASSERT_TRUE(dev.isValid());
  // An ordinary file is enough as the target: the link resolves to it, and as it is not among the
  // detected devices it also serves the last check.
  QFile node(dev.filePath(QStringLiteral("ttyUSB0")));
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));
  node.close();
  const QString link = dev.filePath(QStringLiteral("my-adapter"));
  ASSERT_TRUE(QFile::link(node.fileName(), link));
  store.set("COM1", link.toStdString());
  auto dialog = open();
  auto* shown = dialog->findChild<ElidedLabel*>("lbl_device");
  // Compared in canonical form because the temporary folder may itself be reached through a link.
  EXPECT_EQ(utf8(shown->full_text()), utf8(QFileInfo(node).canonicalFilePath()));
  EXPECT_EQ(utf8(shown->toolTip()), utf8(link + " -> " + QFileInfo(node).canonicalFilePath()));
  // There, but not among the serial devices the system reports.
  EXPECT_EQ(text_of(*dialog, "lbl_device_facts"), "ｼﾘｱﾙﾎﾟｰﾄではありません");
}

TEST_F(DeviceFixture, OkStoresTheChosenDevicesAfterTheSevenKeysCancelStoresNone) {
  for (const char* button : {"cmd_set_0", "cmd_set_1"}) {
    SCOPED_TRACE(button);
    store.values.clear();
    store.writes.clear();
    store.store_writes = 0;
    // COM4 starts with a device of its own, so emptying its field below is a real change, unlike
    // for COM5, which has none stored.
    store.set("COM4", "/dev/ttyS9");
    auto dialog = open();
    dialog->show();
    choose(*dialog, "PORT", "COM2");
    pick(*dialog, kById);
    choose(*dialog, "PORT", "COM3");
    // The spaces are typed on purpose: the expected choice is the path without them.
    QTest::keyClicks(dialog->device_list()->lineEdit(), " /dev/ttyUSB3 ");
    choose(*dialog, "PORT", "COM4");
    dialog->device_list()->lineEdit()->selectAll();
    QTest::keyClick(dialog->device_list()->lineEdit(), Qt::Key_Delete);  // back to the standard
    choose(*dialog, "PORT", "COM5");
    pick(*dialog, "/dev/ttyACM0");  // chosen, then given back
    dialog->device_list()->lineEdit()->selectAll();
    QTest::keyClick(dialog->device_list()->lineEdit(), Qt::Key_Delete);

    // Only differences from the stored state count. COM4 appears with an empty text because it
    // went from /dev/ttyS9 to the standard device; COM5 was picked and then cleared, which equals
    // its stored state, so it is absent.
    EXPECT_EQ(dialog->choice().devices,
              (std::map<std::int16_t, std::string>{{2, kById}, {3, "/dev/ttyUSB3"}, {4, ""}}));
    press(*dialog, button);
    if (std::string(button) == "cmd_set_0") {
      // PORT=4 is COM5, the number chosen last, as PORT holds an index from 0. The keys COM2 to
      // COM4 carry the COM number itself.
      EXPECT_EQ(store.writes,
                (std::vector<std::string>{"PORT=4", "SPEED=0", "DATA=0", "STOP=0", "PARITY=0",
                                          "X=0", "CS=1", std::string("COM2=") + kById,
                                          "COM3=/dev/ttyUSB3", "COM4="}));
      EXPECT_EQ(store.store_writes, 1) << "one OK, one write of the settings file";
    } else {
      // Cancel writes back the seven settings and no device key at all, so COM4 keeps its device
      // and COM2 still has no entry.
      EXPECT_EQ(store.writes.size(), 7u);
      EXPECT_EQ(*store.get("COM4"), "/dev/ttyS9");
      EXPECT_EQ(store.get("COM2"), nullptr);
    }
  }
}

TEST_F(DeviceFixture, TheListFollowsADevicePluggedInWhileTheDialogIsOpen) {
  QTemporaryDir dev;
  ASSERT_TRUE(dev.isValid());
  // The temporary folder takes the place of a real device folder, so that creating a file in it
  // acts as plugging in a device.
  watched_dirs = {dev.path().toStdString()};
  detected.clear();
  store.set("COM1", kById);
  auto dialog = open();
  dialog->show();
  EXPECT_EQ(entries(*dialog), std::vector<std::string>{});
  EXPECT_EQ(text_of(*dialog, "lbl_device_facts"), "接続されていません");

  // Changed before the file is created: the folder change sets off the new listing, which must
  // already find the device here.
  detected = {{kById, "/dev/ttyUSB0", "FTDI", "FT232R USB UART", "A10K3TQZ"}};
  QFile node(dev.filePath(QStringLiteral("ttyUSB0")));
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));
  node.close();
  // The refresh arrives through the event loop some time after the change, so the test keeps
  // processing events until the list has grown.
  EXPECT_TRUE(test::run_events_until([&] { return dialog->device_list()->count() == 1; }));
  EXPECT_EQ(text_of(*dialog, "lbl_device_facts"), "FTDI FT232R USB UART, シリアル番号：A10K3TQZ");
  EXPECT_EQ(utf8(dialog->device_list()->currentText()), kById);

  detected.clear();
  ASSERT_TRUE(node.remove());
  EXPECT_TRUE(test::run_events_until([&] { return dialog->device_list()->count() == 0; }));
  // The choice stays as it was; only what is known about it changes.
  EXPECT_EQ(utf8(dialog->device_list()->currentText()), kById);
  // Neither the refreshes nor the device's absence count as a change by the user, so OK would
  // store no device.
  EXPECT_TRUE(dialog->choice().devices.empty());
}

// --- through the main window's menu ---

// --- the end by quiet, per COM number ---

TEST_F(DeviceFixture, TheEndByQuietIsOffUnlessSetAndShownForTheChosenComNumber) {
  store.set("COM2_QUIET", "30");
  store.set("COM3_QUIET", "x");  // not a number of seconds: off
  auto dialog = open();
  dialog->show();
  QCheckBox* check = dialog->quiet_end_check();
  QSpinBox* seconds = dialog->quiet_end_seconds();
  EXPECT_EQ(utf8(check->text()), "無通信で終了(&Q)");
  EXPECT_EQ(check->parentWidget(), dialog->findChild<QGroupBox*>(QStringLiteral("fr_device")));
  // The ports run off, on, off. COM3 after COM2 shows that the seconds return to the default
  // instead of keeping the 30 of the port before.
  const struct {
    const char* port;
    bool on;
    int shown;  // greyed when off: what turning it on offers
  } cases[] = {{"COM1", false, kQuietEndDefaultSeconds},
               {"COM2", true, 30},
               {"COM3", false, kQuietEndDefaultSeconds}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    choose(*dialog, "PORT", c.port);
    EXPECT_EQ(check->isChecked(), c.on);
    EXPECT_EQ(seconds->isEnabled(), c.on);
    EXPECT_EQ(seconds->value(), c.shown);
  }
  // Switching ports changes the values of both controls. The dialog must not take that for input,
  // or merely looking at a port would store a setting for it.
  EXPECT_TRUE(dialog->choice().quiet_ends.empty()) << "showing is no choice";
}

TEST_F(DeviceFixture, OkStoresTheChangedEndsByQuietCancelStoresNone) {
  for (const char* button : {"cmd_set_0", "cmd_set_1"}) {
    SCOPED_TRACE(button);
    store.values.clear();
    store.writes.clear();
    store.set("COM2_QUIET", "30");
    store.set("COM4_QUIET", "8");
    auto dialog = open();
    dialog->show();
    QCheckBox* check = dialog->quiet_end_check();
    QSpinBox* seconds = dialog->quiet_end_seconds();
    // A click, not setChecked(), so that the box changes as it does for a user. COM1 has nothing
    // stored, so it takes the default seconds.
    check->click();  // COM1 on, with the seconds it offers
    choose(*dialog, "PORT", "COM2");
    check->click();  // off
    choose(*dialog, "PORT", "COM3");
    check->click();
    seconds->setValue(45);
    choose(*dialog, "PORT", "COM4");
    // COM4 ends at its stored 8 seconds, so it must be missing from the choice below, although its
    // value changed twice.
    seconds->setValue(9);  // and back: no change
    seconds->setValue(8);
    choose(*dialog, "PORT", "COM3");  // each keeps its own
    EXPECT_EQ(seconds->value(), 45);

    // Switching off is stored as 0 and does not remove the key: COM2 had 30 and so counts as
    // changed.
    EXPECT_EQ(dialog->choice().quiet_ends,
              (std::map<std::int16_t, int>{{1, kQuietEndDefaultSeconds}, {2, 0}, {3, 45}}));
    press(*dialog, button);
    if (std::string(button) == "cmd_set_0") {
      // Skips the seven list settings, which are written first, so that the rest can be compared
      // by itself.
      const std::vector<std::string> after_the_seven(store.writes.begin() + 7, store.writes.end());
      EXPECT_EQ(after_the_seven,
                (std::vector<std::string>{"COM1_QUIET=" + std::to_string(kQuietEndDefaultSeconds),
                                          "COM2_QUIET=0", "COM3_QUIET=45"}));
      // Reads the result back with the function for stored settings, which shows that the written
      // text is understood and that 0 means off.
      EXPECT_EQ(read_quiet_end(store, 1).seconds, kQuietEndDefaultSeconds);
      EXPECT_EQ(read_quiet_end(store, 2).seconds, 0);
    } else {
      EXPECT_EQ(store.writes.size(), 7u);
      EXPECT_EQ(read_quiet_end(store, 2).seconds, 30);
      EXPECT_EQ(store.get("COM1_QUIET"), nullptr);
    }
  }
}

// Starts the main window and then drops what its start recorded, so that the writes and messages
// in a test come from the dialog and what follows it.
struct SettingsMenuFixture : test::WindowFixture {
  void SetUp() override {
    test::WindowFixture::SetUp();
    load_and_show();
    store.writes.clear();
    messages.clear();
  }
  // The runner takes the place of exec(): it receives the dialog and acts on it while the menu
  // action is being handled, so the checks can follow directly after this call.
  void choose_settings(std::function<void(OptionsDialog&)> act) {
    window->set_dialog_runner(std::move(act));
    action("mnu_env_comm")->trigger();
  }
};

TEST_F(SettingsMenuFixture, OkStoresTheChoiceAndAppliesItToThePort) {
  choose_settings([](OptionsDialog& dialog) {
    choose(dialog, "PORT", "COM3");
    choose(dialog, "SPEED", "9600");
    press(dialog, "cmd_set_0");
  });
  EXPECT_EQ(store.writes, (std::vector<std::string>{"PORT=2", "SPEED=4", "DATA=0", "STOP=0",
                                                    "PARITY=0", "X=0", "CS=1"}));
  EXPECT_EQ(panel(1), "COM3：9600");
  EXPECT_EQ(panel(2), "CLOSE");
  EXPECT_FALSE(port.PortOpen());
  EXPECT_TRUE(messages.empty());
}

TEST_F(SettingsMenuFixture, AnAbsentPortIsReportedOnceAfterOk) {
  // The set of present ports goes by COM number, so 3 is COM3, which the store would hold as
  // PORT=2.
  port.present.erase(3);
  choose_settings([](OptionsDialog& dialog) {
    choose(dialog, "PORT", "COM3");
    press(dialog, "cmd_set_0");
  });
  EXPECT_EQ(messages,
            (std::vector<std::string>{"COM3は存在しません\nUSBシリアルアダプターを差し込むか、"
                                      "「設定」->「通信設定」で装置を選んでください。"}));
}

// The adapter of COM1 is away: the missing port was told at the start, and a
// look at the dialog that ends in キャンセル (or the window's close button)
// tells it no second time; OK checks it again.
TEST_F(SettingsMenuFixture, CancelWithNothingChangedDoesNotRepeatTheMissingPort) {
  port.present.erase(1);
  // Runs the start again, now without the port, and its message must have come before the
  // cancelled dialogs can show that they add none.
  window->Form_Load(kProgramDir);
  ASSERT_EQ(messages.size(), 1u);
  messages.clear();
  choose_settings([](OptionsDialog& dialog) { press(dialog, "cmd_set_1"); });
  choose_settings([](OptionsDialog& dialog) { dialog.close(); });
  // The streamed text is evaluated only when the check fails, and then there is a first message to
  // show.
  EXPECT_TRUE(messages.empty()) << messages.front();
  choose_settings([](OptionsDialog& dialog) { press(dialog, "cmd_set_0"); });
  EXPECT_EQ(messages,
            (std::vector<std::string>{"COM1は存在しません\nUSBシリアルアダプターを差し込むか、"
                                      "「設定」->「通信設定」で装置を選んでください。"}));
}

TEST_F(SettingsMenuFixture, CancelLeavesTheEffectiveSettingsAsTheyWere) {
  // Stored after SetUp has already shown the window, so the COM2：38400 in the panel below shows
  // that the menu command takes its settings from the store even when the dialog is cancelled.
  store.set("PORT", "1");
  store.set("SPEED", "2");
  choose_settings([](OptionsDialog& dialog) {
    choose(dialog, "PORT", "COM4");
    choose(dialog, "SPEED", "9600");
    press(dialog, "cmd_set_1");
  });
  EXPECT_EQ(*store.get("PORT"), "1");
  EXPECT_EQ(*store.get("SPEED"), "2");
  EXPECT_EQ(panel(1), "COM2：38400");
  EXPECT_EQ(panel(2), "CLOSE");
}

// Also a transient of the main window: where the compositor places windows
// (Wayland), that is what puts it over the window rather than anywhere.
TEST_F(SettingsMenuFixture, TheRealDialogIsModalAndCentredOnTheMainWindow) {
  window->set_dialog_runner(nullptr);  // exec()
  // The results are copied out, because the dialog is not to be used once exec() has returned; the
  // checks come after that.
  QPoint dialog_centre;
  bool modal = false;
  QWindow* transient_parent = nullptr;
  // Has to be set up before the menu action, because exec() does not return until the dialog
  // closes. The press of OK inside ends it.
  test::when_modal_opens([&](QWidget& w) {
    auto* dialog = qobject_cast<OptionsDialog*>(&w);
    ASSERT_NE(dialog, nullptr);
    modal = dialog->isModal();
    ASSERT_NE(dialog->windowHandle(), nullptr);
    transient_parent = dialog->windowHandle()->transientParent();
    dialog_centre = dialog->frameGeometry().center();
    choose(*dialog, "SPEED", "57600");
    press(*dialog, "cmd_set_0");
  });
  window->findChild<QAction*>("mnu_env_comm")->trigger();
  EXPECT_TRUE(modal);
  ASSERT_NE(window->windowHandle(), nullptr);
  EXPECT_EQ(transient_parent, window->windowHandle());
  // Centres are whole pixels, so halving odd sizes may shift them; a combined offset of 2 pixels
  // across both axes is allowed.
  EXPECT_LE((dialog_centre - window->frameGeometry().center()).manhattanLength(), 2);
  EXPECT_EQ(panel(1), "COM1：57600");
}

}  // namespace
}  // namespace bt
