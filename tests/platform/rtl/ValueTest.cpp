/*
 * Checks a variant type that holds numbers, text, enumerations or registered records together with
 * their type name. One table covers how a value is classified and printed, another which
 * conversions succeed and which raise EInvalidCast; the remaining tests cover copies and the error
 * text. The two records and the enumeration at the top exist only as sample types for these cases.
 */
#include "platform/rtl/Value.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

struct TTestPoint
{
  float X = 0, Y = 0, Z = 0;
};

struct TTestColor
{
  float R = 0, G = 0, B = 0, A = 0;
};

// The position in this array is the ordinal, so 1 names CubicInterpolation. An ordinal past the
// end, such as 7, is still a valid value and prints as its number.
constexpr std::string_view InterpolationNames[] = {"LinearInterpolation", "CubicInterpolation"};
constexpr TEnumInfo InterpolationInfo{"TTestInterpolation", InterpolationNames};

} // namespace

// The string given here is what TypeName returns for such a record and what ToString puts in
// parentheses.
KARVONA_VALUE_TYPE(TTestPoint, "TTestPoint");
KARVONA_VALUE_TYPE(TTestColor, "TTestColor");

TEST(Value, KindsNamesAndText)
{
  const struct
  {
    const char* Name;
    TValue Value;
    // The kind follows the range of the C++ type: int16_t widens to Integer, while an unsigned
    // 32-bit value goes to Int64 because 4000000000 does not fit a signed 32-bit integer. A float
    // keeps the name Single and prints the digits of its nearest binary value, hence
    // 0.100000001490116 for 0.1f.
    TValueKind Kind;
    const char* TypeName;
    const char* Text;
  } cases[] = {
    {"empty", TValue(), TValueKind::Empty, "", "(empty)"},
    {"integer", TValue(-42), TValueKind::Integer, "Integer", "-42"},
    {"short", TValue(int16_t(7)), TValueKind::Integer, "Integer", "7"},
    {"int64", TValue(int64_t(5000000000)), TValueKind::Int64, "Int64", "5000000000"},
    {"unsigned 32", TValue(4000000000u), TValueKind::Int64, "Int64", "4000000000"},
    {"single", TValue(0.1f), TValueKind::Float, "Single", "0.100000001490116"},
    {"double", TValue(1.5E20), TValueKind::Float, "Double", "1.5E20"},
    {"date-time", TValue::FromDateTime(45000.5), TValueKind::Float, "TDateTime", "45000.5"},
    {"true", TValue(true), TValueKind::Boolean, "Boolean", "True"},
    {"false", TValue(false), TValueKind::Boolean, "Boolean", "False"},
    {"enumeration", TValue::FromEnum(InterpolationInfo, 1), TValueKind::Enumeration, "TTestInterpolation",
     "CubicInterpolation"},
    {"enumeration outside its names", TValue::FromEnum(InterpolationInfo, 7), TValueKind::Enumeration,
     "TTestInterpolation", "7"},
    {"text", TValue("a b"), TValueKind::String, "string", "a b"},
    {"record", TValue::From(TTestPoint{1, 2, 3}), TValueKind::Record, "TTestPoint", "(TTestPoint)"},
    {"From of a native type", TValue::From(int64_t(3)), TValueKind::Int64, "Int64", "3"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Value.Kind(), c.Kind);
    EXPECT_EQ(c.Value.IsEmpty(), c.Kind == TValueKind::Empty);
    EXPECT_EQ(c.Value.TypeName(), c.TypeName);
    EXPECT_EQ(c.Value.ToString(), c.Text);
  }
}

TEST(Value, ConversionsAreChecked)
{
  // 2147483648, one more than a 32-bit signed integer can hold. The cases also try -2147483649,
  // which raises, and -2147483648, which is the lowest value that converts.
  const TValue wide(int64_t(1) << 31);
  const TValue point = TValue::From(TTestPoint{1, 2, 3});
  // Each case either converts or raises EInvalidCast.
  const struct
  {
    const char* Name;
    // Every result is turned into a double so that one column can hold them all; strings are
    // represented by their length. The empty value converts to zero, false or an empty string,
    // whereas Boolean, text and floating-point values are not turned into integers.
    std::function<double()> Convert;
    bool Raises;
    // Ignored when Raises is set.
    double Expected;
  } cases[] = {
    {"AsInteger of out-of-range Int64", [&] { return wide.AsInteger(); }, true, 0},
    {"AsInteger of negative out-of-range Int64", [] { return TValue(-(int64_t(1) << 31) - 1).AsInteger(); }, true, 0},
    {"AsInteger of Int64 in range", [] { return TValue(int64_t(-(int64_t(1) << 31))).AsInteger(); }, false,
     -2147483648.0},
    {"AsType of the wrong record", [&] { return point.AsType<TTestColor>().R; }, true, 0},
    {"AsType of the right record", [&] { return point.AsType<TTestPoint>().Z; }, false, 3},
    {"AsType of a native value", [] { return TValue(1).AsType<TTestPoint>().X; }, true, 0},
    {"AsType of the empty value", [] { return TValue().AsType<TTestPoint>().X; }, false, 0},
    {"AsInt64 of Integer", [] { return static_cast<double>(TValue(-3).AsInt64()); }, false, -3},
    {"AsInt64 of Double", [] { return static_cast<double>(TValue(1.0).AsInt64()); }, true, 0},
    {"AsInteger of Double", [] { return TValue(1.0).AsInteger(); }, true, 0},
    {"AsInteger of Boolean", [] { return TValue(true).AsInteger(); }, true, 0},
    {"AsInteger of text", [] { return TValue("1").AsInteger(); }, true, 0},
    {"AsInteger of empty", [] { return TValue().AsInteger(); }, false, 0},
    {"AsExtended of Integer", [] { return TValue(7).AsExtended(); }, false, 7},
    {"AsExtended of Single", [] { return TValue(0.5f).AsExtended(); }, false, 0.5},
    {"AsExtended of Boolean", [] { return TValue(true).AsExtended(); }, true, 0},
    {"AsExtended of text", [] { return TValue("1.5").AsExtended(); }, true, 0},
    {"AsBoolean of Boolean", [] { return double(TValue(true).AsBoolean()); }, false, 1},
    {"AsBoolean of Integer", [] { return double(TValue(1).AsBoolean()); }, true, 0},
    {"AsBoolean of empty", [] { return double(TValue().AsBoolean()); }, false, 0},
    {"AsOrdinal of enumeration", [] { return double(TValue::FromEnum(InterpolationInfo, 1).AsOrdinal()); }, false, 1},
    {"AsOrdinal of Boolean", [] { return double(TValue(true).AsOrdinal()); }, false, 1},
    {"AsOrdinal of Double", [] { return double(TValue(1.0).AsOrdinal()); }, true, 0},
    {"AsString of Integer", [] { return double(TValue(1).AsString().size()); }, true, 0},
    {"AsString of record", [&] { return double(point.AsString().size()); }, true, 0},
    {"AsString of empty", [] { return double(TValue().AsString().size()); }, false, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // The conversion is delayed in a function object, so an exception arises inside this check and
    // not while the table is being built.
    if (c.Raises)
      EXPECT_THROW(c.Convert(), EInvalidCast);
    else
      EXPECT_EQ(c.Convert(), c.Expected);
  }
  // Checked apart from the table, which can compare only numbers.
  EXPECT_EQ(TValue("a b").AsString(), "a b");
}

TEST(Value, RecordsKeepTheirTypeAcrossCopies)
{
  TValue value = TValue::From(TTestColor{0.25f, 0.5f, 0.75f, 1});
  const TValue copy = value;
  // Assigning a value of another type to the source must leave the copy's record and type
  // untouched.
  value = TValue(1);
  EXPECT_TRUE(copy.IsType<TTestColor>());
  EXPECT_FALSE(copy.IsType<TTestPoint>());
  EXPECT_FALSE(copy.IsType<int32_t>());
  EXPECT_EQ(copy.AsType<TTestColor>().B, 0.75f);
  EXPECT_TRUE(value.IsType<int32_t>());
  EXPECT_FALSE(value.IsType<TTestColor>());
}

TEST(Value, InvalidCastNamesBothTypes)
{
  try
  {
    TValue(int64_t(5000000000)).AsInteger();
    // Reached only if the conversion wrongly succeeds; without it the test would pass with no
    // check made.
    FAIL() << "no exception";
  }
  catch (const EInvalidCast& e)
  {
    // The message has to give the source type, the offending value and the target type.
    EXPECT_NE(e.Message().find("Int64"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("5000000000"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Integer"), std::string::npos) << e.Message();
  }
}
