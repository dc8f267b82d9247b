// Single-precision points and vectors. Products with matrices live in
// Matrix3D.h so this header stays free of them.
#pragma once

#include "platform/rtl/ValueTypeName.h"

#include <cmath>

// A point or direction in 3D.
struct TPoint3D
{
  float X = 0, Y = 0, Z = 0;

  constexpr TPoint3D() = default;
  constexpr TPoint3D(float x, float y, float z) : X(x), Y(y), Z(z) {}

  constexpr TPoint3D operator+(const TPoint3D& b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
  constexpr TPoint3D operator-(const TPoint3D& b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
  constexpr TPoint3D operator-() const { return {-X, -Y, -Z}; }
  constexpr TPoint3D operator*(float s) const { return {X * s, Y * s, Z * s}; }
  constexpr TPoint3D operator/(float s) const { return {X / s, Y / s, Z / s}; }
  constexpr TPoint3D& operator+=(const TPoint3D& b) { return *this = *this + b; }
  constexpr TPoint3D& operator-=(const TPoint3D& b) { return *this = *this - b; }
  constexpr TPoint3D& operator*=(float s) { return *this = *this * s; }

  // Equal when every component differs by at most 1e-4.
  bool operator==(const TPoint3D& b) const
  {
    return std::fabs(X - b.X) <= Tolerance && std::fabs(Y - b.Y) <= Tolerance &&
           std::fabs(Z - b.Z) <= Tolerance;
  }

  constexpr float DotProduct(const TPoint3D& b) const { return X * b.X + Y * b.Y + Z * b.Z; }
  constexpr TPoint3D CrossProduct(const TPoint3D& b) const
  {
    return {Y * b.Z - Z * b.Y, Z * b.X - X * b.Z, X * b.Y - Y * b.X};
  }
  float Length() const { return std::sqrt(DotProduct(*this)); }
  float Distance(const TPoint3D& b) const { return (*this - b).Length(); }

  // A zero vector stays zero instead of becoming NaN.
  TPoint3D Normalize() const
  {
    const float length = Length();
    return length > 0 ? *this / length : *this;
  }

  static constexpr float Tolerance = 1e-4f;
};
KARVONA_VALUE_TYPE(TPoint3D, "TPoint3D");

constexpr TPoint3D operator*(float s, const TPoint3D& p) { return p * s; }

// A homogeneous vector; W defaults to 1 so a point converts to a position.
struct TVector3D
{
  float X = 0, Y = 0, Z = 0, W = 1;

  constexpr TVector3D() = default;
  constexpr TVector3D(float x, float y, float z, float w = 1) : X(x), Y(y), Z(z), W(w) {}
  constexpr explicit TVector3D(const TPoint3D& p, float w = 1) : X(p.X), Y(p.Y), Z(p.Z), W(w) {}

  constexpr TVector3D operator+(const TVector3D& b) const { return {X + b.X, Y + b.Y, Z + b.Z, W + b.W}; }
  constexpr TVector3D operator-(const TVector3D& b) const { return {X - b.X, Y - b.Y, Z - b.Z, W - b.W}; }
  constexpr TVector3D operator-() const { return {-X, -Y, -Z, -W}; }
  constexpr TVector3D operator*(float s) const { return {X * s, Y * s, Z * s, W * s}; }

  // X, Y and Z; W is dropped, not divided out.
  constexpr TPoint3D ToPoint3D() const { return {X, Y, Z}; }
};
KARVONA_VALUE_TYPE(TVector3D, "TVector3D");

// A 2D point, used for texture coordinates and screen positions.
struct TPointF
{
  float X = 0, Y = 0;

  constexpr TPointF() = default;
  constexpr TPointF(float x, float y) : X(x), Y(y) {}

  constexpr TPointF operator+(const TPointF& b) const { return {X + b.X, Y + b.Y}; }
  constexpr TPointF operator-(const TPointF& b) const { return {X - b.X, Y - b.Y}; }
  constexpr TPointF operator*(float s) const { return {X * s, Y * s}; }

  // Relative comparison per component: |a - b| <= min(|a|, |b|) * 1.25e-6,
  // or <= 6.25e-37 when that bound is 0.
  bool operator==(const TPointF& b) const { return SameComponent(X, b.X) && SameComponent(Y, b.Y); }

private:
  static bool SameComponent(float a, float b)
  {
    float bound = std::fmin(std::fabs(a), std::fabs(b)) * 1.25e-6f;
    if (bound == 0)
      bound = 6.25e-37f;
    return std::fabs(a - b) <= bound;
  }
};
KARVONA_VALUE_TYPE(TPointF, "TPointF");

// Vertex memory and GL uploads rely on these exact layouts.
static_assert(sizeof(TPoint3D) == 12 && sizeof(TVector3D) == 16 && sizeof(TPointF) == 8);
