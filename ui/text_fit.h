// Whether a control's texts have the room they need in a given size, in the
// control's own font as its style draws them: a one-line text its advance
// and its line, a wrapped one all its lines (and never a "->" torn at the
// line's end), a button's text inside its bevel, a list's entries inside its
// field. The forms use it to find the scale at which every text is whole.
#pragma once

#include <QSize>
#include <QStringList>

class QWidget;

namespace bt {

// `widget` at `size`, showing its text now or any of `also_shows`. A group
// box's title must end above `content_top` (the top of its first control,
// in its own pixels), where it has controls.
bool texts_fit(const QWidget& widget, QSize size, const QStringList& also_shows,
               int content_top = -1);

// Whether a wrapped `text` in `width` pixels of `widget`'s font puts the two
// characters of an arrow ("->") on different lines.
bool tears_arrow(const QWidget& widget, const QString& text, int width);

}  // namespace bt
