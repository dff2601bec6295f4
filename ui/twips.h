// Form layouts are given in twips; Qt places widgets in logical pixels, which
// it scales itself on high-dpi screens. At 96 dpi 15 twips make one pixel.
#pragma once

#include <QRect>
#include <QSize>

namespace bt {

inline constexpr int kTwipsPerPixel = 15;

// consteval: a layout value that is not a whole pixel fails to compile
// instead of drifting by a pixel.
consteval int px(int twips) {
  if (twips % kTwipsPerPixel != 0) throw "not a whole pixel";
  return twips / kTwipsPerPixel;
}

consteval QRect twips_rect(int left, int top, int width, int height) {
  return QRect(px(left), px(top), px(width), px(height));
}

consteval QSize twips_size(int width, int height) { return QSize(px(width), px(height)); }

}  // namespace bt
