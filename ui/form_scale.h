// The forms are laid out in twips for a 9 pt window font, the size they were
// drawn with. A larger desktop font grows a form the way a twips layout grows
// with its font: every place and size by the same factor, so the texts keep
// the room they had. At 9 pt (and below) the form keeps its pixels.
#pragma once

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace bt {

inline constexpr double kDesignPointSize = 9.0;

class FormScale {
 public:
  // The scale for a form drawn with `font`: its point size over 9, or its
  // line height over that at 9 pt where that is more; at least 1.
  explicit FormScale(const QFont& font);
  explicit FormScale(double factor) : factor_(factor < 1.0 ? 1.0 : factor) {}

  double factor() const { return factor_; }
  int length(int design_px) const;
  QSize size(QSize design_px) const;
  // Edges are rounded rather than sizes, so that controls that met at the
  // design size still meet, and none overlaps its neighbour by a pixel.
  QRect rect(QRect design_px) const;

 private:
  double factor_;
};

// The controls of one form at their places for the form's font: each is
// placed once by its place at 9 pt, and all of them are placed again when the
// font changes (a desktop's settings tool, the theme), as a form made with
// the new font would have them.
class FormPlaces {
 public:
  explicit FormPlaces(const QFont& font) : scale_(font) {}

  const FormScale& scale() const { return scale_; }
  // Sets `widget` (not owned; it may go before this) to `design` scaled.
  void place(QWidget* widget, QRect design);
  // The scale for `font`, every placed control set to it.
  void rescale(const QFont& font);

 private:
  struct Placed {
    QPointer<QWidget> widget;
    QRect design;  // pixels at 9 pt
  };
  FormScale scale_;
  std::vector<Placed> placed_;
};

}  // namespace bt
