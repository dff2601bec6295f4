// How readable a coloured text is on its background, by the relative
// luminance and contrast ratio of WCAG 2, and the design's text colours
// lightened for a dark background. Plain arithmetic on 8-bit sRGB colours.
#pragma once

namespace bt {

struct Rgb {
  int red = 0;  // each 0 to 255
  int green = 0;
  int blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The least contrast of normal-sized text that WCAG's level AA accepts.
inline constexpr double kMinTextContrast = 4.5;

// 0 for black to 1 for white.
double relative_luminance(Rgb colour);
// From 1 (the same luminance) to 21 (black on white), whichever is lighter.
double contrast_ratio(Rgb a, Rgb b);

// A palette is dark when its text is lighter than its background.
bool is_dark(Rgb background, Rgb text);

// `design` itself when it reaches `min_ratio` against `background`;
// otherwise the same hue mixed with white in the smallest 8-bit step that
// does, or white where none does (a background too light for any tint).
Rgb lightened_for(Rgb design, Rgb background, double min_ratio = kMinTextContrast);

}  // namespace bt
