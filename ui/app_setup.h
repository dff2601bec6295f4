// The parts of start-up that belong to the application rather than to the
// main form: the Japanese font and translations, and the folder that stands
// in for the program directory.
#pragma once

#include <QFont>
#include <QTranslator>
#include <string>

#include "core/status.h"

namespace bt {

// The desktop's font `desktop` (its size, which the forms scale with) in
// IPA P Gothic when fontconfig knows it, the same face in every locale; any
// other Japanese font that the system substitutes is left as it is.
QFont program_font(const QFont& desktop);

// Whether fontconfig knows IPA P Gothic (fonts-ipafont-gothic), under any of
// its names.
bool has_ipa_gothic();

// Makes program_font() of the desktop's font the application font.
void use_japanese_font();

// Loads Qt's own Japanese texts (the buttons of message boxes and file
// dialogs) into `translator` and installs it, whatever the system locale:
// the interface is Japanese throughout. `translator` must outlive the
// application object's use of it. False when the translations are missing.
bool install_qt_japanese(QTranslator& translator);

// $XDG_DATA_HOME/Vantorel (or ~/.local/share/Vantorel). Without a usable
// home and without XDG_DATA_HOME, none: the failure's message says so and
// why, for the user. No folder elsewhere stands in (Qt's idea of the data
// folder is /.local/share for root without HOME, and the temporary folder is
// everyone's).
Result<std::string> program_dir();

}  // namespace bt
