// Stand-in for the 3 × 3 matrix record of the matrix utilities until they are
// merged: only the three rows that the geometry reads. Replace this include
// with the matrix utilities' header once they exist.
#pragma once

#include "platform/math/Vectors.h"

// Rows ex, ey, ez are the images of the X, Y and Z axes.
struct TMat3
{
  TPoint3D ex, ey, ez;
};
