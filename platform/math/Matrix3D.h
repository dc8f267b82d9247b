// Row-major single-precision matrices for row vectors: a point is transformed
// as point × matrix, the fourth row of a TMatrix3D holds the translation, and
// A × B applies A first. Angles are in radians.
#pragma once

#include "platform/rtl/ValueTypeName.h"

#include "platform/math/Vectors.h"

// 3 × 3, row-major.
struct TMatrix
{
  union
  {
    float M[3][3];
    struct
    {
      float m11, m12, m13;
      float m21, m22, m23;
      float m31, m32, m33;
    };
  };

  constexpr TMatrix() : M{} {}
  constexpr TMatrix(float a11, float a12, float a13, float a21, float a22, float a23, float a31, float a32,
                    float a33)
    : M{{a11, a12, a13}, {a21, a22, a23}, {a31, a32, a33}}
  {
  }

  static constexpr TMatrix Identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

  // Row r, column c, both from 0.
  float& operator()(int r, int c) { return M[r][c]; }
  float operator()(int r, int c) const { return M[r][c]; }

  TMatrix operator*(const TMatrix& b) const;
};
KARVONA_VALUE_TYPE(TMatrix, "TMatrix");

// 4 × 4, row-major, exactly 64 contiguous bytes.
struct TMatrix3D
{
  union
  {
    float M[4][4];
    struct
    {
      float m11, m12, m13, m14;
      float m21, m22, m23, m24;
      float m31, m32, m33, m34;
      float m41, m42, m43, m44;
    };
  };

  constexpr TMatrix3D() : M{} {}
  constexpr TMatrix3D(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24,
                      float a31, float a32, float a33, float a34, float a41, float a42, float a43, float a44)
    : M{{a11, a12, a13, a14}, {a21, a22, a23, a24}, {a31, a32, a33, a34}, {a41, a42, a43, a44}}
  {
  }

  static constexpr TMatrix3D Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

  // Row r, column c, both from 0.
  float& operator()(int r, int c) { return M[r][c]; }
  float operator()(int r, int c) const { return M[r][c]; }

  TMatrix3D operator*(const TMatrix3D& b) const;

  TMatrix3D Transpose() const;
  float Determinant() const;
  // The identity when |det| < 1e-40 (computed in double): a singular matrix
  // has no inverse and callers need a usable matrix.
  TMatrix3D Inverse() const;
  // The camera position of a view matrix whose 3 × 3 part is orthonormal.
  TPoint3D EyePosition() const;
  // The upper-left 3 × 3 block.
  TMatrix ToMatrix() const;

  static TMatrix3D CreateScaling(const TPoint3D& scale);
  static TMatrix3D CreateTranslation(const TPoint3D& offset);
  // Rotation by angle about axis (normalised first); the same matrix as the
  // quaternion TQuaternion3D::Create(axis, angle) converts to.
  static TMatrix3D CreateRotation(const TPoint3D& axis, float angle);
  static TMatrix3D CreateRotationX(float angle);
  static TMatrix3D CreateRotationY(float angle);
  static TMatrix3D CreateRotationZ(float angle);
  static TMatrix3D CreateRotationYawPitchRoll(float yaw, float pitch, float roll);

  // Right-handed view matrices: the camera looks along -Z of view space.
  static TMatrix3D CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up);
  static TMatrix3D CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up);

  // Projections to OpenGL clip space (depth -1..1). fov is vertical unless
  // horizontal is set; aspect is width / height.
  static TMatrix3D CreatePerspectiveFovRH(float fov, float aspect, float zNear, float zFar,
                                          bool horizontal = false);
  static TMatrix3D CreateOrthoRH(float width, float height, float zNear, float zFar);
  static TMatrix3D CreateOrthoOffCenterRH(float left, float top, float right, float bottom, float zNear,
                                          float zFar);
};
KARVONA_VALUE_TYPE(TMatrix3D, "TMatrix3D");

static_assert(sizeof(TMatrix) == 36);
static_assert(sizeof(TMatrix3D) == 64);

// (X, Y, Z, 1) × m, without a divide by the resulting w.
TPoint3D operator*(const TPoint3D& p, const TMatrix3D& m);
// All four components.
TVector3D operator*(const TVector3D& v, const TMatrix3D& m);
