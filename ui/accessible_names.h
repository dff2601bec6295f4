// What a screen reader says for the windows' controls where their own texts
// do not say it: a value with the caption it stands under, the line lamps in
// words, and a label that readers speak as it appears.
#pragma once

#include <QLabel>
#include <QString>

namespace bt {

// 「ポートの状態: CLOSE」: `caption` alone while there is no value.
QString captioned(const QString& caption, const QString& value);

// "CTS ● DSR ○" as "CTS オン DSR オフ"; "なし" for no lamps (a closed port).
QString lamps_in_words(const QString& lamps);

// A one-line note that readers announce each time it is shown: it is a
// notification to them, named by its text, its tooltip the description.
class NotificationLabel : public QLabel {
  Q_OBJECT

 public:
  explicit NotificationLabel(QWidget* parent = nullptr);
};

// An alert event for `widget`, for the platforms whose readers speak one.
void announce(QWidget* widget);

}  // namespace bt
