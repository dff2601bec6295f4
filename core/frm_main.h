// The run-time state of the main form: one instance for the whole run, owned
// by whoever builds the program (the window, or the console scanner). The
// procedures of the conversion and of the serial link read and write it
// directly, as procedures of the form would. What only a reception uses (its
// receive file, its count, a stop asked for) is the reception's own, in
// serial/reception.h, and so is what it shows: the serial procedures are given
// a ReceptionDisplay beside the form. What stays here is read by the window or
// the scan too.
#pragma once

#include <memory>
#include <string>

#include "core/activity.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/file_system.h"
#include "core/main_display.h"
#include "core/scan_display.h"
#include "core/status.h"

namespace bt {

struct FrmMain {
  // The outside world. Not owned; each must outlive the form. `display`
  // shows the scan and the message boxes, which every form has; what the
  // serial link shows is not the form's (core/reception_display.h).
  ScanDisplay& display;
  FileSystem& fs;
  Clock& clock;

  // Working paths, set by Form_Load; all empty when there is no folder for
  // them (no usable home), and `no_folder` then says why.
  char separator = '/';
  std::string app_dir;
  std::string tmp_dir;
  std::string receive_path;
  std::string no_folder;
  // The lock that keeps two copies of the program out of one working folder
  // (tmp_dir's "getdata.lock"); empty: none is taken.
  std::string folder_lock_path;
  // Who this copy is, as the lock names it to a copy it refuses, e.g.
  // "PID 1234 brenvik-tolvane". Set by the program at start-up.
  std::string holder;
  // Held from the start of a reception to its end (the scan that ends it
  // included), and for a scan; null otherwise.
  std::unique_ptr<FileLock> folder_lock;

  // The .mpf file being written.
  std::string mpf_path;

  // A form that only scans (the console scanner): no controls follow the
  // activity.
  FrmMain(ScanDisplay& d, FileSystem& f, Clock& c) : display(d), fs(f), clock(c) {}
  // The main window's form, whose controls follow the activity.
  FrmMain(MainDisplay& d, FileSystem& f, Clock& c)
      : display(d), fs(f), clock(c), activity_observer_(&d) {}
  FrmMain(const FrmMain&) = delete;
  FrmMain& operator=(const FrmMain&) = delete;

  // What the program does now. A start or a scan asked for during one of the
  // yields of another is accepted or refused by this value alone.
  Activity activity() const { return activity_; }

 private:
  friend void set_activity(FrmMain& form, Activity now);
  Activity activity_ = Activity::kIdle;
  // The window that is `display` too (not owned); null without one.
  ActivityObserver* activity_observer_ = nullptr;
};

// The one place where the activity changes; the window, where the form has
// one, hears of every change.
void set_activity(FrmMain& form, Activity now);

// Takes the working folder's lock for this form unless it holds it already.
// When another copy holds it (or it cannot be taken), says so in a message
// box naming the holder and `refused`, the action that cannot run, and
// returns false.
bool hold_working_folder(FrmMain& form, std::string_view refused);
void release_working_folder(FrmMain& form);

// A lock's holder as the messages name it after "別のプログラム": " (PID 1234
// brenvik-tolvane) ", its trailing line break dropped; "" when `holder` names
// nobody.
std::string holder_in_brackets(std::string_view holder);

// Form_Load's path set-up: fills the paths from `program_dir` and `separator`
// and creates tmp_dir when it is missing. A failure to create it is shown in a
// message box naming the path and returned. (The port check that ends start-up
// belongs to the serial link.)
Status form_load_paths(FrmMain& form, std::string_view program_dir, char separator);

// Form_Load where the platform has no program directory to give (no usable
// home): the paths stay empty, no folder is made anywhere, and `why` is shown
// now. A reception, a scan or the opening of the working folder is then
// refused by make_working_folder, with the same words.
void form_load_without_folder(FrmMain& form, std::string why);

// tmp_dir, made again when it is missing: it may go while the program runs (a
// clean-up of the disk, a removable disk), and a reception or a scan needs it
// (the working folder's lock lives in it). A failure is shown in a message box
// naming the folder and returned; so is the lack of one (form.no_folder).
Status make_working_folder(FrmMain& form);

}  // namespace bt
