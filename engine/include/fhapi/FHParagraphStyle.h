// FHParagraphStyle: how the lines of a paragraph are aligned, broken and spaced.
//
// A plain value, one of the attributes of FHAttributedString. The numbers of the enumerations
// are the desktop platform's, so stored values keep their meaning.
#pragma once

enum FHTextAlignment : int {
  FHTextAlignmentLeft = 0,
  FHTextAlignmentRight = 1,
  FHTextAlignmentCenter = 2,
  FHTextAlignmentJustified = 3,
  FHTextAlignmentNatural = 4,  // left for left-to-right paragraphs, right for right-to-left ones
};

enum FHLineBreakMode : int {
  FHLineBreakByWordWrapping = 0,  // at word boundaries; a word longer than a line is cut
  FHLineBreakByCharWrapping = 1,
  FHLineBreakByClipping = 2,  // no wrapping: each paragraph is one line
  FHLineBreakByTruncatingHead = 3,
  FHLineBreakByTruncatingTail = 4,
  FHLineBreakByTruncatingMiddle = 5,
};

struct FHParagraphStyle {
  FHTextAlignment alignment = FHTextAlignmentNatural;
  FHLineBreakMode lineBreakMode = FHLineBreakByWordWrapping;
  double lineSpacing = 0.0;         // points added between two lines
  double minimumLineSpacing = 0.0;  // the smallest distance between two baselines, in points

  bool operator==(const FHParagraphStyle&) const = default;
};
