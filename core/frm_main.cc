#include "core/frm_main.h"

namespace bt {

Status form_load_paths(FrmMain& form, std::string_view program_dir, char separator) {
  AppPaths paths = make_app_paths(program_dir, separator);
  form.separator = separator;
  form.app_dir = paths.app_dir;
  form.tmp_dir = paths.tmp_dir;
  form.receive_path = paths.receive_path;
  form.folder_lock_path = form.tmp_dir + separator + "getdata.lock";
  form.no_folder.clear();

  return make_working_folder(form);
}

void form_load_without_folder(FrmMain& form, std::string why) {
  form.app_dir.clear();
  form.tmp_dir.clear();
  form.receive_path.clear();
  form.folder_lock_path.clear();
  form.no_folder = std::move(why);
  form.display.show_message(form.no_folder);
}

Status make_working_folder(FrmMain& form) {
  if (form.tmp_dir.empty()) {
    // Not the root of the file system nor the current folder instead.
    form.display.show_message(form.no_folder.empty() ? "作業フォルダがありません。"
                                                     : form.no_folder);
    return Status::error(ErrorCode::kNotFound, form.no_folder);
  }
  Status made = form.fs.create_directories(form.tmp_dir);
  if (!made.is_ok()) {
    form.display.show_message("作業フォルダを作成できません。\n" + form.tmp_dir + "\n" +
                              made.message());
  }
  return made;
}

void set_activity(FrmMain& form, Activity now) {
  if (form.activity_ == now) return;
  form.activity_ = now;
  if (form.activity_observer_ != nullptr) form.activity_observer_->activity_changed(now);
}

bool hold_working_folder(FrmMain& form, std::string_view refused) {
  // Asking again while holding the lock succeeds without a second lock_file call, which would be
  // refused even within one process. An empty lock path also counts as success, with folder_lock
  // left null.
  if (form.folder_lock || form.folder_lock_path.empty()) return true;
  Result<std::unique_ptr<FileLock>> locked = form.fs.lock_file(form.folder_lock_path, form.holder);
  if (locked) {
    form.folder_lock = std::move(locked.value());
    return true;
  }
  std::string text;
  if (locked.status().code() == ErrorCode::kBusy) {
    text = "作業フォルダは別のプログラム" + holder_in_brackets(locked.status().message()) +
           "が受信または変換に使っているため、" + std::string(refused) + "。\n" + form.tmp_dir +
           "\nそちらが終わってから、もう一度操作してください。";
  } else {
    text = "作業フォルダをロックできないため、" + std::string(refused) + "。\n" +
           form.folder_lock_path + "\n" + locked.status().message();
  }
  form.display.show_message(text);
  return false;
}

// Holds are not counted: one release frees the lock however often hold_working_folder succeeded.
void release_working_folder(FrmMain& form) { form.folder_lock.reset(); }

std::string holder_in_brackets(std::string_view holder) {
  // "PID 12 x\n" becomes " (PID 12 x) ", and a text of only spaces and line breaks becomes "".
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
    holder.remove_suffix(1);
  return holder.empty() ? "" : " (" + std::string(holder) + ") ";
}

}  // namespace bt
