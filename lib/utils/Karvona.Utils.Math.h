// Scalar comparison and clamping, angle wrapping, matrix parts, view-matrix
// decomposition and the Euler-angle conversions of the six rotation orders.
// Euler angles are degrees in a TPoint3D; matrices are laid out for row
// vectors (TMatrix3D's fourth row is the translation).
#pragma once

#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Vectors.h"

#include <cstdint>

// Rotation orders, in the ordinals the animation definitions store.
enum TEulerOrder : uint8_t
{
  EulerXYZ,
  EulerYXZ,
  EulerZXY,
  EulerZYX,
  EulerYZX,
  EulerXZY,
};

// A size in whole units; Width/Height/Depth, X/Y/Z and Data view the same
// storage.
struct TSize3D
{
  union
  {
    struct
    {
      int32_t Width, Height, Depth;
    };
    struct
    {
      int32_t X, Y, Z;
    };
    int32_t Data[3];
  };

  constexpr TSize3D() : Data{} {}
  constexpr TSize3D(int32_t x, int32_t y, int32_t z) : Data{x, y, z} {}
  constexpr explicit TSize3D(int32_t value) : Data{value, value, value} {}

  TPoint3D ToPoint3D() const;
  // W is 0: a size is no position.
  TVector3D ToVector3D() const;
};

static_assert(sizeof(TSize3D) == 12);

// |value| < epsilon; with an epsilon of 0, value == 0.
bool IsNearZero(float value, float epsilon);
bool IsZeroPoint3D(const TPoint3D& point, float epsilon);
// Every element within 1e-4 of zero.
bool IsZeroMatrix(const TMatrix3D& matrix);

// The lower bound is tested first, so min wins when min > max.
int32_t ClampValue(int32_t value, int32_t min, int32_t max);
float ClampValue(float value, float min, float max);
// Min(Max(value, low), high): high wins when low > high.
int32_t EnsureInRange(int32_t value, int32_t low, int32_t high);
float EnsureInRange(float value, float low, float high);

// value wrapped into [min, max); an empty range gives min.
float WrapValue(float value, float min, float max);
// Degrees brought into [-180, 180].
float NormalizeAngle(float angle);
// The smallest power of base not below value, in integers: 1 for a value of
// 1 or less. A base below 2 raises EArgumentException, a power beyond the
// 32-bit range EArgumentOutOfRangeException.
int32_t CeilToPowerOf(int32_t value, int32_t base);

// side and up perpendicular to direction, built from a reference axis; side
// × up = -normalised direction. Parallel inputs fall back to fixed axes.
void BuildPerpendicularAxes(const TPoint3D& direction, const TPoint3D& reference, TPoint3D& side, TPoint3D& up);
// The camera vectors of a view matrix; the reference up axis is (0, -1, 0).
void DecomposeViewMatrix(const TMatrix3D& matrix, TPoint3D& position, TPoint3D& direction, TPoint3D& up,
                         TPoint3D& side);
// -(m13, m23, m33), not normalised.
TPoint3D GetViewDirection(const TMatrix3D& matrix);

TMatrix3D MatrixToMatrix3D(const TMatrix& matrix);
TPoint3D GetMatrixTranslation(const TMatrix3D& matrix);
// The lengths of rows 1 to 3, each over its four elements.
TPoint3D GetMatrixScale(const TMatrix3D& matrix);
TQuaternion3D GetMatrixRotation(const TMatrix3D& matrix);
TQuaternion3D MatrixToQuaternion(const TMatrix& matrix);

// An order outside 0 to 5 raises Exception "unknown or spheric rotation is
// not supported". MatrixToEuler is in general not the inverse of
// EulerToMatrix: orders 2 and 4 place the angles by a rotation.
TMatrix EulerToMatrix(const TPoint3D& angles, uint8_t order);
TPoint3D MatrixToEuler(const TMatrix& matrix, uint8_t order);
TQuaternion3D EulerToQuaternion(const TPoint3D& angles, uint8_t order);
TPoint3D QuaternionToEuler(const TQuaternion3D& quaternion, uint8_t order);
