#include "ui/form_scale.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace bt {
namespace {

// A font set in pixels has no point size of its own.
double point_size(const QFont& font) {
  double points = font.pointSizeF();
  return points > 0 ? points : QFontInfo(font).pointSizeF();
}

// Text layout gives every line a whole number of pixels, its height rounded
// up, and that can grow faster than the point size (17.2 px lines at 12 pt
// take 18, 13 at 9 pt): a box of several lines then follows the lines.
int line_pixels(const QFont& font) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).height()));
}

double font_factor(const QFont& font) {
  QFont design = font;
  design.setPointSizeF(kDesignPointSize);
  const double lines = double(line_pixels(font)) / line_pixels(design);
  return std::max(point_size(font) / kDesignPointSize, lines);
}

}  // namespace

FormScale::FormScale(const QFont& font) : FormScale(font_factor(font)) {}

int FormScale::length(int design_px) const {
  return static_cast<int>(std::lround(design_px * factor_));
}

QSize FormScale::size(QSize design_px) const {
  return QSize(length(design_px.width()), length(design_px.height()));
}

void FormPlaces::place(QWidget* widget, QRect design) {
  widget->setGeometry(scale_.rect(design));
  placed_.push_back({widget, design});
}

void FormPlaces::rescale(const QFont& font) {
  scale_ = FormScale(font);
  for (const Placed& placed : placed_) {
    if (placed.widget) placed.widget->setGeometry(scale_.rect(placed.design));
  }
}

QRect FormScale::rect(QRect design_px) const {
  const int left = length(design_px.left());
  const int top = length(design_px.top());
  const int right = length(design_px.left() + design_px.width());
  const int bottom = length(design_px.top() + design_px.height());
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace bt
