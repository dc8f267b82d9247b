// Axis-aligned box: Left/Right along X, Top/Bottom along Y, Near/Far along Z,
// the first of each pair being the minimum once normalised.
#pragma once

#include "platform/rtl/ValueTypeName.h"

#include "platform/math/Vectors.h"

#include <span>

struct TBoundingBox
{
  float Left = 0, Top = 0, Near = 0, Right = 0, Bottom = 0, Far = 0;

  constexpr TBoundingBox() = default;
  constexpr TBoundingBox(float left, float top, float near, float right, float bottom, float far)
    : Left(left), Top(top), Near(near), Right(right), Bottom(bottom), Far(far)
  {
  }
  constexpr TBoundingBox(const TPoint3D& min, const TPoint3D& max)
    : TBoundingBox(min.X, min.Y, min.Z, max.X, max.Y, max.Z)
  {
  }

  // The smallest box around the points; the all-zero box for none.
  static TBoundingBox Create(std::span<const TPoint3D> points);

  // Minimum and maximum swapped into place on every axis.
  TBoundingBox Normalize() const;

  // True when an axis has maximum < minimum or the two are within 1e-4, so a
  // flat box is empty.
  bool IsEmpty() const;

  // The box around both; an empty box contributes nothing.
  TBoundingBox Union(const TBoundingBox& b) const;
  // The common part; the all-zero box when the two do not overlap.
  TBoundingBox Intersect(const TBoundingBox& b) const;
  // This box scaled by 1 / ratio, keeping its proportions, so that it just
  // fits into design, centred there. ratio is the largest per-axis ratio of
  // the extents; axes where design has no extent are left out, and a box
  // without extent keeps its size with ratio 1.
  TBoundingBox FitInto(const TBoundingBox& design, float& ratio) const;

  constexpr float Width() const { return Right - Left; }
  constexpr float Height() const { return Bottom - Top; }
  constexpr float Depth() const { return Far - Near; }
  constexpr TPoint3D CenterPoint() const { return {(Left + Right) / 2, (Top + Bottom) / 2, (Near + Far) / 2}; }

  bool operator==(const TBoundingBox&) const = default;
};
KARVONA_VALUE_TYPE(TBoundingBox, "TBoundingBox");

static_assert(sizeof(TBoundingBox) == 24);
