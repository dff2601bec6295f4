#include "ui/form_scale.h"

#include "ui/text_fit.h"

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
  const double lines = double(line_pixels(font)) / kDesignLinePixels;
  return std::max(point_size(font) / kDesignPointSize, lines);
}

// The search for a scale at which every text fits goes up from the least one
// in steps of 1/64 (a pixel in 64), at most to twice that: a text that needs
// more has a font no form of this size is made for.
constexpr int kStepsPerUnit = 64;

}  // namespace

FormScale::FormScale(const QFont& font) : FormScale(font_factor(font)) {}

int FormScale::length(int design_px) const {
  return static_cast<int>(std::lround(design_px * factor_));
}

QSize FormScale::size(QSize design_px) const {
  return QSize(length(design_px.width()), length(design_px.height()));
}

void FormPlaces::place(QWidget* widget, QRect design, QStringList also_shows) {
  widget->setGeometry(scale_.rect(design));
  placed_.push_back({widget, design, {}, std::move(also_shows)});
}

void FormPlaces::fit(QWidget* widget, SizeAt size_at, QStringList also_shows) {
  placed_.push_back({widget, QRect(), std::move(size_at), std::move(also_shows)});
}

bool FormPlaces::all_fit(const FormScale& scale) const {
  for (const Placed& placed : placed_) {
    if (!placed.widget) continue;
    const QSize size = placed.size_at ? placed.size_at(scale) : scale.rect(placed.design).size();
    // A frame's title ends above the first control inside it.
    int content_top = -1;
    for (const Placed& inner : placed_) {
      if (inner.widget && !inner.size_at && inner.widget->parentWidget() == placed.widget) {
        const int top = scale.rect(inner.design).top();
        content_top = content_top < 0 ? top : std::min(content_top, top);
      }
    }
    if (!texts_fit(*placed.widget, size, placed.also_shows, content_top)) return false;
  }
  return true;
}

void FormPlaces::rescale(const QFont& font) {
  const double least = FormScale(font).factor();
  scale_ = FormScale(least);
  for (int step = 0; step <= kStepsPerUnit * least; ++step) {
    const FormScale tried(least + double(step) / kStepsPerUnit);
    scale_ = tried;
    if (all_fit(tried)) break;
  }
  for (const Placed& placed : placed_) {
    if (placed.widget && !placed.size_at) placed.widget->setGeometry(scale_.rect(placed.design));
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
