#include "ui/main_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <string_view>

#include "convert/extract_mpf.h"
#include "core/display_text.h"
#include "posix/driver_modem_lines.h"
#include "serial/init_port.h"
#include "serial/port_settings.h"
#include "ui/accessible_names.h"
#include "ui/contrast.h"
#include "ui/elided_label.h"
#include "ui/form_scale.h"
#include "ui/label_text.h"
#include "ui/options_dialog.h"
#include "ui/pictures.h"
#include "ui/twips.h"

namespace bt {
namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// The client area below the menu bar; the status bar takes its bottom strip.
constexpr QSize kClientSize = twips_size(6345, 4365);
constexpr int kStatusBarHeight = px(255);
// The status panels' widths at 9 pt; 0 takes the rest of the bar. The lamps'
// panel holds the widest of its texts, so that they never move panel 3, and
// it has that width from the start, when it is empty.
constexpr int kPanelWidths[] = {100, 64, 0, 92};

QString text_of(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A plain inset box: the styles' sunken panels lose their top edge in a bar
// this low.
const QString kPanelStyle = QStringLiteral("QLabel { border: 1px solid palette(mid); }");
// The lamps' panel while the port is closed: no lines to show, and an empty
// box would look like one that failed to.
const QString kNoPanelStyle = QStringLiteral("QLabel { border: 1px solid transparent; }");

// A path as the file system holds it, in its bytes, whatever their encoding.
QString local_path(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

Rgb rgb(const QColor& colour) { return Rgb{colour.red(), colour.green(), colour.blue()}; }

// The design's colour on a light palette; on a dark one, as light as it
// takes to read against the window.
QColor readable_colour(const QColor& design, const QPalette& palette) {
  const Rgb background = rgb(palette.color(QPalette::Window));
  if (!is_dark(background, rgb(palette.color(QPalette::WindowText)))) return design;
  const Rgb shown = lightened_for(rgb(design), background);
  return QColor(shown.red, shown.green, shown.blue);
}

// Only the text colour is the widget's own: the background still follows
// the window's palette when it changes.
void set_text_colour(QWidget* widget, const QColor& colour) {
  QPalette palette;
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QLabel* make_label(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  // Never markup: a path or a name from outside shows as it reads.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The progress bar counts in ints; the logic gives floats that may be larger.
int bar_value(float value) {
  double clamped = std::clamp(static_cast<double>(value), double{INT_MIN}, double{INT_MAX});
  return static_cast<int>(std::lround(clamped));
}

// QProgressBar paints itself at once whenever a new range or value moves it
// by a pixel. With its updates held the change only marks the bar, and it is
// drawn once, at the next pass of the event loop.
template <typename Change>
void change_without_painting(QProgressBar* bar, const Change& change) {
  bar->setUpdatesEnabled(false);
  change();
  bar->setUpdatesEnabled(true);
}

}  // namespace

MainWindow::MainWindow(FileSystem& fs, Clock& clock, SerialPort& port, SettingsStore& store,
                       QWidget* parent)
    : QMainWindow(parent),
      form_(*this, fs, clock),
      port_(port),
      store_(store),
      reception_(form_, *this, port, store) {
  setObjectName(QStringLiteral("frm_main"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  setWindowIcon(app_icon());
  build_controls();
  build_menus();
  build_status_bar();
  apply_scale();
  // Not resizable: the window takes exactly its client area and menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  activity_changed(form_.activity());
}

void MainWindow::build_controls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  setCentralWidget(client);

  struct PictureButton {
    const char* text;
    QRect place;
    QIcon icon;
    QSize icon_size;
  };
  const PictureButton pictures[2] = {
      {"ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信(&R)", twips_rect(60, 60, 1935, 1155), receive_picture_icon(),
       kReceivePictureSize},
      {"MPF->HTML変換(&M)", twips_rect(60, 1320, 1935, 1155), convert_picture_icon(),
       kConvertPictureSize},
  };
  for (int index = 0; index < 2; ++index) {
    auto* button = new QToolButton(client);
    button->setObjectName(QStringLiteral("cmd_mpf_%1").arg(index));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setText(QString::fromUtf8(pictures[index].text));
    button->setIcon(pictures[index].icon);
    button->setIconSize(pictures[index].icon_size);
    place(button, pictures[index].place);
    connect(button, &QToolButton::clicked, this, [this, index] { cmd_mpf_Click(index); });
    button->installEventFilter(this);
    cmd_mpf_[index] = button;
  }

  cmd_stop_ = new QPushButton(QStringLiteral("通信中断"), client);
  cmd_stop_->setObjectName(QStringLiteral("cmd_stop"));
  place(cmd_stop_, twips_rect(2100, 60, 1215, 555));
  cmd_stop_->setEnabled(false);
  // A shortcut of a disabled button does not fire, so Esc stops only while a
  // reception runs.
  cmd_stop_->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(cmd_stop_, &QPushButton::clicked, this, [this] { cmd_stop_Click(); });
  cmd_stop_->installEventFilter(this);

  auto* label3 = make_label(client, "Label3",
                            QStringLiteral("処理はザウルス・ライブラリデータの受信->以後、自動的に"
                                           "MPFデータ部分の抽出->4TO3変換->MPF化->HTML化の順番に"
                                           "進みます。　"));
  place(label3, twips_rect(3360, 60, 2955, 795));
  label3->setWordWrap(true);
  label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  coloured_texts_.push_back({label3, kBlue});

  auto* label2 = make_label(client, "Label2", QStringLiteral("受信ﾊﾞｲﾄ数"));
  place(label2, twips_rect(2100, 660, 1155, 255));

  lbl_status_ = make_label(client, "lbl_status", QString());
  // A long count shrinks to fit (fit_text); the status of a waiting
  // reception is shown whole.
  place(lbl_status_, twips_rect(2100, 900, 1155, 255), {QStringLiteral("受信待機中")});
  // Readers say the count with its caption, which labels it.
  label2->setBuddy(lbl_status_);
  lbl_status_->setAccessibleName(label2->text());
  lbl_status_->setFrameStyle(QFrame::Box | QFrame::Plain);
  lbl_status_->setLineWidth(1);
  lbl_status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  lbl_process_ =
      make_label(client, "lbl_process", text_of(process_caption_text(ProcessCaption::kMpf)));
  place(lbl_process_, twips_rect(3300, 960, 1155, 195),
        {text_of(process_caption_text(ProcessCaption::kMpfDone))});
  lbl_process_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  coloured_texts_.push_back({lbl_process_, kRed});

  pb1_ = new QProgressBar(client);
  pb1_->setObjectName(QStringLiteral("pb1"));
  place(pb1_, twips_rect(4560, 900, 1755, 255));
  pb1_->setRange(0, 100);
  pb1_->setValue(0);
  pb1_->setTextVisible(false);
  pb1_->setAccessibleName(QStringLiteral("MPF化の進み具合"));
  progress_refresh_.setSingleShot(true);
  progress_refresh_.setInterval(std::chrono::milliseconds(16));
  connect(&progress_refresh_, &QTimer::timeout, this, [this] { show_progress(); });

  // In lbl_process's place and over the bar, which has nothing to show while
  // a reception runs; drawn over both, hidden until a hint is due.
  lbl_end_hint_ = new NotificationLabel(client);
  lbl_end_hint_->setObjectName(QStringLiteral("lbl_end_hint"));
  lbl_end_hint_->setTextFormat(Qt::PlainText);
  place(lbl_end_hint_, twips_rect(3300, 900, 3015, 255));
  lbl_end_hint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lbl_end_hint_->setAutoFillBackground(true);
  coloured_texts_.push_back({lbl_end_hint_, kRed});
  lbl_end_hint_->hide();

  auto* label4 =
      make_label(client, "Label4",
                 QStringLiteral("エキサイト番組表などのMPFファイルを展開してHTMLファイルや"
                                "画像ファイルを取り出し、パソコン上で利用できるようにします。"));
  place(label4, twips_rect(2100, 1320, 4215, 1155));
  label4->setWordWrap(true);
  label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  coloured_texts_.push_back({label4, kBlue});
  show_text_colours();

  command1_ = new QPushButton(QStringLiteral("テスト４２３"), client);
  command1_->setObjectName(QStringLiteral("Command1"));
  place(command1_, twips_rect(840, 2640, 1935, 1035));
  connect(command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });
  command1_->installEventFilter(this);

  // Beside テスト４２３, the old way out, in the column of the end hint that
  // names it; only while the hint shows and a reception runs.
  cmd_end_ = new QPushButton(QStringLiteral("受信を終了して変換(&D)"), client);
  cmd_end_->setObjectName(QStringLiteral("cmd_end"));
  place(cmd_end_, twips_rect(3300, 2640, 3015, 375));
  connect(cmd_end_, &QPushButton::clicked, this, [this] { cmd_end_Click(); });
  cmd_end_->installEventFilter(this);
  cmd_end_->hide();

  label1_ = new ElidedLabel(client);
  label1_->setObjectName(QStringLiteral("Label1"));
  place(label1_, twips_rect(2700, 3720, 2895, 195));
  label1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A click opens the folder it names, as ﾌｧｲﾙ → 保存先を開く does.
  label1_->setCursor(Qt::PointingHandCursor);
  label1_->installEventFilter(this);
}

void MainWindow::build_menus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("menu_bar"));
  auto add_menu = [bar](const char* name, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
  };
  auto add_item = [this](QMenu* menu, const char* name, const QString& text,
                         void (MainWindow::*handler)()) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (handler != nullptr) connect(action, &QAction::triggered, this, handler);
    return action;
  };

  QMenu* file = add_menu("mnu_fiel", QStringLiteral("ﾌｧｲﾙ(&F)"));
  mnu_file_open_ =
      add_item(file, "mnu_file_open", QStringLiteral("開く(&O)"), &MainWindow::mnu_file_open_Click);
  add_item(file, "mnu_file_folder", QStringLiteral("保存先を開く(&W)"),
           &MainWindow::mnu_file_folder_Click);
  file->addSeparator()->setObjectName(QStringLiteral("mnu_file_sep1"));
  add_item(file, "mnu_file_exit", QStringLiteral("閉じる(&X)"), &MainWindow::mnu_file_exit_Click);

  QMenu* env = add_menu("mnu_env", QStringLiteral("設定(&E)"));
  mnu_env_comm_ = add_item(env, "mnu_env_comm", QStringLiteral("通信設定(&C)"),
                           &MainWindow::mnu_env_comm_Click);
  // No browser is driven by this program; the item stays for its place.
  add_item(env, "mnu_env_browser", QStringLiteral("ブラウザ設定(&B)"), nullptr);

  QMenu* help = add_menu("mnu_help", QStringLiteral("ﾍﾙﾌﾟ(&H)"));
  add_item(help, "mnu_help_index", QStringLiteral("目次"), &MainWindow::mnu_help_index_Click);
  add_item(help, "mnu_help_about", QStringLiteral("バージョン(&V)"),
           &MainWindow::mnu_help_about_Click);
}

void MainWindow::build_status_bar() {
  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("sb1"));
  bar->setSizeGripEnabled(false);
  bar->setContentsMargins(0, 0, 0, 0);
  working_folder_panel_ = new ElidedLabel(bar);
  line_panel_ = new QLabel(bar);
  QLabel* const panels[4] = {new QLabel(QStringLiteral("通信設定"), bar),
                             new QLabel(text_of(port_state_text(PortState::kUnknown)), bar),
                             working_folder_panel_, line_panel_};
  for (int i = 0; i < 4; ++i) {
    QLabel* panel = panels[i];
    panel->setObjectName(QStringLiteral("sb1_panel%1").arg(i + 1));
    panel->setTextFormat(Qt::PlainText);
    panel->setStyleSheet(panel == line_panel_ ? kNoPanelStyle : kPanelStyle);
    // The folder's text, aligned to the left, may run to the pixel inside the
    // right border: its advance ends in the blank after the last stroke, and
    // the panel's 9 pt path was laid out that way.
    panel->setContentsMargins(2, 0, panel == working_folder_panel_ ? 1 : 2, 0);
    bar->addWidget(panel, panel == working_folder_panel_ ? 1 : 0);
    panels_[i] = panel;
  }
  // Each panel as apply_scale() sizes it, with every text it takes.
  QStringList lamps;
  for (const char* cts : {"●", "○", "－"}) {
    for (const char* dsr : {"●", "○", "－"}) {
      lamps << QStringLiteral("CTS %1 DSR %2").arg(QString::fromUtf8(cts), QString::fromUtf8(dsr));
    }
  }
  const QStringList shown[4] = {
      {text_of(port_panel_text(PortPanel{8, "115200", {}}))},
      {text_of(port_state_text(PortState::kOpen)), text_of(port_state_text(PortState::kClosed))},
      {},
      lamps};
  for (int i = 0; i < 4; ++i) {
    places_.fit(
        panels_[i],
        [this, i](const FormScale& scale) {
          const int width =
              kPanelWidths[i] > 0 ? scale.length(kPanelWidths[i]) : panels_[i]->width();
          return QSize(width, scale.length(kStatusBarHeight) - 3);
        },
        shown[i]);
  }
  line_panel_->setAlignment(Qt::AlignCenter);
  set_line_panel("");
  line_panel_->setToolTip(
      QStringLiteral("受信中のCTSとDSR：●オン ○オフ －この機器では分からない線\n"
                     "送信の終わりは、ザウルスがこのどちらかを変えることで分かります。"));
  panels_[0]->installEventFilter(this);
  working_folder_panel_->setCursor(Qt::PointingHandCursor);
  working_folder_panel_->installEventFilter(this);
  setStatusBar(bar);
}

void MainWindow::place(QWidget* widget, QRect design, QStringList also_shows) {
  places_.place(widget, design, std::move(also_shows));
}

void MainWindow::apply_scale() {
  // The counter is measured in the window's font, not in one shrunk for a
  // count.
  lbl_status_->setFont(QFont());
  places_.rescale(font());
  const FormScale& scale = places_.scale();
  const int bar_height = scale.length(kStatusBarHeight);
  centralWidget()->setFixedSize(scale.length(kClientSize.width()),
                                scale.length(kClientSize.height()) - bar_height);
  statusBar()->setFixedHeight(bar_height);
  for (std::size_t i = 0; i < std::size(panels_); ++i) {
    panels_[i]->setFixedHeight(bar_height - 3);
    if (kPanelWidths[i] > 0) panels_[i]->setFixedWidth(scale.length(kPanelWidths[i]));
  }
  fit_text(*lbl_status_);
}

void MainWindow::show_text_colours() {
  for (const auto& [widget, design] : coloured_texts_) {
    set_text_colour(widget, readable_colour(design, palette()));
  }
}

void MainWindow::changeEvent(QEvent* event) {
  // A desktop font set while the program runs (a settings tool, the theme)
  // grows or shrinks the form as one made with it would be.
  if (event->type() == QEvent::FontChange) apply_scale();
  // So does a light or dark theme chosen while it runs.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
    show_text_colours();
  QMainWindow::changeEvent(event);
}

void MainWindow::Form_Load(const Result<std::string>& program_dir) {
  // A folder that cannot be made has been reported; the window still opens
  // so the user can read where it should be.
  if (program_dir.is_ok()) {
    (void)form_load_paths(form_, program_dir.value(), '/');
  } else {
    form_load_without_folder(form_, program_dir.status().message());
  }
  // Named to a second copy that finds the working folder taken.
  form_.holder = "PID " + std::to_string(QCoreApplication::applicationPid()) + " " +
                 QCoreApplication::applicationName().toStdString() + "\n";
  show_working_folder();
  port_check(form_, *this, port_, store_);
  checked_settings_ = read_serial_settings(store_);
}

void MainWindow::show_working_folder() {
  QString folder = local_path(form_.tmp_dir);
  // The home folder as ~ leaves room for the part that tells folders apart.
  QString home = QDir::homePath();
  QString shown = folder.isEmpty() ? QStringLiteral("なし") : folder;
  if (home != QStringLiteral("/") && folder.startsWith(home + QLatin1Char('/'))) {
    shown = QLatin1Char('~') + folder.mid(home.size());
  }
  label1_->set_full_text(QStringLiteral("保存先："), shown, folder);
  working_folder_panel_->set_full_text(QString(), shown, folder);
  // Readers get the folder itself: a ~ would be read out as a sign.
  label1_->setAccessibleName(QStringLiteral("保存先：") + (folder.isEmpty() ? shown : folder));
  working_folder_panel_->setAccessibleName(
      captioned(QStringLiteral("保存先"), folder.isEmpty() ? shown : folder));
  show_scan_files();
}

void MainWindow::show_scan_files() {
  QString tip = local_path(form_.tmp_dir);
  if (scanned_) {
    tip += QLatin1Char('\n');
    tip += scan_files_ == 0 ? QStringLiteral("前回の変換で作ったファイルはありません")
                            : QStringLiteral("前回の変換で%1個のファイルを作りました(最新：%2)")
                                  .arg(scan_files_)
                                  .arg(newest_file_);
  }
  working_folder_panel_->setToolTip(plain_tooltip(tip));
}

void MainWindow::showEvent(QShowEvent* event) {
  if (!centred_ && !event->spontaneous()) {
    centred_ = true;
    if (QScreen* where = screen(); where != nullptr) {
      QRect frame = frameGeometry();
      frame.moveCenter(where->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QMainWindow::showEvent(event);
}

// --- MainDisplay ---

void MainWindow::set_status_caption(const std::string& text) {
  lbl_status_->setText(text_of(text));
  lbl_status_->setAccessibleName(captioned(QStringLiteral("受信ﾊﾞｲﾄ数"), lbl_status_->text()));
  fit_text(*lbl_status_);  // a count of 10 digits, in a proportional face
}

void MainWindow::repaint_status() { lbl_status_->repaint(); }

void MainWindow::note_line_event(const std::string& text) {
  lbl_status_->setToolTip(text_of(text));
}

void MainWindow::set_process_caption(ProcessCaption caption) {
  lbl_process_->setText(text_of(process_caption_text(caption)));
  lbl_end_hint_->hide();
  show_end_offer(form_.activity());
}

void MainWindow::set_end_hint(const std::string& text, const std::string& details) {
  // Readers speak a notification as it appears: a new hint appears anew.
  lbl_end_hint_->hide();
  lbl_end_hint_->setText(text_of(text));
  fit_text(*lbl_end_hint_);  // a face with wider glyphs than the form was made for
  lbl_end_hint_->setToolTip(text_of(details));
  if (!text.empty()) {
    lbl_end_hint_->raise();
    lbl_end_hint_->show();
    announce(lbl_end_hint_);
  }
  show_end_offer(form_.activity());
}

bool MainWindow::end_offered(Activity now) const {
  const bool receiving = now == Activity::kReceiving || now == Activity::kStopRequested;
  return receiving && !lbl_end_hint_->isHidden();
}

void MainWindow::show_end_offer(Activity now) { cmd_end_->setVisible(end_offered(now)); }

void MainWindow::mpf_written(const std::string& path) {
  ++scan_files_;
  newest_file_ = QFileInfo(local_path(path)).fileName();
  show_scan_files();
}

void MainWindow::set_progress_min(float value) {
  progress_min_ = value;
  refresh_progress_soon();
}

void MainWindow::set_progress_max(float value) {
  progress_max_ = value;
  refresh_progress_soon();
}

void MainWindow::set_progress_value(float value) {
  progress_value_ = value;
  refresh_progress_soon();
}

// A frame after the first change that the bar does not show yet: the timer
// fires in the scan's next yield once the frame is over, or in the event loop
// when the scan has ended.
void MainWindow::refresh_progress_soon() {
  if (!progress_refresh_.isActive()) progress_refresh_.start();
}

// Qt draws a range of no width as a busy indicator, which would go on
// spinning after a record too short to measure: such a range becomes one
// step wide instead, full once the logic reaches its maximum.
void MainWindow::show_progress() {
  const int low = bar_value(progress_min_);
  const int high = std::max(bar_value(progress_max_), low + 1);
  const bool no_width = bar_value(progress_max_) <= low;
  const int shown =
      no_width && progress_value_ >= progress_max_ ? high : bar_value(progress_value_);
  if (low == pb1_->minimum() && high == pb1_->maximum() && shown == pb1_->value()) return;
  change_without_painting(pb1_, [&] {
    pb1_->setRange(low, high);
    pb1_->setValue(shown);
  });
}

void MainWindow::set_port_panel(const PortPanel& port) {
  panels_[0]->setText(text_of(port_panel_text(port)));
  panels_[0]->setAccessibleName(captioned(QStringLiteral("通信設定"), panels_[0]->text()));
  // Which device the COM number means, as the port opens it; what the
  // system knows of it is added when the tooltip is asked for.
  port_device_ = port.device;
  port_tip_ = text_of(port_name(port.number) + "：" + port_device_);
  port_tip_filled_ = false;
  panels_[0]->setToolTip(plain_tooltip(port_tip_));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == label1_ || watched == working_folder_panel_) &&
      event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    mnu_file_folder_Click();
    return true;
  }
  // Enter and the keypad's Enter press a focused button, as Space does; Qt
  // gives them to buttons in dialogs only.
  if (event->type() == QEvent::KeyPress) {
    auto* button = qobject_cast<QAbstractButton*>(watched);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (button != nullptr && button->isEnabled() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      button->animateClick();
      return true;
    }
  }
  // Listing the devices takes milliseconds (11 ms here), too long for every
  // port check of the start-up; a tooltip can wait for it. Qt asks again as
  // the mouse moves over a shown tooltip: the facts are read once a hover.
  if (watched == panels_[0] && event->type() == QEvent::Leave) port_tip_filled_ = false;
  if (watched == panels_[0] && event->type() == QEvent::ToolTip && !port_device_.empty() &&
      !port_tip_filled_) {
    port_tip_filled_ = true;
    QString tip = port_tip_;
    const std::vector<SerialDevice> detected =
        devices_.list ? devices_.list() : std::vector<SerialDevice>{};
    if (const SerialDevice* found = find_device(detected, port_device_)) {
      if (found->device != port_device_) tip += QLatin1Char('\n') + text_of(found->device);
      if (std::string summary = device_summary(*found); !summary.empty()) {
        tip += QLatin1Char('\n') + text_of(summary);
      }
    }
    // The driver and how the end of a transfer shows on it, as the settings
    // dialog names them; nothing for a path that is no device.
    if (devices_.driver) {
      if (std::string driver = driver_summary(devices_.driver(port_device_)); !driver.empty()) {
        tip += QLatin1Char('\n') + text_of(driver);
      }
    }
    panels_[0]->setToolTip(plain_tooltip(tip));
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::set_port_state_panel(PortState state) {
  panels_[1]->setText(text_of(port_state_text(state)));
  panels_[1]->setAccessibleName(captioned(QStringLiteral("ポートの状態"), panels_[1]->text()));
}

void MainWindow::set_line_panel(const std::string& text) {
  line_panel_->setText(text_of(text));
  line_panel_->setAccessibleName(
      captioned(QStringLiteral("CTSとDSR"), lamps_in_words(line_panel_->text())));
  line_panel_->setStyleSheet(text.empty() ? kNoPanelStyle : kPanelStyle);
}

void MainWindow::activity_changed(Activity now) {
  QWidget* focused = QApplication::focusWidget();
  if (focused != nullptr && focused->window() != this) focused = nullptr;
  const bool idle = now == Activity::kIdle;
  if (now == Activity::kScanning) {
    scanned_ = true;
    scan_files_ = 0;
    newest_file_.clear();
    show_scan_files();
  }
  // A stop pressed after a line error (not after a receive event) leaves the
  // reception waiting for one last byte that may never come; a new start is
  // the way out, so it stays open.
  const std::pair<QWidget*, bool> controls[] = {
      {cmd_stop_, now == Activity::kReceiving},
      {cmd_mpf_[0], idle || now == Activity::kStopRequested},
      {command1_, idle},
  };
  // The controls that come on first, then the focus, then those that go off:
  // Qt would hand the focus of a control it disables to the next one in the
  // tab order, and a reader would say that one on the way.
  bool focus_goes_off = false;
  for (const auto& [control, on] : controls) {
    if (on) control->setEnabled(true);
    if (!on && control == focused) focus_goes_off = true;
  }
  if (focused == cmd_end_ && !end_offered(now)) focus_goes_off = true;
  if (focused != nullptr) follow_with_focus(now, focused, focus_goes_off);
  for (const auto& [control, on] : controls) {
    if (!on) control->setEnabled(false);
  }
  mnu_file_open_->setEnabled(idle);
  mnu_env_comm_->setEnabled(idle);
  show_end_offer(now);
}

// Qt hands the focus of a control that becomes disabled to the next one in
// the tab order, which may be MPF->HTML変換, which does nothing. It goes
// instead to the control that matters now: 通信中断 during a reception, the
// start button once a stop leaves it waiting. While the last bytes come in
// or a scan runs, nothing does: the window itself holds the focus, and gives
// it back afterwards to the control that had it, or to the start button.
void MainWindow::follow_with_focus(Activity now, QWidget* focused, bool goes_off) {
  const bool parked = focused == this;
  if (!parked && !goes_off && focused->isEnabled() && !focused->isHidden()) return;
  QWidget* next = nullptr;
  switch (now) {
    case Activity::kReceiving:
      next = cmd_stop_;
      break;
    case Activity::kStopRequested:
      next = cmd_mpf_[0];
      break;
    case Activity::kDraining:
    case Activity::kStoring:
    case Activity::kScanning:
      if (!parked) focus_after_work_ = focused;
      next = this;
      break;
    case Activity::kIdle:
      next = focus_after_work_ && focus_after_work_->isEnabled() && !focus_after_work_->isHidden()
                 ? focus_after_work_.data()
                 : cmd_mpf_[0];
      focus_after_work_ = nullptr;
      break;
  }
  next->setFocus(Qt::OtherFocusReason);
}

void MainWindow::show_message(const std::string& text) {
  if (present_message_) {
    present_message_(text_of(text));
    return;
  }
  // Before the window is shown (the start-up port check) it has no place yet,
  // and a box owned by it would sit in a corner: the box centres on the screen.
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text_of(text),
                  QMessageBox::Ok, isVisible() ? this : nullptr);
  box.setTextFormat(Qt::PlainText);
  QMessageBox* const outer = open_box_;
  open_box_ = &box;
  box.exec();
  open_box_ = outer;
}

void MainWindow::add_to_message(const std::string& text) {
  if (open_box_ != nullptr) {
    open_box_->setText(open_box_->text() + QLatin1Char('\n') + text_of(text));
    announce(open_box_);
  }
}

void MainWindow::yield() { QCoreApplication::processEvents(); }

// --- event handlers ---

void MainWindow::cmd_mpf_Click(int index) {
  // The tooltip tells the latest line event of the current reception.
  if (index == 0 && reception_.accepts_start()) lbl_status_->setToolTip(QString());
  reception_.cmd_mpf_Click(index);
}

void MainWindow::cmd_stop_Click() { reception_.cmd_stop_Click(); }

void MainWindow::cmd_end_Click() { reception_.cmd_end_Click(); }

void MainWindow::Command1_Click() { (void)bt::Command1_Click(form_); }

void MainWindow::mnu_file_open_Click() {
  if (form_.activity() != Activity::kIdle) return;
  QString chosen;
  if (choose_file_) {
    chosen = choose_file_();
  } else {
    QString folder = local_path(form_.tmp_dir);
    chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("受信ファイルを開く"), folder,
                                     QStringLiteral("受信ファイル (*.txt);;すべてのファイル (*)"));
  }
  if (chosen.isEmpty()) return;
  ScanOptions chosen_file;
  chosen_file.receive_path = QFile::encodeName(chosen).toStdString();
  (void)extract_mpf(form_, chosen_file);
}

void MainWindow::mnu_file_folder_Click() {
  // It may have gone since the start (a clean-up of the disk); a failure to
  // make it again has been told.
  if (!make_working_folder(form_).is_ok()) return;
  const QString folder = local_path(form_.tmp_dir);
  const bool opened =
      open_folder_ ? open_folder_(folder) : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  if (!opened) {
    show_message(
        "保存先を開くファイルマネージャーが見つかりません。\n"
        "次のフォルダを開いてください。\n" +
        form_.tmp_dir);
  }
}

void MainWindow::mnu_file_exit_Click() { close(); }

void MainWindow::mnu_env_comm_Click() {
  if (form_.activity() != Activity::kIdle) return;
  SettingsEnd end = SettingsEnd::kCancelled;
  {
    OptionsDialog dialog(
        store_, [this](const std::string& text) { show_message(text); }, this, devices_);
    if (run_dialog_) {
      run_dialog_(dialog);
    } else {
      dialog.exec();
    }
    if (dialog.result() == QDialog::Accepted) end = SettingsEnd::kAccepted;
  }
  // Applies the settings: shows the new port and speed, and reports a port
  // that cannot be opened.
  port_check_after_settings(form_, *this, port_, store_, checked_settings_, end);
  checked_settings_ = read_serial_settings(store_);
}

void MainWindow::mnu_help_index_Click() {
  show_message(
      "使い方\n"
      "1. 「ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信」を押してから、ザウルスで送信を始めてください。\n"
      "2. 送信が終わると、受信したデータから自動的にMPFファイルを作ります。\n"
      "3. 受信をやめるときは「通信中断」(Escキー)を押してください。\n"
      "4. 「テスト４２３」は受信ファイルをもう一度変換します。"
      "「ﾌｧｲﾙ」->「開く」で別の受信ファイルも変換できます。\n"
      "\n"
      "MPFファイルと受信ファイルgetdata.txtの保存先(「ﾌｧｲﾙ」->「保存先を開く」か、"
      "下の「保存先」をクリックすると開きます):\n" +
      form_.tmp_dir +
      "\n"
      "\n"
      "USBシリアル変換ケーブルを使うとき:\n"
      "「設定」->「通信設定」でCOM番号を選び、「COMnの機器」の一覧からケーブルを選んで"
      "OKを押してください(一覧にないときはパスを入力できます)。"
      "選んだ機器は「~/.config/Vantorel.conf」(XDG_CONFIG_HOMEを設定しているときは"
      "「$XDG_CONFIG_HOME/Vantorel.conf」)の[Quillmere]に「COM1=/dev/ttyUSB0」のように"
      "保存されます。\n"
      "ポートを開くには、ユーザーがdialoutグループに入っている必要があります"
      "(rootとして、またはsudoで「usermod -aG dialout ユーザー名」を実行したあと、"
      "ログインし直してください)"
      "。ポートを開けないときのメッセージが、その場合に合う手順を示します。\n"
      "\n"
      "送信の終わりは、ザウルスがCTSかDSRの線を変えることで分かります。"
      "ケーブルと変換器がこのどちらかを通している必要があります。"
      "ポートが開いている間、ステータスバーの右端に「CTS ● DSR ○」のように表示します"
      "(●オン、○オフ、－この機器では分からない線)。\n"
      "3線式のケーブルなどでは終わりが分からないため、受信が止まると"
      "「終了を検出できません」と表示します。送信が終わったら、"
      "そのとき出る「受信を終了して変換」を押してください。"
      "または「通信設定」の「無通信で終了」で、止まってから終了するまでの秒数を選べます。");
}

void MainWindow::mnu_help_about_Click() {
  show_message(std::string(kAppTitle) + "\nバージョン：" + BT_VERSION);
}

}  // namespace bt
