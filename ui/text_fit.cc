#include "ui/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSpinBox>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>

#include "ui/elided_label.h"

namespace bt {
namespace {

QStringList all_texts(const QString& now, const QStringList& also_shows) {
  QStringList texts = also_shows;
  texts.prepend(now);
  return texts;
}

// The line box of one line of text lies inside the control: the style
// centres it, so a text no taller than the control loses no stroke.
bool line_fits(const QFontMetrics& fm, int height) { return fm.height() <= height; }

bool label_fits(const QLabel& label, QSize size, const QStringList& also_shows) {
  const QFontMetrics fm = label.fontMetrics();
  if (!line_fits(fm, size.height())) return false;
  // A shortened label shows what its width holds; only its line counts.
  if (qobject_cast<const ElidedLabel*>(&label) != nullptr) return true;
  // The frame and the margins take the same pixels at any size.
  const QSize chrome = label.size() - label.contentsRect().size();
  int indent = label.indent();
  if (indent < 0) {
    indent =
        label.frameWidth() > 0 ? fm.horizontalAdvance(QLatin1Char('x')) / 2 - label.margin() : 0;
  }
  const int width = size.width() - chrome.width() - 2 * label.margin() - std::max(indent, 0);
  const int height = size.height() - chrome.height() - 2 * label.margin();
  for (const QString& text : all_texts(label.text(), also_shows)) {
    if (text.isEmpty()) continue;
    if (!label.wordWrap()) {
      if (fm.horizontalAdvance(text) > width) return false;
      continue;
    }
    const QRect used = fm.boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20),
                                       Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    if (used.width() > width || used.height() > height) return false;
    if (tears_arrow(label, text, width)) return false;
  }
  return true;
}

bool push_button_fits(const QPushButton& button, QSize size) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.rect = QRect(QPoint(), size);
  option.text = button.text();
  const QRect room =
      button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  const QSize need = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
  return need.width() <= room.width() && need.height() <= room.height();
}

bool check_box_fits(const QCheckBox& box, QSize size) {
  QStyleOptionButton option;
  option.initFrom(&box);
  option.rect = QRect(QPoint(), size);
  option.text = box.text();
  const QRect room = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
  const QFontMetrics fm = box.fontMetrics();
  return fm.size(Qt::TextShowMnemonic, box.text()).width() <= room.width() &&
         line_fits(fm, size.height());
}

// Text under the picture: Qt's styles keep the picture's height and 4 px
// above the text, inside the button's frame.
bool tool_button_fits(const QToolButton& tool, QSize size) {
  const int frame = 2 * tool.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &tool);
  const QFontMetrics fm = tool.fontMetrics();
  const QSize need = fm.size(Qt::TextShowMnemonic, tool.text());
  return need.width() <= size.width() - frame &&
         tool.iconSize().height() + 4 + need.height() <= size.height() - frame;
}

bool group_box_fits(const QGroupBox& box, QSize size, const QStringList& also_shows,
                    int content_top) {
  const QFontMetrics fm = box.fontMetrics();
  for (const QString& title : all_texts(box.title(), also_shows)) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.rect = QRect(QPoint(), size);
    option.text = title;
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label =
        box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    if (label.right() >= size.width()) return false;
    if (fm.size(Qt::TextShowMnemonic, title).width() > label.width()) return false;
    if (content_top >= 0 && label.bottom() >= content_top) return false;
  }
  return true;
}

bool combo_box_fits(const QComboBox& combo, QSize size) {
  QStyleOptionComboBox option;
  option.initFrom(&combo);
  option.rect = QRect(QPoint(), size);
  option.editable = combo.isEditable();
  const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &combo);
  const QFontMetrics fm = combo.fontMetrics();
  if (!line_fits(fm, field.height())) return false;
  // A field for a typed path scrolls; the open list is as wide as its entries.
  if (combo.isEditable()) return true;
  for (int i = 0; i < combo.count(); ++i) {
    if (fm.horizontalAdvance(combo.itemText(i)) > field.width()) return false;
  }
  return true;
}

bool spin_box_fits(const QSpinBox& spin, QSize size) {
  QStyleOptionSpinBox option;
  option.initFrom(&spin);
  option.rect = QRect(QPoint(), size);
  option.frame = spin.hasFrame();
  option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField |
                       QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
  const QRect field =
      spin.style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, &spin);
  const QFontMetrics fm = spin.fontMetrics();
  // The longest value, and the 2 px that the field keeps clear at each side.
  const QString widest = spin.prefix() + QString::number(spin.maximum()) + spin.suffix();
  return fm.horizontalAdvance(widest) + 4 <= field.width() && line_fits(fm, field.height());
}

}  // namespace

bool tears_arrow(const QWidget& widget, const QString& text, int width) {
  QString shown = text;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(shown, widget.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  bool torn = false;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    if (end > 0 && end < shown.size() && shown[end - 1] == QLatin1Char('-') &&
        shown[end] == QLatin1Char('>')) {
      torn = true;
    }
  }
  layout.endLayout();
  return torn;
}

bool texts_fit(const QWidget& widget, QSize size, const QStringList& also_shows, int content_top) {
  if (auto* label = qobject_cast<const QLabel*>(&widget)) {
    return label_fits(*label, size, also_shows);
  }
  if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
    return push_button_fits(*button, size);
  }
  if (auto* box = qobject_cast<const QCheckBox*>(&widget)) return check_box_fits(*box, size);
  if (auto* tool = qobject_cast<const QToolButton*>(&widget)) {
    return tool_button_fits(*tool, size);
  }
  if (auto* box = qobject_cast<const QGroupBox*>(&widget)) {
    return group_box_fits(*box, size, also_shows, content_top);
  }
  if (auto* combo = qobject_cast<const QComboBox*>(&widget)) return combo_box_fits(*combo, size);
  if (auto* spin = qobject_cast<const QSpinBox*>(&widget)) return spin_box_fits(*spin, size);
  return true;
}

}  // namespace bt
