#include "ui/elided_label.h"

#include <QResizeEvent>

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
  // The same width holds more or less of the text in another font.
  if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
  int room = contentsRect().width() - 2 * margin();
  setText(fontMetrics().elidedText(prefix_ + full_text_, Qt::ElideMiddle, std::max(room, 0)));
}

}  // namespace bt
