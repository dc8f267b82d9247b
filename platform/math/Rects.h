// Integer and single-precision rectangles, points and sizes.
#pragma once

#include "platform/rtl/ValueTypeName.h"

#include "platform/math/Vectors.h"

struct TPoint
{
  int X = 0, Y = 0;
  bool operator==(const TPoint&) const = default;
};
KARVONA_VALUE_TYPE(TPoint, "TPoint");

struct TSize
{
  int cx = 0, cy = 0;
  constexpr int Width() const { return cx; }
  constexpr int Height() const { return cy; }
  bool operator==(const TSize&) const = default;
};
KARVONA_VALUE_TYPE(TSize, "TSize");

struct TRect
{
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr int Width() const { return Right - Left; }
  constexpr int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};
KARVONA_VALUE_TYPE(TRect, "TRect");

struct TRectF
{
  float Left = 0, Top = 0, Right = 0, Bottom = 0;

  constexpr float Width() const { return Right - Left; }
  constexpr float Height() const { return Bottom - Top; }
  constexpr TPointF CenterPoint() const { return {(Left + Right) / 2, (Top + Bottom) / 2}; }
  bool operator==(const TRectF&) const = default;

  // This rectangle scaled by 1 / ratio, keeping its proportions, so that it
  // just fits into design, centred there. ratio is the largest of the width and
  // height ratios; axes where design has no extent are left out, and a
  // rectangle without extent keeps its size with ratio 1.
  TRectF FitInto(const TRectF& design, float& ratio) const;
};
KARVONA_VALUE_TYPE(TRectF, "TRectF");
