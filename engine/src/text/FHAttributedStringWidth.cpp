// The width of a text on one line in the calculation font.
#include "fhapi/FHAttributedStringCoderHelper.h"
#include "text/FHTextLayout.h"

FHAttributedStringCoderHelper& FHAttributedStringCoderHelper::shared() {
  static FHAttributedStringCoderHelper helper;
  return helper;
}

FHAttributedStringCoderHelper::FHAttributedStringCoderHelper()
    : calculationFont_(
          *CreateFont(*CreateFontDescriptorFromName("HelveticaNeue-Medium", 13.0), 0.0)) {}

double FHAttributedStringCoderHelper::widthForAttributedString(const FHAttributedString& text) {
  textStorage_ = text;
  textStorage_.addAttribute(kFHFontAttributeName, calculationFont_, {0, textStorage_.length()});
  // No width: the container is unbounded to the side, so nothing wraps.
  fh_text::FHTextLayout layout(textStorage_, std::nullopt);
  return layout.widthOfLinesStartingAbove(kContainerHeight);
}
