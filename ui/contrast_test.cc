#include "ui/contrast.h"

#include <gtest/gtest.h>

namespace bt {
namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kRed{255, 0, 0};
// The window colour of qt6ct's "darker" scheme.
constexpr Rgb kDarker{0x22, 0x20, 0x20};

TEST(Contrast, RatiosAreThoseOfTheWcagFormula) {
  struct Case {
    Rgb a, b;
    double ratio;
  };
  const Case cases[] = {
      {kBlack, kWhite, 21.0}, {kWhite, kBlack, 21.0}, {kBlue, kWhite, 8.59},   {kRed, kWhite, 4.00},
      {kBlue, kDarker, 1.89}, {kRed, kDarker, 4.05},  {kDarker, kDarker, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.005);
  }
}

TEST(Contrast, ADarkPaletteHasTextLighterThanItsBackground) {
  EXPECT_TRUE(is_dark(kDarker, kWhite));
  EXPECT_FALSE(is_dark(Rgb{0xef, 0xef, 0xef}, kBlack));
}

TEST(Contrast, LighteningKeepsTheHueAndTakesTheLeastStepThatReads) {
  struct Case {
    const char* name;
    Rgb design, background;
  };
  const Case cases[] = {
      {"blue on darker", kBlue, kDarker},
      {"red on darker", kRed, kDarker},
      {"blue on black", kBlue, kBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgb tint = lightened_for(c.design, c.background);
    EXPECT_GE(contrast_ratio(tint, c.background), kMinTextContrast);
    // The design's own channel stays full and the other two rise together:
    // the same hue, only lighter. One step less would not read.
    if (c.design == kBlue) {
      EXPECT_EQ(tint.blue, 255);
      EXPECT_EQ(tint.red, tint.green);
      EXPECT_LT(contrast_ratio(Rgb{tint.red - 1, tint.green - 1, 255}, c.background),
                kMinTextContrast);
    } else {
      EXPECT_EQ(tint.red, 255);
      EXPECT_EQ(tint.green, tint.blue);
      EXPECT_LT(contrast_ratio(Rgb{255, tint.green - 1, tint.blue - 1}, c.background),
                kMinTextContrast);
    }
  }
  // Red on black already reads: it stays as designed.
  EXPECT_EQ(lightened_for(kRed, kBlack), kRed);
  // A grey that not even white reads on gets white, the best there is.
  EXPECT_EQ(lightened_for(kBlue, Rgb{150, 150, 150}), kWhite);
}

}  // namespace
}  // namespace bt
