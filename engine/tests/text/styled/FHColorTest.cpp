/*
 * Checks colour components, their limits and conversion between spaces. An FHColor goes to a
 * drawing form and back, RGB keeping its space and grey becoming generic RGB, and converts to grey
 * by luminance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fhapi/FHColor.h"

namespace {

TEST(FHColor, RGBColoursKeepTheirSpaceAndComponentsThroughTheDrawingForm) {
  for (FHColorSpace space : {FHColorSpace::GenericRGB, FHColorSpace::DeviceRGB}) {
    FHColor color = FHColor::colorWithColorSpace(space, {0.1, 0.2, 0.3, 0.4});
    FHCGColor drawn = color.nsCGColor();
    EXPECT_EQ(drawn.colorSpace, space);
    EXPECT_EQ(drawn.components, (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(FHColor::nsColorWithCGColor(drawn), color);
  }
}

TEST(FHColor, GreyHasNoDrawingFormAndIsConvertedToGenericRGB) {
  FHCGColor drawn = FHColor::colorWithWhite(0.25, 0.5).nsCGColor();
  EXPECT_EQ(drawn.colorSpace, FHColorSpace::GenericRGB);
  // The grey level is repeated for red, green and blue, and the alpha moves behind them.
  EXPECT_EQ(drawn.components, (std::array<double, 4>{0.25, 0.25, 0.25, 0.5}));
  EXPECT_EQ(FHColor::nsColorWithCGColor(drawn), FHColor::colorWithRed(0.25, 0.25, 0.25, 0.5));
}

TEST(FHColor, ComponentsAreHeldWithinTheSpace) {
  // 2.0 is cut to 1, while -1.0 and the NaN become 0; surplus values, as in the grey case below,
  // are dropped.
  FHColor color = FHColor::colorWithColorSpace(FHColorSpace::GenericRGB, {2.0, -1.0, std::nan("")});
  EXPECT_EQ(color.components(), (std::vector<double>{1.0, 0.0, 0.0, 1.0}));  // alpha defaults
  FHColor grey = FHColor::colorWithColorSpace(FHColorSpace::GenericGray, {0.5, 0.5, 0.9, 0.9});
  EXPECT_EQ(grey.components(), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(FHColorSpaceComponentCount(FHColorSpace::DeviceRGB), 4);
}

TEST(FHColor, ConversionToGreyKeepsTheLuminance) {
  FHColor white =
      FHColor::colorWithRed(1, 1, 1, 0.3).colorUsingColorSpace(FHColorSpace::GenericGray);
  EXPECT_NEAR(white.components()[0], 1.0, 1e-9);
  EXPECT_EQ(white.alphaComponent(), 0.3);
  FHColor green = FHColor::colorWithRed(0, 1, 0, 1).colorUsingColorSpace(FHColorSpace::GenericGray);
  // Green's share of the luminance; a plain average of the channels would give about 0.333.
  EXPECT_NEAR(green.components()[0], 0.7152, 1e-9);
}

}  // namespace
