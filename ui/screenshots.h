// The screenshot mode: the main window and the settings dialog shown as the
// user meets them and saved as PNG files, for the README and to prove on a
// real display that both windows open.
#pragma once

#include <QString>

#include "serial/settings_store.h"

namespace bt {

class MainWindow;

// Shows `window` (already past Form_Load) and then the settings dialog over
// it, saves them as main-window.png and settings-dialog.png in `dir`, and
// closes the dialog without touching `store`. Returns the process exit code:
// 0 when both files were written.
int take_screenshots(MainWindow& window, SettingsStore& store, const QString& dir);

}  // namespace bt
