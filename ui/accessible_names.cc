/*
 * Supplies the words a screen reader is given. The string helpers turn a caption with its value,
 * or a row of lamps, into a phrase. Constructing a label registers a factory, through which Qt
 * later gets an interface with the notification role for that label. An alert is a separate event,
 * sent only when a caller asks for one.
 */
#include "ui/accessible_names.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace bt {
namespace {

class NotificationAccessible : public QAccessibleWidget {
 public:
  explicit NotificationAccessible(QLabel* label)
      : QAccessibleWidget(label, QAccessible::Notification) {}

  QString text(QAccessible::Text t) const override {
    // An accessible name set on the label wins over its shown text; other kinds of text, such as
    // the description, come from the base class.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return static_cast<const QLabel*>(widget())->text();
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* notification_factory(const QString& class_name, QObject* object) {
  // Qt offers the factory other classes too; the null result leaves those to other factories.
  if (class_name == QLatin1String(NotificationLabel::staticMetaObject.className())) {
    if (auto* label = qobject_cast<NotificationLabel*>(object)) {
      return new NotificationAccessible(label);
    }
  }
  return nullptr;
}

}  // namespace

QString captioned(const QString& caption, const QString& value) {
  // A value of blanks counts as none, so the caption stands without a dangling colon.
  const QString shown = value.trimmed();
  return shown.isEmpty() ? caption : caption + QStringLiteral(": ") + shown;
}

QString lamps_in_words(const QString& lamps) {
  if (lamps.trimmed().isEmpty()) return QStringLiteral("なし");
  QString words = lamps;
  words.replace(QStringLiteral("●"), QStringLiteral("オン"));
  words.replace(QStringLiteral("○"), QStringLiteral("オフ"));
  words.replace(QStringLiteral("－"), QStringLiteral("不明"));
  return words;
}

NotificationLabel::NotificationLabel(QWidget* parent) : QLabel(parent) {
  // Qt keeps each factory once; the first label brings it in.
  QAccessible::installFactory(&notification_factory);
}

void announce(QWidget* widget) {
  QAccessibleEvent alert(widget, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

}  // namespace bt
