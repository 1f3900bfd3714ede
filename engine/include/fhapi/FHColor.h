// FHColor: a colour of the interface, and FHCGColor, the same colour as the drawing layer
// (Cairo) takes it.
//
// A colour is a colour space and its components, alpha last, each from 0 to 1: grey (white,
// alpha) or RGB (red, green, blue, alpha). The drawing layer knows RGB spaces only, so a grey
// colour has no drawing form of its own: it is converted to generic RGB first. Plain values,
// safe to copy between threads.
//
//   FHColor::colorWithWhite(0.5, 1).nsCGColor()  // generic RGB 0.5, 0.5, 0.5, 1
#pragma once

#include <array>
#include <vector>

enum class FHColorSpace {
  GenericGray,  // white, alpha
  GenericRGB,   // red, green, blue, alpha
  DeviceRGB,    // red, green, blue, alpha
};

// Number of components of a space, alpha included.
int FHColorSpaceComponentCount(FHColorSpace space);

struct FHCGColor {
  FHColorSpace colorSpace = FHColorSpace::GenericRGB;    // an RGB space
  std::array<double, 4> components{0.0, 0.0, 0.0, 1.0};  // red, green, blue, alpha
  bool operator==(const FHCGColor&) const = default;
};

class FHColor {
 public:
  // Components beyond the space's count are dropped, missing ones read as 0 (alpha as 1), and
  // every component is held within 0-1 (a value that is not a number reads as 0).
  static FHColor colorWithColorSpace(FHColorSpace space, const std::vector<double>& components);
  static FHColor colorWithWhite(double white, double alpha);
  static FHColor colorWithRed(double red, double green, double blue, double alpha);
  static FHColor blackColor() { return colorWithWhite(0.0, 1.0); }

  FHColorSpace colorSpace() const { return space_; }
  const std::vector<double>& components() const { return components_; }
  double alphaComponent() const { return components_.back(); }

  // The same colour in `space` (grey w is w, w, w in RGB; RGB to grey keeps the luminance).
  FHColor colorUsingColorSpace(FHColorSpace space) const;

  // The drawing form: an RGB colour as it is; any other first converted to generic RGB.
  FHCGColor nsCGColor() const;
  // The colour with the drawing colour's space and components.
  static FHColor nsColorWithCGColor(const FHCGColor& color);

  bool operator==(const FHColor&) const = default;

 private:
  FHColor(FHColorSpace space, std::vector<double> components)
      : space_(space), components_(std::move(components)) {}
  FHColorSpace space_ = FHColorSpace::GenericGray;
  std::vector<double> components_{0.0, 1.0};
};
