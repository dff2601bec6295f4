#include "ui/elided_label.h"

#include <QResizeEvent>
#include <algorithm>

#include "ui/label_text.h"

namespace bt {

void ElidedLabel::set_full_text(const QString& prefix, const QString& text,
                                const QString& tooltip) {
  prefix_ = prefix;
  full_text_ = text;
  setToolTip(plain_tooltip(tooltip));
  // Readers get the whole text, not the shortened one.
  setAccessibleName(prefix + text);
  elide();
}

QSize ElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The same width holds more or less of the text in another font, and a
  // style sheet's border gives the label a frame, and with it an indent.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

// QLabel draws a one-line text in its contents less its margin and less an
// indent at the edge the text is aligned to: its own, or half an "x" where it
// has a frame and none of its own. It cuts the text at that width, so a text
// shortened to the contents alone loses its last glyphs in a framed label.
int ElidedLabel::text_room() const {
  int room = contentsRect().width() - 2 * margin();
  int shift = indent();
  if (shift < 0 && frameWidth() > 0) {
    shift = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
  }
  if (shift > 0) {
    if (alignment() & Qt::AlignLeft) room -= shift;
    if (alignment() & Qt::AlignRight) room -= shift;
  }
  return std::max(room, 0);
}

void ElidedLabel::elide() {
  setText(fontMetrics().elidedText(prefix_ + full_text_, Qt::ElideMiddle, text_room()));
}

}  // namespace bt
