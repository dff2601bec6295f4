// The forms are laid out in twips for IPA P Gothic at 9 pt, the face and size
// they were drawn with (13 px lines). Another font grows a form the way a
// twips layout grows with its font: every place and size by the same factor.
// The factor follows the size and the line height, and beyond that the texts
// themselves: a face with taller lines or wider glyphs than the design's gets
// the factor at which every text of the form is whole in it. At the design's
// font (and below its size) the form keeps its pixels.
#pragma once

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

namespace bt {

inline constexpr double kDesignPointSize = 9.0;
// The line height of the design's font at its size, in whole pixels.
inline constexpr int kDesignLinePixels = 13;

class FormScale {
 public:
  // The least scale for a form drawn with `font`: its point size over 9, or
  // its line height over the design's 13 px where that is more; at least 1.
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
  // Its text, and each of `also_shows` (what it shows at other times), must
  // fit it at the form's scale.
  void place(QWidget* widget, QRect design, QStringList also_shows = {});
  // A control that the form sizes itself (a status panel): `size_at` is its
  // size at a scale; its texts must fit it there as a placed control's do.
  using SizeAt = std::function<QSize(const FormScale&)>;
  void fit(QWidget* widget, SizeAt size_at, QStringList also_shows = {});
  // The least scale for `font` at which every text fits, in the controls'
  // fonts now; every placed control set to it.
  void rescale(const QFont& font);

 private:
  struct Placed {
    QPointer<QWidget> widget;
    QRect design;  // pixels at 9 pt; empty for a control sized by `size_at`
    SizeAt size_at;
    QStringList also_shows;
  };
  bool all_fit(const FormScale& scale) const;

  FormScale scale_;
  std::vector<Placed> placed_;
};

}  // namespace bt
