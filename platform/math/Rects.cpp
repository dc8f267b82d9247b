/*
 * Fits one rectangle into another by the larger ratio: 200 × 100 into 50 × 50 gives ratio 4 and 50
 * × 25.
 */
#include "platform/math/Rects.h"

#include <algorithm>

TRectF TRectF::FitInto(const TRectF& design, float& ratio) const
{
  ratio = 0;
  if (design.Width() > 0)
    ratio = std::max(ratio, Width() / design.Width());
  if (design.Height() > 0)
    ratio = std::max(ratio, Height() / design.Height());
  // Keeps the divisions below from dividing by zero.
  if (!(ratio > 0))
    ratio = 1;
  const float w = Width() / ratio, h = Height() / ratio;
  const TPointF c = design.CenterPoint();
  return {c.X - w / 2, c.Y - h / 2, c.X + w / 2, c.Y + h / 2};
}
