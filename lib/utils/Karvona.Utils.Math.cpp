/*
 * Provides scalar clamping and wrapping, pulls position, scale, rotation and camera axes out of
 * matrices, and converts between Euler angles, matrices and quaternions. The Euler conversions all
 * run through a matrix: EulerToMatrix wraps the angles, turns them into radians and places them by
 * order, while MatrixToEuler solves for three angles and places them with the same table. The
 * quaternion forms are thin steps around these two, so they share their order check and their
 * choice among equivalent angles. The functions hold no state between calls.
 */
#include "lib/utils/Karvona.Utils.Math.h"

#include "lib/utils/Karvona.Utils.Vectors.h"
#include "platform/math/Scalars.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace
{
// For each order, which of the three angles takes each place: the same
// placement serves both directions of the conversion.
constexpr int Placement[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};

// Must run before Placement is indexed: the table has six rows, and a larger order would read past
// its end.
void CheckOrder(uint8_t order)
{
  if (order > EulerXZY)
    throw Exception("unknown or spheric rotation is not supported");
}
} // namespace

TPoint3D TSize3D::ToPoint3D() const
{
  // float holds whole numbers exactly up to 16777216; larger sizes may be rounded.
  return {static_cast<float>(Width), static_cast<float>(Height), static_cast<float>(Depth)};
}

TVector3D TSize3D::ToVector3D() const
{
  return {static_cast<float>(Width), static_cast<float>(Height), static_cast<float>(Depth), 0};
}

bool IsNearZero(float value, float epsilon)
{
  // The general test is strict and could never hold for an epsilon of 0, so exact comparison is a
  // case of its own.
  if (epsilon == 0)
    return value == 0;
  return std::fabs(value) < epsilon;
}

bool IsZeroPoint3D(const TPoint3D& point, float epsilon)
{
  return IsNearZero(point.X, epsilon) && IsNearZero(point.Y, epsilon) && IsNearZero(point.Z, epsilon);
}

bool IsZeroMatrix(const TMatrix3D& matrix)
{
  for (const auto& row : matrix.M)
    for (float e : row)
      if (!SameValue(e, 0.0f))
        return false;
  return true;
}

int32_t ClampValue(int32_t value, int32_t min, int32_t max)
{
  // With min 10, max 0 and value 5 this gives 10, where EnsureInRange gives 0; the two are
  // interchangeable only for ordered bounds.
  return value < min ? min : (value > max ? max : value);
}

float ClampValue(float value, float min, float max)
{
  return value < min ? min : (value > max ? max : value);
}

int32_t EnsureInRange(int32_t value, int32_t low, int32_t high)
{
  return std::min(std::max(value, low), high);
}

float EnsureInRange(float value, float low, float high)
{
  return std::min(std::max(value, low), high);
}

float WrapValue(float value, float min, float max)
{
  const float range = max - min;
  if (range == 0)
    return min;
  const float d = value - min;
  // floor, unlike truncation, also lifts values below min: -30 in 0 to 360 has a quotient just
  // under 0, floored to -1, and becomes 330. A value of 360 becomes 0.
  return d - std::floor(d / range) * range + min;
}

float NormalizeAngle(float angle)
{
  // Truncation drops whole turns and keeps the sign, leaving less than one turn to correct below.
  // 270 becomes -90 and 540 becomes 180; 180 and -180 are both left as they are.
  angle -= std::trunc(angle * (1.0f / 360)) * 360;
  if (angle > 180)
    return angle - 360;
  if (angle < -180)
    return angle + 360;
  return angle;
}

int32_t CeilToPowerOf(int32_t value, int32_t base)
{
  if (base < 2)
    throw EArgumentException(Format("CeilToPowerOf: base %d is below 2", {base}));
  // Repeated multiplication is exact where the logarithm form is not
  // (log(125) / log(5) lies just above 3).
  int64_t power = 1;
  while (power < value)
  {
    // power is within 32 bits before each step, so the product fits in 64 bits and the limit can
    // be checked afterwards. For value 100 and base 5 it runs 1, 5, 25, 125.
    power *= base;
    if (power > std::numeric_limits<int32_t>::max())
      throw EArgumentOutOfRangeException(
        Format("CeilToPowerOf: no power of %d from %d fits in 32 bits", {base, value}));
  }
  return static_cast<int32_t>(power);
}

void BuildPerpendicularAxes(const TPoint3D& direction, const TPoint3D& reference, TPoint3D& side, TPoint3D& up)
{
  const TPoint3D d = Normalized(direction);
  side = Normalized(Cross(d, reference));
  // A direction parallel to the reference has a zero cross product. Direction and reference both
  // (0, -1, 0) fall back to the X axis, giving side (0, 0, 1) and up (1, 0, 0). The check comes
  // after normalising, so it relies on Normalized keeping a zero vector at zero.
  if (IsZeroPoint3D(side, 1e-7f))
    side = Normalized(Cross(d, {1, 0, 0}));
  up = Normalized(Cross(side, d));
  if (IsZeroPoint3D(up, 1e-7f))
    up = Normalized(Cross(side, {0, 0, -1}));
}

void DecomposeViewMatrix(const TMatrix3D& matrix, TPoint3D& position, TPoint3D& direction, TPoint3D& up,
                         TPoint3D& side)
{
  position = matrix.EyePosition();
  direction = -Normalized({matrix.m13, matrix.m23, matrix.m33});
  // side and up are rebuilt from the direction and the fixed reference, not read from the matrix,
  // so a roll of the camera does not show in them.
  BuildPerpendicularAxes(direction, {0, -1, 0}, side, up);
}

TPoint3D GetViewDirection(const TMatrix3D& matrix)
{
  return {-matrix.m13, -matrix.m23, -matrix.m33};
}

TMatrix3D MatrixToMatrix3D(const TMatrix& m)
{
  return {m.m11, m.m12, m.m13, 0, m.m21, m.m22, m.m23, 0, m.m31, m.m32, m.m33, 0, 0, 0, 0, 1};
}

TPoint3D GetMatrixTranslation(const TMatrix3D& matrix)
{
  return {matrix.m41, matrix.m42, matrix.m43};
}

TPoint3D GetMatrixScale(const TMatrix3D& m)
{
  const auto rowLength = [](const float (&row)[4]) {
    return std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2] + row[3] * row[3]);
  };
  return {rowLength(m.M[0]), rowLength(m.M[1]), rowLength(m.M[2])};
}

TQuaternion3D GetMatrixRotation(const TMatrix3D& matrix)
{
  // For row vectors the scale is the left factor, so multiplying by its inverse on the left
  // divides each row by its length: a first row of (2, 0, 0) becomes (1, 0, 0). No row may have
  // zero length, or the scaling has no inverse. Lengths are positive, so a mirroring stays in the
  // matrix.
  return TQuaternion3D::Create(TMatrix3D::CreateScaling(GetMatrixScale(matrix)).Inverse() * matrix);
}

TQuaternion3D MatrixToQuaternion(const TMatrix& matrix)
{
  return TQuaternion3D::Create(MatrixToMatrix3D(matrix));
}

TMatrix EulerToMatrix(const TPoint3D& angles, uint8_t order)
{
  CheckOrder(order);
  const float radians[3] = {DegToRad(WrapValue(angles.X, 0, 360)), DegToRad(WrapValue(angles.Y, 0, 360)),
                            DegToRad(WrapValue(angles.Z, 0, 360))};
  // The row tells which input angle goes to each argument of the rotation: for EulerYXZ, {1, 0, 2}
  // passes Y first, X second and Z third.
  const int* place = Placement[order];
  return TMatrix3D::CreateRotationYawPitchRoll(radians[place[0]], radians[place[1]], radians[place[2]])
    .ToMatrix();
}

TPoint3D MatrixToEuler(const TMatrix& m, uint8_t order)
{
  CheckOrder(order);
  constexpr double Pi = std::numbers::pi;
  double c[3];
  // Rounding can push m13 just past ±1, where arcsin has no value: those
  // matrices take the gimbal branches too.
  if (m.m13 <= -1)
  {
    c[0] = 0;
    c[1] = Pi / 2;
    c[2] = std::atan2(m.m21, m.m31);
  }
  else if (m.m13 >= 1)
  {
    c[0] = 0;
    c[1] = -Pi / 2;
    c[2] = std::atan2(-m.m21, -m.m31);
  }
  else
  {
    // Both h and Pi - h have the same sine, so each yields a full set of angles for the same
    // matrix. The cosine changes sign between them, and dividing by it before atan2 selects the
    // matching quadrants. Returns the sum of squares used to compare the sets.
    const auto candidate = [&m](double h, double (&out)[3]) {
      const double ch = std::cos(h);
      out[0] = h;
      out[1] = std::atan2(m.m23 / ch, m.m33 / ch);
      out[2] = std::atan2(m.m12 / ch, m.m11 / ch);
      return out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
    };
    const double h1 = -std::asin(static_cast<double>(m.m13));
    double first[3], second[3];
    const double firstSize = candidate(h1, first);
    const double secondSize = candidate(Pi - h1, second);
    // The set with the smaller angles wins, and a tie goes to the second. For the identity the
    // first is all zeros and the second has three half turns, so the zeros are chosen.
    const double(&chosen)[3] = secondSize > firstSize ? first : second;
    std::copy(std::begin(chosen), std::end(chosen), c);
  }
  const int* place = Placement[order];
  // Pi - h1 can reach nearly 270 degrees, which NormalizeAngle brings back to about -90.
  return {NormalizeAngle(static_cast<float>(RadToDeg(c[place[0]]))),
          NormalizeAngle(static_cast<float>(RadToDeg(c[place[1]]))),
          NormalizeAngle(static_cast<float>(RadToDeg(c[place[2]])))};
}

TQuaternion3D EulerToQuaternion(const TPoint3D& angles, uint8_t order)
{
  return MatrixToQuaternion(EulerToMatrix(angles, order));
}

TPoint3D QuaternionToEuler(const TQuaternion3D& quaternion, uint8_t order)
{
  return MatrixToEuler(static_cast<TMatrix3D>(quaternion).ToMatrix(), order);
}
