/*
 * Escapes tooltip texts that Qt might take for markup, and shrinks a label's font step by step
 * until its text fits the room measured for that size.
 */
#include "ui/label_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <algorithm>

namespace bt {
namespace {

// `font` is the size on trial, not the label's own: the automatic indent (below 0) narrows with
// it.
int room_in(const QLabel& label, const QFont& font) {
  int indent = label.indent();
  if (indent < 0) {
    indent = label.frameWidth() > 0
                 ? QFontMetrics(font).horizontalAdvance(QLatin1Char('x')) / 2 - label.margin()
                 : 0;
  }
  return label.contentsRect().width() - 2 * label.margin() - std::max(indent, 0);
}

bool fits(const QLabel& label, const QFont& font) {
  return QFontMetrics(font).horizontalAdvance(label.text()) <= room_in(label, font);
}

}  // namespace

QString plain_tooltip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Escaped first, or the break tags added next would show as text.
  QString html = text.toHtmlEscaped();
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return QStringLiteral("<p style='white-space:pre'>") + html + QStringLiteral("</p>");
}

int text_room(const QLabel& label) { return room_in(label, label.font()); }

void fit_text(QLabel& label) {
  const QWidget* parent = label.parentWidget();
  // The parent's font, so that a size shrunk for an earlier text is not the starting point.
  const QFont inherited = parent != nullptr ? parent->font() : label.font();
  QFont fitted = inherited;
  // In steps of a quarter point, down to a size still readable; the size
  // alone is set, so the face follows the window's.
  constexpr double kStep = 0.25;
  constexpr double kSmallest = 5.0;
  double size = inherited.pointSizeF();
  // From 9 pt at most 16 steps, to 5.0, even if the text is still too wide; a pixel-sized font
  // reports -1 and is left alone.
  while (size > 0 && !fits(label, fitted) && size - kStep >= kSmallest) {
    size -= kStep;
    fitted.setPointSizeF(size);
  }
  if (fitted == inherited) {
    label.setFont(QFont());  // inherits again
  } else {
    QFont only_size;
    only_size.setPointSizeF(size);
    label.setFont(only_size);
  }
}

}  // namespace bt
