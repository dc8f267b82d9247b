/*
 * Builds, combines and scales axis-aligned boxes. The operations return new boxes and leave their
 * operands alone. Union and Intersect compare minimum with minimum and maximum with maximum, so
 * reversed boxes need Normalize first.
 */
#include "platform/math/BoundingBox.h"

#include <algorithm>
#include <cmath>

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> points)
{
  if (points.empty())
    return {};
  // Starting from the first point rather than zero keeps the origin out of the box.
  TPoint3D lo = points.front(), hi = points.front();
  for (const TPoint3D& p : points.subspan(1))
  {
    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
  }
  return {lo, hi};
}

TBoundingBox TBoundingBox::Normalize() const
{
  return {std::min(Left, Right), std::min(Top, Bottom), std::min(Near, Far),
          std::max(Left, Right), std::max(Top, Bottom), std::max(Near, Far)};
}

bool TBoundingBox::IsEmpty() const
{
  const auto flat = [](float lo, float hi) { return hi < lo || std::fabs(hi - lo) <= 1e-4f; };
  return flat(Left, Right) || flat(Top, Bottom) || flat(Near, Far);
}

TBoundingBox TBoundingBox::Union(const TBoundingBox& b) const
{
  // Tested first, so two empty boxes give this one back.
  if (b.IsEmpty())
    return *this;
  if (IsEmpty())
    return b;
  return {std::min(Left, b.Left),   std::min(Top, b.Top),       std::min(Near, b.Near),
          std::max(Right, b.Right), std::max(Bottom, b.Bottom), std::max(Far, b.Far)};
}

TBoundingBox TBoundingBox::Intersect(const TBoundingBox& b) const
{
  const TBoundingBox r(std::max(Left, b.Left),   std::max(Top, b.Top),       std::max(Near, b.Near),
                       std::min(Right, b.Right), std::min(Bottom, b.Bottom), std::min(Far, b.Far));
  // Strict comparisons keep touching boxes: X ranges 0..1 and 1..2 give a flat box at X = 1, which
  // IsEmpty still reports as empty.
  if (r.Right < r.Left || r.Bottom < r.Top || r.Far < r.Near)
    return {};
  return r;
}

TBoundingBox TBoundingBox::FitInto(const TBoundingBox& design, float& ratio) const
{
  ratio = 0;
  const auto consider = [&ratio](float extent, float designExtent) {
    if (designExtent > 0)
      ratio = std::max(ratio, extent / designExtent);
  };
  consider(Width(), design.Width());
  consider(Height(), design.Height());
  consider(Depth(), design.Depth());
  // Also prevents a division by zero below.
  if (!(ratio > 0))
    ratio = 1;
  // Halves and scales in one division: 4×2×2 into 2×2×2 has ratio 2, so half is (1, 0.5, 0.5). A
  // ratio below 1 enlarges the box.
  const TPoint3D half = TPoint3D(Width(), Height(), Depth()) / (2 * ratio);
  const TPoint3D c = design.CenterPoint();
  return {c - half, c + half};
}
