// The forms are laid out in twips for a 9 pt window font, the size they were
// drawn with. A larger desktop font grows a form the way a twips layout grows
// with its font: every place and size by the same factor, so the texts keep
// the room they had. At 9 pt (and below) the form keeps its pixels.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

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

}  // namespace bt
