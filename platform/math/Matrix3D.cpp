/*
 * Multiplies, inverts and builds the matrices that place objects, position the camera and project
 * to clip space. The factories fill in a whole matrix or overwrite a few entries of an identity or
 * zero one, and operator* chains the results. Determinant and Inverse share one table of
 * sub-determinants, and both look-at factories end in LookAlong. Results are returned as new
 * values, so no state is kept between calls.
 */
#include "platform/math/Matrix3D.h"

#include <cmath>

TMatrix TMatrix::operator*(const TMatrix& b) const
{
  TMatrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.M[i][j] = M[i][0] * b.M[0][j] + M[i][1] * b.M[1][j] + M[i][2] * b.M[2][j];
  return r;
}

TMatrix3D TMatrix3D::operator*(const TMatrix3D& b) const
{
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.M[i][j] = M[i][0] * b.M[0][j] + M[i][1] * b.M[1][j] + M[i][2] * b.M[2][j] + M[i][3] * b.M[3][j];
  return r;
}

TPoint3D operator*(const TPoint3D& p, const TMatrix3D& m)
{
  return {p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41, p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42,
          p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43};
}

TVector3D operator*(const TVector3D& v, const TMatrix3D& m)
{
  return {v.X * m.m11 + v.Y * m.m21 + v.Z * m.m31 + v.W * m.m41,
          v.X * m.m12 + v.Y * m.m22 + v.Z * m.m32 + v.W * m.m42,
          v.X * m.m13 + v.Y * m.m23 + v.Z * m.m33 + v.W * m.m43,
          v.X * m.m14 + v.Y * m.m24 + v.Z * m.m34 + v.W * m.m44};
}

TMatrix3D TMatrix3D::Transpose() const
{
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.M[i][j] = M[j][i];
  return r;
}

namespace
{
// Inverse by 2 × 2 sub-determinants of the top two and bottom two rows, in
// double so that the singularity test sees the true determinant.
struct Cofactors
{
  double a[4][4];
  double s[6], c[6];
  double det;

  explicit Cofactors(const TMatrix3D& m)
  {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        a[i][j] = m.M[i][j];
    // s holds the determinants of rows 0 and 1 for the column pairs 01, 02, 03, 12, 13, 23; c
    // holds those of rows 2 and 3 in the same order.
    s[0] = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    s[1] = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    s[2] = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    s[3] = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    s[4] = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    s[5] = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    c[5] = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    c[4] = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    c[3] = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    c[2] = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    c[1] = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    c[0] = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    // Laplace expansion: each s meets the c of the two columns it leaves out, so the indices add
    // up to 5. For diag(2, 3, 4, 1) only s[0] = 6 and c[5] = 4 are non-zero, and det is 24.
    det = s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0];
  }
};
} // namespace

float TMatrix3D::Determinant() const
{
  return static_cast<float>(Cofactors(*this).det);
}

TMatrix3D TMatrix3D::Inverse() const
{
  const Cofactors f(*this);
  // A NaN determinant fails this comparison, so it yields a matrix of NaN instead of the identity.
  if (std::fabs(f.det) < 1e-40)
    return Identity();
  const auto& a = f.a;
  const auto& s = f.s;
  const auto& c = f.c;
  const double k = 1.0 / f.det;
  // The adjugate: b[i][j] is the signed cofactor of a[j][i], so the transposition is already built
  // in. For diag(2, 3, 4, 1), b[0][0] = 3 * 4 = 12, and 12 / 24 gives the expected 0.5.
  const double b[4][4] = {
    {a[1][1] * c[5] - a[1][2] * c[4] + a[1][3] * c[3], -a[0][1] * c[5] + a[0][2] * c[4] - a[0][3] * c[3],
     a[3][1] * s[5] - a[3][2] * s[4] + a[3][3] * s[3], -a[2][1] * s[5] + a[2][2] * s[4] - a[2][3] * s[3]},
    {-a[1][0] * c[5] + a[1][2] * c[2] - a[1][3] * c[1], a[0][0] * c[5] - a[0][2] * c[2] + a[0][3] * c[1],
     -a[3][0] * s[5] + a[3][2] * s[2] - a[3][3] * s[1], a[2][0] * s[5] - a[2][2] * s[2] + a[2][3] * s[1]},
    {a[1][0] * c[4] - a[1][1] * c[2] + a[1][3] * c[0], -a[0][0] * c[4] + a[0][1] * c[2] - a[0][3] * c[0],
     a[3][0] * s[4] - a[3][1] * s[2] + a[3][3] * s[0], -a[2][0] * s[4] + a[2][1] * s[2] - a[2][3] * s[0]},
    {-a[1][0] * c[3] + a[1][1] * c[1] - a[1][2] * c[0], a[0][0] * c[3] - a[0][1] * c[1] + a[0][2] * c[0],
     -a[3][0] * s[3] + a[3][1] * s[1] - a[3][2] * s[0], a[2][0] * s[3] - a[2][1] * s[1] + a[2][2] * s[0]},
  };
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.M[i][j] = static_cast<float>(b[i][j] * k);
  return r;
}

// A view from (0, 0, 5) to the origin with up (0, 1, 0) has R = identity and translation row (0,
// 0, -5), which gives back (0, 0, 5).
TPoint3D TMatrix3D::EyePosition() const
{
  // The translation row is -eye × R; for orthonormal R the inverse is R's
  // transpose.
  return {-(m41 * m11 + m42 * m12 + m43 * m13), -(m41 * m21 + m42 * m22 + m43 * m23),
          -(m41 * m31 + m42 * m32 + m43 * m33)};
}

TMatrix TMatrix3D::ToMatrix() const
{
  return {m11, m12, m13, m21, m22, m23, m31, m32, m33};
}

// A zero component makes the matrix singular, and Inverse then returns the identity.
TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& scale)
{
  TMatrix3D r = Identity();
  r.m11 = scale.X;
  r.m22 = scale.Y;
  r.m33 = scale.Z;
  return r;
}

TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& offset)
{
  TMatrix3D r = Identity();
  r.m41 = offset.X;
  r.m42 = offset.Y;
  r.m43 = offset.Z;
  return r;
}

// Rodrigues' formula, transposed for row vectors. About (0, 0, 1) by pi/2 the first row is (0, 1,
// 0), so X turns to Y. The axis must not be zero: Normalize would leave it zero, and the result
// would be a uniform scale by cos(angle).
TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& axis, float angle)
{
  const TPoint3D n = axis.Normalize();
  const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const float x = n.X, y = n.Y, z = n.Z;
  return {x * x * t + c,     x * y * t + z * s, x * z * t - y * s, 0, //
          x * y * t - z * s, y * y * t + c,     y * z * t + x * s, 0, //
          x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0, //
          0,                 0,                 0,                 1};
}

// A positive angle turns Y towards Z; CreateRotationY turns Z towards X, and CreateRotationZ turns
// X towards Y.
TMatrix3D TMatrix3D::CreateRotationX(float angle)
{
  const float c = std::cos(angle), s = std::sin(angle);
  return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

TMatrix3D TMatrix3D::CreateRotationY(float angle)
{
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

TMatrix3D TMatrix3D::CreateRotationZ(float angle)
{
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Equals CreateRotationY(roll) × CreateRotationX(pitch) × CreateRotationZ(-yaw), so roll applies
// first and yaw runs against CreateRotationZ. With yaw = pi/2 alone, (0, 1, 0) goes to (1, 0, 0).
TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(float yaw, float pitch, float roll)
{
  const float sY = std::sin(yaw), cY = std::cos(yaw);
  const float sP = std::sin(pitch), cP = std::cos(pitch);
  const float sR = std::sin(roll), cR = std::cos(roll);
  return {cR * cY + sP * sR * sY, cY * sP * sR - cR * sY,  -cP * sR, 0, //
          cP * sY,                cP * cY,                 sP,       0, //
          cY * sR - cR * sP * sY, -cR * cY * sP - sR * sY, cP * cR,  0, //
          0,                      0,                       0,        1};
}

namespace
{
// View matrix with camera axes x, y, z as columns and the eye moved to the
// origin. z points from the target back to the eye.
TMatrix3D LookAlong(const TPoint3D& eye, const TPoint3D& zAxis, const TPoint3D& up)
{
  const TPoint3D z = zAxis.Normalize();
  // up need not be a unit vector or perpendicular to z, but it must not be parallel to it: the
  // cross product is then zero, and so are the x and y columns.
  const TPoint3D x = up.CrossProduct(z).Normalize();
  // z and x are perpendicular unit vectors, so y has unit length without another Normalize.
  const TPoint3D y = z.CrossProduct(x);
  return {x.X,               y.X,               z.X,               0, //
          x.Y,               y.Y,               z.Y,               0, //
          x.Z,               y.Z,               z.Z,               0, //
          -x.DotProduct(eye), -y.DotProduct(eye), -z.DotProduct(eye), 1};
}
} // namespace

// eye and target must differ; equal points give a zero z axis and with it a zero 3 × 3 part.
TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up)
{
  return LookAlong(eye, eye - target, up);
}

TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up)
{
  return LookAlong(eye, -direction, up);
}

TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float fov, float aspect, float zNear, float zFar, bool horizontal)
{
  const float cot = 1.0f / std::tan(fov / 2);
  TMatrix3D r;
  // fov sets one axis and aspect derives the other. With fov = pi/2 and aspect = 2, cot is 1:
  // horizontal gives m11 = 1 and m22 = 2, vertical gives 0.5 and 1.
  if (horizontal)
  {
    r.m11 = cot;
    r.m22 = cot * aspect;
  }
  else
  {
    r.m11 = cot / aspect;
    r.m22 = cot;
  }
  // m34 = -1 makes w the distance in front of the camera, and m44 must stay 0 for that. With zNear
  // = 1 and zFar = 3, m33 = -2 and m43 = -3: z = -1 gives -1 / 1 = -1, and z = -3 gives 3 / 3 = 1.
  r.m33 = -(zFar + zNear) / (zFar - zNear);
  r.m34 = -1;
  r.m43 = -2 * zFar * zNear / (zFar - zNear);
  return r;
}

TMatrix3D TMatrix3D::CreateOrthoRH(float width, float height, float zNear, float zFar)
{
  TMatrix3D r = Identity();
  r.m11 = 2 / width;
  r.m22 = 2 / height;
  r.m33 = -2 / (zFar - zNear);
  r.m43 = -(zFar + zNear) / (zFar - zNear);
  return r;
}

// The edge passed as top lands at y = 1. With top = 0 and bottom = 600, m22 = -1/300 and m42 = 1,
// so y = 0 maps to 1 and y = 600 to -1, giving coordinates that grow downwards.
TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(float left, float top, float right, float bottom, float zNear,
                                            float zFar)
{
  TMatrix3D r = Identity();
  r.m11 = 2 / (right - left);
  r.m22 = 2 / (top - bottom);
  r.m33 = -2 / (zFar - zNear);
  r.m41 = (left + right) / (left - right);
  r.m42 = (top + bottom) / (bottom - top);
  r.m43 = -(zFar + zNear) / (zFar - zNear);
  return r;
}
