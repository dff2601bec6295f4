/*
 * Asks the base style for each rectangle first, then replaces those of a combo box's arrow and
 * edit field.
 */
#include "ui/compact_combo_style.h"

#include <QStyleOptionComplex>

namespace bt {
namespace {

constexpr int kArrowWidth = 16;
constexpr int kTextMargin = 3;

}  // namespace

CompactComboStyle::CompactComboStyle(QObject* parent) : QProxyStyle() { setParent(parent); }

QRect CompactComboStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl sub_control, const QWidget* widget) const {
  QRect rect = QProxyStyle::subControlRect(control, option, sub_control, widget);
  if (control != CC_ComboBox) return rect;
  const QRect whole = option->rect;
  // QRect::right() is left + width - 1, hence the + 1: in a 69-pixel box at x = 0 the arrow covers
  // 53 to 68 and the field 3 to 52.
  QRect arrow(whole.right() - kArrowWidth + 1, whole.top(), kArrowWidth, whole.height());
  // Computed for left-to-right; visualRect() mirrors it within the box otherwise.
  if (sub_control == SC_ComboBoxArrow) return visualRect(option->direction, whole, arrow);
  if (sub_control == SC_ComboBoxEditField) {
    QRect field(whole.left() + kTextMargin, rect.top(), arrow.left() - whole.left() - kTextMargin,
                rect.height());
    return visualRect(option->direction, whole, field);
  }
  return rect;
}

}  // namespace bt
