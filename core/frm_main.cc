#include "core/frm_main.h"

namespace bt {

Status form_load_paths(FrmMain& form, std::string_view program_dir, char separator) {
  AppPaths paths = make_app_paths(program_dir, separator);
  form.separator = separator;
  form.app_dir = paths.app_dir;
  form.tmp_dir = paths.tmp_dir;
  form.receive_path = paths.receive_path;

  Status made = form.fs.create_directories(form.tmp_dir);
  if (!made.is_ok()) {
    form.display.show_message("作業フォルダを作成できません。\n" + form.tmp_dir + "\n" +
                              made.message());
  }
  return made;
}

}  // namespace bt
