#include "ui/options_dialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <stdexcept>

#include "posix/driver_modem_lines.h"
#include "serial/port_settings.h"

#include "ui/compact_combo_style.h"
#include "ui/elided_label.h"
#include "ui/form_scale.h"
#include "ui/label_text.h"
#include "ui/twips.h"

namespace bt {
namespace {

enum class Parent { kDialog, kPortFrame, kSettingsFrame };

// Where each key's list and label go. The numbers are the control indices of
// cmb_settings(k) and Label2(k), kept in the object names.
struct ListPlace {
  std::string_view key;
  int list_index;
  QRect list_place;
  Parent list_parent;
  int label_index;
  const char* label;
  QRect label_place;
  bool label_right_aligned;
};

constexpr ListPlace kPlaces[] = {
    {"PORT", 6, twips_rect(1320, 240, 1275, 300), Parent::kPortFrame, 6, "ｼﾘｱﾙﾎﾟｰﾄ",
     twips_rect(240, 300, 975, 195), true},
    {"SPEED", 0, twips_rect(1320, 300, 1035, 300), Parent::kSettingsFrame, 5, "転送ｽﾋﾟｰﾄﾞ",
     twips_rect(300, 360, 975, 195), true},
    {"DATA", 1, twips_rect(1320, 660, 555, 300), Parent::kSettingsFrame, 2, "ﾃﾞｰﾀ長",
     twips_rect(720, 720, 495, 195), false},
    {"STOP", 2, twips_rect(1320, 1020, 555, 300), Parent::kSettingsFrame, 3, "ｽﾄｯﾌﾟﾋﾞｯﾄ",
     twips_rect(420, 1080, 795, 195), true},
    {"PARITY", 3, twips_rect(1320, 1380, 555, 300), Parent::kSettingsFrame, 1, "ﾊﾟﾘﾃｨ",
     twips_rect(780, 1440, 435, 195), true},
    {"X", 4, twips_rect(1320, 1740, 1275, 300), Parent::kSettingsFrame, 4, "Xﾊﾟﾗﾒｰﾀ",
     twips_rect(420, 1800, 795, 195), true},
    // This list sits on the dialog itself, beside its label in the frame.
    {"CS", 5, twips_rect(1320, 2940, 1275, 300), Parent::kDialog, 0, "CSﾓﾆﾀ",
     twips_rect(420, 2160, 795, 195), true},
};

// The device area, to the right of the form's own controls, from the top of
// its first frame to the bottom of its second, so the dialog keeps its height
// and OK and ｷｬﾝｾﾙ stay its last row. Places inside the frame. Its rows are
// 360 twips apart, as in the settings frame: the list, the device it opens
// and what the system reports of it (two lines), its driver and how the end
// of a transfer shows on it (two lines); from 1860 twips down the frame has
// room for more rows.
constexpr QRect kDeviceFramePlace = twips_rect(3120, 60, 3615, 3795);
constexpr QRect kDeviceListPlace = twips_rect(120, 300, 3375, 300);
constexpr QRect kDevicePathPlace = twips_rect(120, 660, 3375, 195);
constexpr QRect kDeviceFactsPlace = twips_rect(120, 900, 3375, 405);
// The driver and how the end of a transfer shows on it (two lines).
constexpr QRect kDeviceDriverPlace = twips_rect(120, 1380, 3375, 405);
// 「無通信で終了」 and its seconds, for a connection that cannot show the end.
constexpr QRect kQuietEndCheckPlace = twips_rect(120, 1860, 1995, 300);
constexpr QRect kQuietEndSecondsPlace = twips_rect(2160, 1860, 1335, 300);
constexpr QSize kDialogSize = twips_size(6780, 4410);
// OK and ｷｬﾝｾﾙ: their size and the gap from one to the other as on the form,
// the right one ending with the device frame (3120 + 3615 twips).
constexpr QRect kOkPlace = twips_rect(4740, 3960, 915, 375);
constexpr QRect kCancelPlace = twips_rect(5820, 3960, 915, 375);
static_assert(kCancelPlace.right() == kDeviceFramePlace.right());

// udev makes the device node first and its by-id link a moment later; one
// listing after both saves a second one.
constexpr int kDeviceSettleMs = 300;

QString qt(const std::string& utf8) { return QString::fromStdString(utf8); }

const ListPlace& place_of(std::string_view key) {
  for (const ListPlace& place : kPlaces) {
    if (place.key == key) return place;
  }
  throw std::logic_error("a stored key without a place in the dialog");
}

}  // namespace

OptionsDialog::OptionsDialog(SettingsStore& store, MessageSink show_message, QWidget* parent,
                             DeviceSource devices)
    : QDialog(parent),
      store_(store),
      show_message_(std::move(show_message)),
      device_source_(std::move(devices)) {
  setObjectName(QStringLiteral("frm_Options"));
  setWindowTitle(QStringLiteral("ｼﾘｱﾙﾎﾟｰﾄの設定"));
  setModal(true);

  auto* port_frame = new QGroupBox(QStringLiteral("利用するｼﾘｱﾙﾎﾟｰﾄ"), this);
  port_frame->setObjectName(QStringLiteral("Frame1"));
  places_.place(port_frame, twips_rect(0, 60, 3015, 675));
  auto* settings_frame = new QGroupBox(QStringLiteral("ｼﾘｱﾙﾎﾟｰﾄの設定(&S)"), this);
  settings_frame->setObjectName(QStringLiteral("fr_settings"));
  places_.place(settings_frame, twips_rect(0, 840, 3015, 3015));
  auto widget_for = [&](Parent p) -> QWidget* {
    switch (p) {
      case Parent::kPortFrame:
        return port_frame;
      case Parent::kSettingsFrame:
        return settings_frame;
      case Parent::kDialog:
        break;
    }
    return this;
  };

  auto* compact = new CompactComboStyle(this);
  const auto& lists = setting_lists();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const ListPlace& place = place_of(lists[i].key);
    QWidget* label_parent = place.list_parent == Parent::kPortFrame ? port_frame : settings_frame;
    auto* label = new QLabel(QString::fromUtf8(place.label), label_parent);
    label->setObjectName(QStringLiteral("Label2_%1").arg(place.label_index));
    places_.place(label, place.label_place);
    // The label boxes were measured for a narrower half-width kana than IPA
    // Gothic's: "ﾃﾞｰﾀ長" is 36 px at 9 pt in a 33 px box, "ｽﾄｯﾌﾟﾋﾞｯﾄ" and
    // "ﾊﾟﾘﾃｨ" a pixel over theirs. The column of labels is drawn 10 % narrower,
    // which keeps their boxes and places and leaves the line height as it is.
    QFont narrow = label->font();
    narrow.setStretch(90);
    label->setFont(narrow);
    label->setAlignment((place.label_right_aligned ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignVCenter);

    auto* combo = new QComboBox(widget_for(place.list_parent));
    combo->setObjectName(QStringLiteral("cmb_settings_%1").arg(place.list_index));
    combo->setEditable(false);
    combo->setStyle(compact);
    for (std::string_view entry : lists[i].entries) {
      combo->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    }
    places_.place(combo, place.list_place);
    lists_[i] = combo;
    // Readers name a list by the labels it is labelled by.
    label->setBuddy(combo);
    if (label->parentWidget() != combo->parentWidget()) {
      // Qt looks for a list's labels among its siblings only: an unseen
      // twin beside it names it for readers.
      auto* twin = new QLabel(label->text(), combo->parentWidget());
      twin->setObjectName(label->objectName() + QStringLiteral("_reader"));
      twin->setBuddy(combo);
      twin->hide();
    }
  }
  // Stacked above the frame it overlaps.
  list("CS")->raise();

  auto* reset = new QPushButton(QStringLiteral("速度以外を標準設定に戻す(&R)"), settings_frame);
  reset->setObjectName(QStringLiteral("Command1"));
  places_.place(reset, twips_rect(180, 2520, 2655, 375));
  reset->setAutoDefault(false);

  // At the bottom right of the widened dialog, where a dialog's buttons are
  // looked for.
  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->setObjectName(QStringLiteral("cmd_set_0"));
  places_.place(ok, kOkPlace);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
  cancel->setObjectName(QStringLiteral("cmd_set_1"));
  places_.place(cancel, kCancelPlace);
  cancel->setAutoDefault(false);

  build_device_area();

  // Tab order as the dialog reads: the lists top to bottom, the device beside
  // them, then OK and ｷｬﾝｾﾙ.
  QWidget* order[] = {list("PORT"),   list("SPEED"),    list("DATA"),       list("STOP"),
                      list("PARITY"), list("X"),        list("CS"),         reset,
                      device_list_,   quiet_end_check_, quiet_end_seconds_, ok,
                      cancel};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(ok, &QPushButton::clicked, this, [this] { cmd_set_Click(0); });
  connect(cancel, &QPushButton::clicked, this, [this] { cmd_set_Click(1); });
  connect(reset, &QPushButton::clicked, this, [this] { Command1_Click(); });

  Form_Load();
  watch_device_folders();
  refresh_devices();
  connect(list("PORT"), &QComboBox::currentIndexChanged, this, [this] { show_port_device(); });
  // Once every control holds its text.
  places_.rescale(font());
  setFixedSize(places_.scale().size(kDialogSize));
}

void OptionsDialog::build_device_area() {
  device_frame_ = new QGroupBox(this);
  device_frame_->setObjectName(QStringLiteral("fr_device"));
  QStringList titles;
  for (int port = 1; port <= list("PORT")->count(); ++port)
    titles << QStringLiteral("COM%1の機器").arg(port);
  places_.place(device_frame_, kDeviceFramePlace, titles);

  device_list_ = new QComboBox(device_frame_);
  device_list_->setObjectName(QStringLiteral("cmb_device"));
  device_list_->setEditable(true);
  device_list_->setInsertPolicy(QComboBox::NoInsert);
  // A path is typed as it stands; completing it from the list would turn a
  // typed /dev/ttyUSB1 into the listed /dev/ttyUSB0 by the Enter key.
  device_list_->setCompleter(nullptr);
  places_.place(device_list_, kDeviceListPlace);
  // The choice lives in devices_; the field and the list only report it.
  connect(device_list_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
    devices_[chosen_port() - 1] = typed.trimmed().toStdString();
    show_device_facts();
  });
  connect(device_list_, &QComboBox::activated, this, [this](int item) {
    devices_[chosen_port() - 1] = device_list_->itemData(item).toString().toStdString();
    show_device_facts();
  });

  device_path_ = new ElidedLabel(device_frame_);
  device_path_->setObjectName(QStringLiteral("lbl_device"));
  places_.place(device_path_, kDevicePathPlace);

  device_facts_ = new QLabel(device_frame_);
  device_facts_->setObjectName(QStringLiteral("lbl_device_facts"));
  device_facts_->setTextFormat(Qt::PlainText);  // the maker's words, from /sys
  places_.place(device_facts_, kDeviceFactsPlace,
                {QStringLiteral("ｼﾘｱﾙﾎﾟｰﾄではありません"), QStringLiteral("接続されていません")});
  device_facts_->setWordWrap(true);
  device_facts_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  device_driver_ = new QLabel(device_frame_);
  device_driver_->setObjectName(QStringLiteral("lbl_device_driver"));
  device_driver_->setTextFormat(Qt::PlainText);
  // Every kind of driver line; a pseudo-terminal's is the longest.
  QStringList drivers;
  for (const TtyDriver& driver : {TtyDriver{"ftdi_sio", false, {}}, TtyDriver{"cdc_acm", false, {}},
                                  TtyDriver{"cp210x", false, {}},
                                  TtyDriver{"moschip_7840", false, {}}, TtyDriver{"", true, {}}}) {
    drivers << qt(driver_summary(driver));
  }
  places_.place(device_driver_, kDeviceDriverPlace, drivers);
  device_driver_->setWordWrap(true);
  device_driver_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  quiet_end_check_ = new QCheckBox(QStringLiteral("無通信で終了(&Q)"), device_frame_);
  quiet_end_check_->setObjectName(QStringLiteral("chk_quiet_end"));
  places_.place(quiet_end_check_, kQuietEndCheckPlace);
  quiet_end_check_->setToolTip(
      QStringLiteral("CTSもDSRも変わらない接続(3線式のケーブルなど)のために、受信が止まって"
                     "からこの秒数たつと、線の変化と同じように受信を終えて変換します。\n"
                     "送信の途中で止まることがあるときは、長めにしてください。"));
  quiet_end_seconds_ = new QSpinBox(device_frame_);
  quiet_end_seconds_->setObjectName(QStringLiteral("spn_quiet_end"));
  places_.place(quiet_end_seconds_, kQuietEndSecondsPlace);
  quiet_end_seconds_->setRange(1, kQuietEndMaxSeconds);
  quiet_end_seconds_->setSuffix(QStringLiteral("秒"));
  quiet_end_seconds_->setAccessibleName(QStringLiteral("無通信で終了の秒数"));
  quiet_end_seconds_->setAlignment(Qt::AlignRight);
  connect(quiet_end_check_, &QCheckBox::toggled, this, [this] { choose_quiet_end(); });
  connect(quiet_end_seconds_, &QSpinBox::valueChanged, this, [this] { choose_quiet_end(); });

  device_refresh_ = new QTimer(this);
  device_refresh_->setSingleShot(true);
  device_refresh_->setInterval(kDeviceSettleMs);
  connect(device_refresh_, &QTimer::timeout, this, [this] { refresh_devices(); });
  device_watcher_ = new QFileSystemWatcher(this);
  connect(device_watcher_, &QFileSystemWatcher::directoryChanged, device_refresh_,
          qOverload<>(&QTimer::start));
}

void OptionsDialog::watch_device_folders() {
  // The by-id folder comes with the first USB adapter and goes with the
  // last; a folder that is not there yet is added once it is.
  const QStringList watched = device_watcher_->directories();
  QStringList missing;
  for (const std::string& dir : device_source_.watched_dirs) {
    QString path = qt(dir);
    if (!watched.contains(path) && QFileInfo(path).isDir()) missing << path;
  }
  if (!missing.isEmpty()) device_watcher_->addPaths(missing);
}

void OptionsDialog::refresh_devices() {
  // A device plugged in while the user types keeps the cursor where it was.
  const int cursor = device_list_->lineEdit()->cursorPosition();
  watch_device_folders();
  detected_ = device_source_.list ? device_source_.list() : std::vector<SerialDevice>{};
  int widest = 0;
  {
    const QSignalBlocker quiet(device_list_);
    device_list_->clear();
    for (const SerialDevice& device : detected_) {
      device_list_->addItem(qt(device.name), qt(device.name));
      const std::string summary = device_summary(device);
      device_list_->setItemData(
          device_list_->count() - 1,
          qt(summary.empty() ? device.device : device.device + "\n" + summary), Qt::ToolTipRole);
      widest = std::max(widest, device_list_->fontMetrics().horizontalAdvance(qt(device.name)));
    }
  }
  // The by-id names are long; the open list may reach beyond the dialog.
  device_list_->view()->setMinimumWidth(widest + device_list_->height());
  show_port_device();
  device_list_->lineEdit()->setCursorPosition(cursor);
}

std::int16_t OptionsDialog::chosen_port() const {
  return static_cast<std::int16_t>(list("PORT")->currentIndex() + 1);
}

void OptionsDialog::show_port_device() {
  const std::int16_t port = chosen_port();
  device_frame_->setTitle(QStringLiteral("COM%1の機器(&D)").arg(port));
  device_list_->lineEdit()->setPlaceholderText(
      QStringLiteral("標準：%1").arg(qt(default_device_for_port(port))));
  device_list_->setCurrentIndex(-1);
  device_list_->setEditText(qt(devices_[port - 1]));
  show_device_facts();
  show_quiet_end();
}

void OptionsDialog::show_quiet_end() {
  const int seconds = quiet_ends_[chosen_port() - 1];
  // Showing the setting is no choice of the user's.
  const QSignalBlocker quiet_check(quiet_end_check_);
  const QSignalBlocker quiet_seconds(quiet_end_seconds_);
  quiet_end_check_->setChecked(seconds > 0);
  quiet_end_seconds_->setValue(seconds > 0 ? seconds : kQuietEndDefaultSeconds);
  quiet_end_seconds_->setEnabled(seconds > 0);
}

void OptionsDialog::choose_quiet_end() {
  const bool on = quiet_end_check_->isChecked();
  quiet_ends_[chosen_port() - 1] = on ? quiet_end_seconds_->value() : 0;
  quiet_end_seconds_->setEnabled(on);
}

void OptionsDialog::show_device_facts() {
  const std::int16_t port = chosen_port();
  const std::string path = device_from_setting(port, devices_[port - 1]);
  const QFileInfo file(qt(path));
  // A by-id name is already in the field; the line below tells the device
  // it stands for now.
  if (file.isSymLink() && file.exists()) {
    device_path_->set_full_text(QStringLiteral("接続先："), file.canonicalFilePath(),
                                qt(path) + QStringLiteral(" -> ") + file.canonicalFilePath());
  } else {
    device_path_->set_full_text(QStringLiteral("接続先："), qt(path), qt(path));
  }

  QString facts;
  if (const SerialDevice* device = find_device(detected_, path)) {
    std::string summary = device_summary(*device);
    facts = summary.empty() ? QStringLiteral("ｼﾘｱﾙﾎﾟｰﾄ") : qt(summary);
  } else if (file.exists()) {
    // There, but not among the serial ports the system reports.
    facts = QStringLiteral("ｼﾘｱﾙﾎﾟｰﾄではありません");
  } else {
    facts = QStringLiteral("接続されていません");
  }
  device_facts_->setText(facts);
  device_facts_->setToolTip(plain_tooltip(facts));

  const TtyDriver driver = device_source_.driver ? device_source_.driver(path) : TtyDriver{};
  device_driver_->setText(qt(driver_summary(driver)));
  device_driver_->setToolTip(plain_tooltip(qt(driver_detail(driver))));
}

QComboBox* OptionsDialog::list(std::string_view key) const {
  const auto& lists = setting_lists();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].key == key) return lists_[i];
  }
  return nullptr;
}

OptionsChoice OptionsDialog::choice() const {
  OptionsChoice chosen;
  chosen.lists = selection();
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i] != stored_devices_[i]) {
      chosen.devices[static_cast<std::int16_t>(i + 1)] = devices_[i];
    }
  }
  for (std::size_t i = 0; i < quiet_ends_.size(); ++i) {
    if (quiet_ends_[i] != stored_quiet_ends_[i]) {
      chosen.quiet_ends[static_cast<std::int16_t>(i + 1)] = quiet_ends_[i];
    }
  }
  return chosen;
}

SettingIndices OptionsDialog::selection() const {
  SettingIndices indices{};
  for (std::size_t i = 0; i < lists_.size(); ++i) indices[i] = lists_[i]->currentIndex();
  return indices;
}

void OptionsDialog::select(const SettingIndices& indices) {
  for (std::size_t i = 0; i < lists_.size(); ++i) lists_[i]->setCurrentIndex(indices[i]);
}

void OptionsDialog::Form_Load() {
  const PortSettings stored = read_port_settings(store_);
  loaded_ = stored.lines;
  select(dialog_indices(loaded_));
  stored_devices_.clear();
  stored_quiet_ends_.clear();
  for (int i = 0; i < list("PORT")->count(); ++i) {
    const auto port = static_cast<std::int16_t>(i + 1);
    stored_devices_.push_back(stored.devices.at(port));
    stored_quiet_ends_.push_back(stored.quiet_ends.at(port));
  }
  devices_ = stored_devices_;
  quiet_ends_ = stored_quiet_ends_;
}

void OptionsDialog::store_choice(const OptionsChoice& choice) {
  // Only the COM numbers whose setting changed, written with the seven in
  // one go.
  store_settings({settings_from_indices(choice.lists), choice.devices, choice.quiet_ends});
}

void OptionsDialog::store_settings(const PortSettings& settings) {
  const Status written = write_port_settings(store_, settings);
  if (!written.is_ok() && show_message_) {
    show_message_("通信設定を保存できませんでした。\n" + written.message());
  }
}

void OptionsDialog::cmd_set_Click(int index) {
  if (index == 0) {
    store_choice(choice());
    accept();
  } else {
    reject();
  }
}

void OptionsDialog::reject() {
  // Every key ends with its earlier value, and one that was absent with its
  // default. The texts go back as they were read, not as the lists showed
  // them: a hand-edited value outside its list (DATA=5) means something to the
  // port (7 data bits) that its list's default entry would change.
  store_settings({.lines = loaded_});
  QDialog::reject();
}

void OptionsDialog::Command1_Click() {
  // The standard values are the lists' defaults: 8 data bits, 1 stop bit, no
  // parity, XON/XOFF on, CTS monitoring off.
  for (const SettingList& setting : setting_lists()) {
    if (setting.key == "PORT" || setting.key == "SPEED") continue;
    list(setting.key)->setCurrentIndex(setting.default_index);
  }
}

void OptionsDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    places_.rescale(font());
    setFixedSize(places_.scale().size(kDialogSize));
  }
  QDialog::changeEvent(event);
}

void OptionsDialog::showEvent(QShowEvent* event) {
  // Centred on the main window, also where no window manager places it.
  if (QWidget* owner = parentWidget(); owner != nullptr && !event->spontaneous()) {
    // Where the program cannot place its windows (Wayland), the compositor
    // puts a dialog over the window it belongs to only when told which.
    // Made now, before the dialog's own window is mapped.
    if (QWindow* mine = windowHandle()) {
      (void)owner->window()->winId();
      mine->setTransientParent(owner->window()->windowHandle());
    }
    QRect frame = frameGeometry();
    frame.moveCenter(owner->window()->frameGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

}  // namespace bt
