// The parts of start-up that belong to the application rather than to the
// main form: the Japanese font and translations, and the folder that stands
// in for the program directory.
#pragma once

#include <QFont>
#include <QObject>
#include <QTranslator>
#include <string>

#include "core/status.h"

namespace bt {

// The desktop's font `desktop` as the program draws with it: its size (the
// forms scale with it) and, where the user chose a Japanese face, that face.
// A generic family ("Sans Serif", what a desktop gives when nobody chose)
// or a face without Japanese glyphs becomes IPA P Gothic when fontconfig
// knows it, the same face in every locale. Glyphs a face lacks come from IPA
// P Gothic, then IPAGothic, then whatever fontconfig finds.
QFont program_font(const QFont& desktop);

// Whether fontconfig knows IPA P Gothic (fonts-ipafont-gothic), under any of
// its names.
bool has_ipa_gothic();

// Makes program_font() of the desktop's font the application font.
void use_japanese_font();

// While it lives, the application font is program_font() of what the
// desktop sets: at once, and whenever a platform theme or a settings tool
// sets the application font afresh (qt6ct sets its font after the program's
// own, and again when its settings change).
class ProgramFontKeeper : public QObject {
  Q_OBJECT

 public:
  ProgramFontKeeper();

 private:
  void keep();
  bool keeping_ = false;
};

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
