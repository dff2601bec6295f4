// The screenshot mode: the main window and the settings dialog shown as the
// user meets them and saved as PNG files, for the README and to prove on a
// real display that both windows open.
#pragma once

#include <QString>

#include "serial/settings_store.h"

namespace bt {

class MainWindow;

// Shows `window` (already past Form_Load) and then the settings dialog over
// it, saves them as main-window.png and settings-dialog.png in `dir`, then
// the dialog once more with the first detected serial device chosen for its
// COM number as settings-dialog-device.png (left out when the system lists
// none), and closes the dialog without touching `store`. Returns the process
// exit code: 0 when every file was written.
int take_screenshots(MainWindow& window, SettingsStore& store, const QString& dir);

}  // namespace bt
