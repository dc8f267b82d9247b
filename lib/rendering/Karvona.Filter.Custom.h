// The engine's eight image filters on the platform's filter framework:
// affine, perspective and crop (geometry), Gaussian blur, glow, inner glow,
// reflection, and the page-turn swipe transition.
#pragma once

#include "platform/fmx/Filter.h"
#include "platform/math/Vectors.h"

// A 3 x 3 row-vector matrix stored as m11..m33; its rows are (m11, m12, m31),
// (m21, m22, m32), (m13, m23, m33). (x, y) maps to x' = x m11 + y m21 + m13,
// y' = x m12 + y m22 + m23, w = x m31 + y m32 + 1, divided by w unless w is
// exactly 0 or 1. A * B applies A first.
struct TAffineMatrix
{
  float m11 = 0, m12 = 0, m13 = 0;
  float m21 = 0, m22 = 0, m23 = 0;
  float m31 = 0, m32 = 0, m33 = 0;

  static TAffineMatrix Identity();
  static TAffineMatrix Translation(float x, float y);
  static TAffineMatrix Scaling(float x, float y);
  // Degrees.
  static TAffineMatrix Rotation(float angle);

  TAffineMatrix operator*(const TAffineMatrix& b) const;
  // The adjugate over the determinant; the identity when |det| < 1E-40.
  TAffineMatrix Inverse() const;
  TPointF Transform(TPointF p) const;
};

// Affine and perspective: the output is the input's image under FMatrix,
// re-based so that it starts at (0, 0).
class TKarvonaTransformFilter : public TFilter
{
  KARVONA_CLASS(TKarvonaTransformFilter, TFilter, "Karvona.Filter.Custom")

public:
  // Computes the matrices on the way.
  void CalcSize(int& width, int& height) override;
  // Sets the program and the inverse matrix's rows "Matrix1" and "Matrix2",
  // which map an output pixel back into the input.
  void LoadShaders() override;
  const TAffineMatrix& Matrix() const { return FMatrix; }
  const TAffineMatrix& InvMatrix() const { return FInvMatrix; }

protected:
  TKarvonaTransformFilter() = default;
  virtual void ComputeMatrix(int width, int height) = 0;

  TAffineMatrix FMatrix;
  TAffineMatrix FInvMatrix;
};

class TKarvonaAffineFilter : public TKarvonaTransformFilter
{
  KARVONA_CLASS(TKarvonaAffineFilter, TKarvonaTransformFilter, "Karvona.Filter.Custom")

public:
  TKarvonaAffineFilter();
  static TFilterRec FilterAttr();

protected:
  void ComputeMatrix(int width, int height) override;
};

class TKarvonaPerspectiveFilter : public TKarvonaTransformFilter
{
  KARVONA_CLASS(TKarvonaPerspectiveFilter, TKarvonaTransformFilter, "Karvona.Filter.Custom")

public:
  TKarvonaPerspectiveFilter();
  static TFilterRec FilterAttr();
  // Adds the projective row "Matrix3".
  void LoadShaders() override;

protected:
  void ComputeMatrix(int width, int height) override;
};

class TKarvonaCropFilter : public TFilter
{
  KARVONA_CLASS(TKarvonaCropFilter, TFilter, "Karvona.Filter.Custom")

public:
  TKarvonaCropFilter();
  static TFilterRec FilterAttr();
  void CalcSize(int& width, int& height) override;
};

class TKarvonaGaussianBlurFilter : public TFilter
{
  KARVONA_CLASS(TKarvonaGaussianBlurFilter, TFilter, "Karvona.Filter.Custom")

public:
  TKarvonaGaussianBlurFilter();
  static TFilterRec FilterAttr();
  void LoadShaders() override;
};

class TKarvonaGlowFilter : public TFilter
{
  KARVONA_CLASS(TKarvonaGlowFilter, TFilter, "Karvona.Filter.Custom")

public:
  TKarvonaGlowFilter();
  static TFilterRec FilterAttr();
  void LoadShaders() override;
};

class TKarvonaInnerGlowFilter : public TFilter
{
  KARVONA_CLASS(TKarvonaInnerGlowFilter, TFilter, "Karvona.Filter.Custom")

public:
  TKarvonaInnerGlowFilter();
  static TFilterRec FilterAttr();
  void LoadShaders() override;
};

class TKarvonaReflectionFilter : public TFilter
{
  KARVONA_CLASS(TKarvonaReflectionFilter, TFilter, "Karvona.Filter.Custom")

public:
  TKarvonaReflectionFilter();
  static TFilterRec FilterAttr();
};

class TKarvonaSwipeFilter : public TFilter
{
  KARVONA_CLASS(TKarvonaSwipeFilter, TFilter, "Karvona.Filter.Custom")

public:
  TKarvonaSwipeFilter();
  static TFilterRec FilterAttr();
  // The output is the input's size; the fold geometry is computed on the
  // way. A degenerate fold leaves every field as it was.
  void CalcSize(int& width, int& height) override;
  void LoadShaders() override;
  // The fold of cursor a onto page corner a1 (both in pixels, the cursor
  // already kept off the edges, the corner snapped) on a w x h page. A
  // degenerate fold (cursor level with or straight above the corner, or a
  // horizontal fold line) changes nothing and answers false.
  bool Fold(float w, float h, TPointF a, TPointF a1);

  TPointF APoint() const { return FAPoint; }
  TPointF A1Point() const { return FA1Point; }
  TPointF BPoint() const { return FBPoint; }
  TPointF CPoint() const { return FCPoint; }
  TPointF LineAB() const { return FLineAB; }
  TPointF LineAB1() const { return FLineAB1; }
  float K() const { return FK; }
  float Length() const { return FLength; }
  // The name of the framework's second texture (cleared by the swipe).
  const std::string& SecondTextureName() const { return FSecondTextureName; }

private:
  TPointF FAPoint;
  TPointF FA1Point;
  TPointF FBPoint;
  TPointF FCPoint;
  TPointF FLineAB;
  TPointF FLineAB1;
  float FK = 0;
  float FLength = 0;
};

class TFilterManagerHack : public TObject
{
  KARVONA_CLASS(TFilterManagerHack, TObject, "Karvona.Filter.Custom")

public:
  // Frees the framework's contexts and registry, then registers the eight
  // filters: afterwards only they are found by name.
  static void ReregisterFilters();
};

// The rendering library's start-up share for filters: framework textures
// that clamp at their edges (the engine's textures repeat by default), then
// ReregisterFilters. Call once at start-up.
void RegisterKarvonaFilters();
