// How the window's labels and tooltips show their texts: texts from outside
// the program (a folder's path, a device's name, a process's name) as they
// read, never as markup; a count in full, however long.
#pragma once

#include <QString>

class QLabel;

namespace bt {

// `text` for a tooltip, shown as it reads. Qt takes a tooltip whose first
// line looks like HTML ("<b>" in a path) as rich text, and a tooltip has no
// text format to set: such a text is given as HTML that shows it literally,
// one line per line. Any other text is returned as it is.
QString plain_tooltip(const QString& text);

// The width a one-line label draws its text in: inside its frame and
// margins, less the indent that QLabel keeps clear at the aligned edge of a
// framed label (half an "x").
int text_room(const QLabel& label);

// Lets `label` draw its text in the font it inherits, or, when the text is
// wider than its room in that font, in the largest smaller size of it in
// which the text fits, so that a long count shows whole rather than cut at
// its front. Again after every change of its text, room or font.
void fit_text(QLabel& label);

}  // namespace bt
