#include "ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace bt {
namespace {

double linear(int channel) {
  const double c = std::clamp(channel, 0, 255) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int towards_white(int channel, int step) {
  return static_cast<int>(std::lround(channel + (255.0 - channel) * step / 255.0));
}

}  // namespace

double relative_luminance(Rgb colour) {
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool is_dark(Rgb background, Rgb text) {
  return relative_luminance(background) < relative_luminance(text);
}

Rgb lightened_for(Rgb design, Rgb background, double min_ratio) {
  // Each step lightens every channel, so the ratio against a dark background
  // only grows: the first step that reaches it is the least change.
  for (int step = 0; step <= 255; ++step) {
    const Rgb tint{towards_white(design.red, step), towards_white(design.green, step),
                   towards_white(design.blue, step)};
    if (contrast_ratio(tint, background) >= min_ratio) return tint;
  }
  return Rgb{255, 255, 255};
}

}  // namespace bt
