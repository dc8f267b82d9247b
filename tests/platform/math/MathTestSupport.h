// Comparisons with an explicit tolerance for the math tests.
#pragma once

#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

#include <gtest/gtest.h>

#include <cmath>

// The tolerance holds for each axis alone, not for the distance. A NaN coordinate fails the
// comparison.
inline ::testing::AssertionResult PointsNear(const TPoint3D& a, const TPoint3D& b, float eps = 1e-5f)
{
  if (std::fabs(a.X - b.X) <= eps && std::fabs(a.Y - b.Y) <= eps && std::fabs(a.Z - b.Z) <= eps)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X << ", "
                                       << b.Y << ", " << b.Z << ")";
}

// The negated <= makes NaN a mismatch. Stops at the first bad element and names it from 1, so r =
// 1, c = 2 prints m23; an eps of 0 demands equality.
inline ::testing::AssertionResult MatricesNear(const TMatrix3D& a, const TMatrix3D& b, float eps = 1e-5f)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(a(r, c) - b(r, c)) <= eps))
        return ::testing::AssertionFailure() << "m" << r + 1 << c + 1 << ": " << a(r, c) << " vs " << b(r, c);
  return ::testing::AssertionSuccess();
}
