// Small vector records as one text value, "(x,y,z)": components joined by ","
// inside parentheses, numbers in the "en-US" form whatever the locale.
//
// Reading takes tokens one after another, each running up to the next of
// ",", "(" and ")"; the first (the text before "(") is dropped and the
// following ones fill the components in order. Reading never raises: at the
// first token that does not parse it stops, so the components read before
// keep their new values and the rest keep their old ones.
#pragma once

#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Rects.h"
#include "platform/math/Vectors.h"

#include <span>
#include <string>
#include <string_view>

// The common form: floats, and integers (parsed as integers or, for sizes,
// as floats rounded to the nearest whole number).
std::string WriteFloatsField(std::span<const float> values);
void ReadFloatsField(std::span<float> values, std::string_view text);
std::string WriteIntsField(std::span<const int32_t> values);
enum class TIntFieldParse { Integer, RoundedFloat };
void ReadIntsField(std::span<int32_t> values, std::string_view text, TIntFieldParse parse);

// X, Y
std::string WritePointField(const TPoint& value);
void ReadPointField(TPoint& value, std::string_view text);
std::string WritePointFField(const TPointF& value);
void ReadPointFField(TPointF& value, std::string_view text);
// X, Y, Z
std::string WritePoint3DField(const TPoint3D& value);
void ReadPoint3DField(TPoint3D& value, std::string_view text);
// Width, Height, Depth; "(1.6,2.4,3)" reads as (2, 2, 3).
std::string WriteSize3DField(const TSize3D& value);
void ReadSize3DField(TSize3D& value, std::string_view text);
// X, Y, Z, W (memory order; for a quaternion the real part last)
std::string WriteVector3DField(const TVector3D& value);
void ReadVector3DField(TVector3D& value, std::string_view text);
std::string WriteQuaternionField(const TQuaternion3D& value);
void ReadQuaternionField(TQuaternion3D& value, std::string_view text);
// R, G, B, A
std::string WriteAlphaColorFField(const TAlphaColorF& value);
void ReadAlphaColorFField(TAlphaColorF& value, std::string_view text);

// NX, NY, NZ, D of a plane record (the context's TPlaneF).
template <class TPlane>
std::string WritePlaneFField(const TPlane& value)
{
  const float values[4] = {value.NX, value.NY, value.NZ, value.D};
  return WriteFloatsField(values);
}
template <class TPlane>
void ReadPlaneFField(TPlane& value, std::string_view text)
{
  float values[4] = {value.NX, value.NY, value.NZ, value.D};
  ReadFloatsField(values, text);
  value.NX = values[0];
  value.NY = values[1];
  value.NZ = values[2];
  value.D = values[3];
}
