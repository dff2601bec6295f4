#include "ui/elided_label.h"

#include <QResizeEvent>

namespace bt {

void ElidedLabel::set_full_text(const QString& prefix, const QString& text,
                                const QString& tooltip) {
  prefix_ = prefix;
  full_text_ = text;
  setToolTip(tooltip);
  elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  int room = contentsRect().width() - 2 * margin();
  setText(fontMetrics().elidedText(prefix_ + full_text_, Qt::ElideMiddle, std::max(room, 0)));
}

}  // namespace bt
