// The settings dialog's lists keep their narrow widths, which leave room for
// a narrow drop-down arrow only. This style narrows the arrow and the
// text margin of a combo box so that "115200" fits in 69 pixels; everything
// else is drawn by the application's style.
#pragma once

#include <QProxyStyle>

namespace bt {

class CompactComboStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Follows the application's style; owned by `parent`.
  explicit CompactComboStyle(QObject* parent);

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl sub_control, const QWidget* widget) const override;
};

}  // namespace bt
