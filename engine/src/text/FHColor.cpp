// Colours and their drawing form.
#include "fhapi/FHColor.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN is caught first, since clamp would hand it back unchanged.
double unitValue(double v) {
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

// Whatever is not GenericGray counts as RGB, so a space added to the enum gets four components
// unless this changes.
bool isRGB(FHColorSpace space) {
  return space != FHColorSpace::GenericGray;
}

}  // namespace

int FHColorSpaceComponentCount(FHColorSpace space) {
  return isRGB(space) ? 4 : 2;
}

// Starts from opaque black and overwrites slot by slot: missing components keep that default and
// surplus ones are ignored. Gray with {0.2} becomes {0.2, 1}.
FHColor FHColor::colorWithColorSpace(FHColorSpace space, const std::vector<double>& components) {
  const std::size_t count = static_cast<std::size_t>(FHColorSpaceComponentCount(space));
  std::vector<double> held(count, 0.0);
  held.back() = 1.0;  // opaque unless told otherwise
  for (std::size_t i = 0; i < count && i < components.size(); ++i)
    held[i] = unitValue(components[i]);
  return FHColor(space, std::move(held));
}

FHColor FHColor::colorWithWhite(double white, double alpha) {
  return colorWithColorSpace(FHColorSpace::GenericGray, {white, alpha});
}

FHColor FHColor::colorWithRed(double red, double green, double blue, double alpha) {
  return colorWithColorSpace(FHColorSpace::GenericRGB, {red, green, blue, alpha});
}

FHColor FHColor::colorUsingColorSpace(FHColorSpace space) const {
  // Within one family only the space tag changes; the numbers stay as they are.
  if (isRGB(space) == isRGB(space_)) return colorWithColorSpace(space, components_);
  if (isRGB(space)) {
    const double w = components_[0];
    return colorWithColorSpace(space, {w, w, w, alphaComponent()});
  }
  // Rec. 709 luminance, the weights the generic grey space is defined with.
  const double luminance =
      0.2126 * components_[0] + 0.7152 * components_[1] + 0.0722 * components_[2];
  // The weights add up to 1, so white stays 1 while pure red becomes 0.2126.
  return colorWithColorSpace(space, {luminance, alphaComponent()});
}

FHCGColor FHColor::nsCGColor() const {
  // A gray colour holds just two components, so it must become RGB before four are copied.
  const FHColor rgb = isRGB(space_) ? *this : colorUsingColorSpace(FHColorSpace::GenericRGB);
  FHCGColor color;
  color.colorSpace = rgb.space_;
  std::copy_n(rgb.components_.begin(), 4, color.components.begin());
  return color;
}

FHColor FHColor::nsColorWithCGColor(const FHCGColor& color) {
  // The components are taken as red, green, blue and alpha, so a gray tag is replaced by
  // GenericRGB.
  const FHColorSpace space = isRGB(color.colorSpace) ? color.colorSpace : FHColorSpace::GenericRGB;
  return colorWithColorSpace(space,
                             std::vector<double>(color.components.begin(), color.components.end()));
}
