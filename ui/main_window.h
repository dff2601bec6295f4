// frm_main, the main window: the controls of the main form, the display
// operations that the logic calls (MainDisplay), and every user event bound to
// its handler. It owns the run-time state (FrmMain) and the reception, which
// takes the serial events, for the whole run; it is the display of both, the
// form's and the serial link's.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/frm_main.h"
#include "core/main_display.h"
#include "qt/serial_devices.h"
#include "serial/reception.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "serial/settings_store.h"
#include "ui/form_scale.h"

class QAction;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace bt {

class ElidedLabel;
class OptionsDialog;

inline constexpr const char* kAppTitle = "Brenvik Tolvane";

class MainWindow : public QMainWindow, public MainDisplay {
  Q_OBJECT

 public:
  // `fs`, `clock`, `port` and `store` are not owned; each must outlive the
  // window. The reception the window owns holds the port's OnComm for the
  // window's whole life.
  MainWindow(FileSystem& fs, Clock& clock, SerialPort& port, SettingsStore& store,
             QWidget* parent = nullptr);

  // Form_Load: the working paths under `program_dir`, the notice of where the
  // files go, then the start-up port check. Call once, before show(). A
  // failed `program_dir` (no usable home) is told, and the window opens
  // with no working folder.
  void Form_Load(const std::string& program_dir) { Form_Load(Result<std::string>(program_dir)); }
  void Form_Load(const Result<std::string>& program_dir);

  FrmMain& form() { return form_; }
  Reception& reception() { return reception_; }
  // The scale of the form at its font now.
  const FormScale& form_scale() const { return places_.scale(); }

  // Seams for tests and for the screenshot mode. Left empty, each is the real
  // thing: a modal message box, the dialog's exec(), a file dialog. A
  // presented message has been closed when the presenter returns: nothing is
  // added to it later (add_to_message).
  using MessagePresenter = std::function<void(const QString& text)>;
  void set_message_presenter(MessagePresenter presenter) {
    present_message_ = std::move(presenter);
  }
  using DialogRunner = std::function<void(OptionsDialog& dialog)>;
  void set_dialog_runner(DialogRunner runner) { run_dialog_ = std::move(runner); }
  // Returns the receive file to scan, or an empty text when the user declined.
  using FileChooser = std::function<QString()>;
  void set_receive_file_chooser(FileChooser chooser) { choose_file_ = std::move(chooser); }
  // The serial devices for the dialog and for the port panel's tooltip; the
  // system's own unless set.
  void set_device_source(DeviceSource source) { devices_ = std::move(source); }
  // Opens a folder in the desktop's file manager; QDesktopServices unless set.
  // Returns false when nothing could open it.
  using FolderOpener = std::function<bool(const QString& folder)>;
  void set_folder_opener(FolderOpener opener) { open_folder_ = std::move(opener); }

  // MainDisplay.
  void set_status_caption(const std::string& text) override;
  void repaint_status() override;
  void note_line_event(const std::string& text) override;
  void set_process_caption(ProcessCaption caption) override;
  void mpf_written(const std::string& path) override;
  void set_end_hint(const std::string& text, const std::string& details) override;
  void set_progress_min(float value) override;
  void set_progress_max(float value) override;
  void set_progress_value(float value) override;
  float progress_max() const { return progress_max_; }
  void set_port_panel(const PortPanel& port) override;
  void set_port_state_panel(PortState state) override;
  void set_line_panel(const std::string& text) override;
  void activity_changed(Activity now) override;
  void show_message(const std::string& text) override;
  void add_to_message(const std::string& text) override;
  void yield() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_controls();
  // Sets `widget` to its place, given at 9 pt, for the window's font now and
  // at every font change; `also_shows` are the texts it takes later.
  void place(QWidget* widget, QRect design, QStringList also_shows = {});
  // Every placed control, the client area and the status bar sized for the
  // window's font.
  void apply_scale();
  void build_menus();
  void build_status_bar();
  void show_working_folder();
  // Panel 3's tooltip: the working folder and what the latest scan wrote.
  void show_scan_files();
  // The bar is brought up to the logic's values at most once a frame.
  void refresh_progress_soon();
  // Moves the focus off a control that `now` disables (`goes_off`), before
  // it is disabled.
  void follow_with_focus(Activity now, QWidget* focused, bool goes_off);
  // The coloured texts in the design's colours, or lightened to read on a
  // dark palette.
  void show_text_colours();
  void show_progress();
  // cmd_end beside the end hint, while the reception it would end runs.
  bool end_offered(Activity now) const;
  void show_end_offer(Activity now);

  // Event handlers, named after their control and event.
  void cmd_mpf_Click(int index);
  void cmd_stop_Click();
  void cmd_end_Click();
  void Command1_Click();
  void mnu_file_open_Click();
  void mnu_file_folder_Click();
  void mnu_file_exit_Click();
  void mnu_env_comm_Click();
  void mnu_help_index_Click();
  void mnu_help_about_Click();

  FrmMain form_;
  SerialPort& port_;
  SettingsStore& store_;
  Reception reception_;

  MessagePresenter present_message_;
  // The box of show_message() while it is open (the innermost one).
  QMessageBox* open_box_ = nullptr;
  DialogRunner run_dialog_;
  // What the last port check read from the store: a settings dialog
  // cancelled with these unchanged checks nothing again.
  SerialSettings checked_settings_;
  FileChooser choose_file_;
  FolderOpener open_folder_;
  DeviceSource devices_ = system_devices();
  // The device that status panel 1's port opens.
  std::string port_device_;
  QString port_tip_;              // "COMn：device", the port panel's tooltip at rest
  bool port_tip_filled_ = false;  // the system's facts added, for the hover under way

  // The progress as the logic set it, read back without the bar's rounding.
  // pb1 shows it up to a frame later: a long scan sets it hundreds of times a
  // frame, and each new value drawn (or even given) to the bar costs more
  // than the decoding between two of them.
  float progress_min_ = 0.0f;
  float progress_max_ = 100.0f;
  float progress_value_ = 0.0f;
  QTimer progress_refresh_;
  bool centred_ = false;
  // The control that had the focus when a scan or the end of a reception
  // took it; it gets it back when they are over.
  QPointer<QWidget> focus_after_work_;
  // From the window font, made again when it changes.
  FormPlaces places_{QFont()};
  // The .mpf files of the latest scan: how many, and the newest one's name.
  int scan_files_ = 0;
  QString newest_file_;
  bool scanned_ = false;

  // Owned by Qt's parent chain; live as long as the window.
  QToolButton* cmd_mpf_[2] = {nullptr, nullptr};
  QPushButton* cmd_stop_ = nullptr;
  QPushButton* command1_ = nullptr;
  QLabel* lbl_status_ = nullptr;
  QLabel* lbl_process_ = nullptr;
  // Over lbl_process and pb1 while shown (set_end_hint).
  QLabel* lbl_end_hint_ = nullptr;
  // Every coloured text with its colour on a light palette.
  std::vector<std::pair<QWidget*, QColor>> coloured_texts_;
  // 受信を終了して変換: the way out that the end hint names.
  QPushButton* cmd_end_ = nullptr;
  ElidedLabel* label1_ = nullptr;
  QProgressBar* pb1_ = nullptr;
  QLabel* panels_[4] = {nullptr, nullptr, nullptr, nullptr};
  ElidedLabel* working_folder_panel_ = nullptr;  // panels_[2]
  QLabel* line_panel_ = nullptr;                 // panels_[3]
  QAction* mnu_file_open_ = nullptr;
  QAction* mnu_env_comm_ = nullptr;
};

}  // namespace bt
