// A plain four-component quaternion for key interpolation: construction from
// a rotation matrix, normalisation and slerp.
#pragma once

#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Vectors.h"

// X, Y, Z the imaginary part, W the real part; the order of TVector3D.
struct TQuaternion
{
  float X = 0, Y = 0, Z = 0, W = 0;
};

TQuaternion VectorToQuaternion(const TVector3D& vector);
TVector3D QuaternionToVector(const TQuaternion& quaternion);
TQuaternion3D QuaternionToQuaternion3D(const TQuaternion& quaternion);
// (0, 0, 0, 1).
TQuaternion QuaternionIdentity();
float QuaternionLength(const TQuaternion& quaternion);
// The identity for a length of 1e-30 or less, so nothing divides by zero.
TQuaternion QuaternionNormalize(const TQuaternion& quaternion);
// The normalised quaternion of the matrix's rotation part.
TQuaternion QuaternionFromMatrix(const TMatrix3D& matrix);
// Along the shorter arc (a negative dot product blends -from); the result is
// not normalised.
TQuaternion QuaternionSlerp(float factor, const TQuaternion& from, const TQuaternion& to);
