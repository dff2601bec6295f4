// A one-line label that shortens its text in the middle to the width it gets,
// so that both ends of a long path stay readable; a tooltip gives the rest.
#pragma once

#include <QLabel>
#include <QString>

namespace bt {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  // Its texts are paths and names: never markup.
  explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }

  // Shows `prefix` + `text`, shortened as needed, with `tooltip`.
  void set_full_text(const QString& prefix, const QString& text, const QString& tooltip);
  const QString& full_text() const { return full_text_; }

  // It takes the width it is given: a text shortened for a wider font must
  // not hold its place open once the font is smaller.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();
  int text_room() const;

  QString prefix_;
  QString full_text_;
};

}  // namespace bt
