// The math records travel through TValue under the names that definition
// JSON and animation property paths use.
#include "platform/math/AlphaColor.h"
#include "platform/math/BoundingBox.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Rects.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Value.h"

#include <gtest/gtest.h>

// Wraps one value of each record in a TValue and compares the reported name, which has to match
// letter for letter.
TEST(RecordValues, CarryTheirTypeNames)
{
  const struct
  {
    TValue Value;
    const char* Name;
  } cases[] = {
      {TValue::From(TPoint3D{1, 2, 3}), "TPoint3D"},
      {TValue::From(TVector3D{1, 2, 3, 1}), "TVector3D"},
      {TValue::From(TPointF{1, 2}), "TPointF"},
      {TValue::From(TPoint{1, 2}), "TPoint"},
      {TValue::From(TQuaternion3D{}), "TQuaternion3D"},
      {TValue::From(TMatrix3D::Identity()), "TMatrix3D"},
      {TValue::From(TAlphaColorF::Create(0xFF00FF00)), "TAlphaColorF"},
      {TValue::From(TBoundingBox{}), "TBoundingBox"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Value.TypeName(), c.Name);
}

// AsType does not convert between records. A TVector3D can be constructed from a TPoint3D, yet
// asking a value that holds a TPoint3D for a TVector3D raises EInvalidCast instead of building
// one.
TEST(RecordValues, ReadBackOnlyAsTheirOwnType)
{
  const TValue v = TValue::From(TPoint3D{1, 2, 3});
  EXPECT_EQ(v.AsType<TPoint3D>().Y, 2.0f);
  EXPECT_THROW(v.AsType<TVector3D>(), EInvalidCast);
}
