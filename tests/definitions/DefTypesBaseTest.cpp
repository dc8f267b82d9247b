/*
 * Pins down how definitions read typed values from JSON keys and how property values convert to
 * JSON and back. The key readers are checked for their defaults, conversions and raises against
 * one shared object. The value tests go through RoundTrip, which writes a value to text, parses
 * that text and converts it back, so what they compare has passed through the real JSON form.
 * Error messages are compared word for word.
 */
#include "lib/definitions/Karvona.DefTypes.Base.h"

#include "DefTestSupport.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "platform/math/Rects.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(KarvonaDefTypesBase, JSONNumberToInt)
{
  struct Case
  {
    const char* text;
    int32_t expected;
  };
  // Halves round to the even neighbour: 2.5 gives 2 but 3.5 gives 4. The lowest value is spelled
  // as a subtraction because 2147483648 does not fit an int before the minus applies.
  const Case cases[] = {
    {"2.5", 2},   {"3.5", 4},     {"-2.5", -2},         {"12", 12},
    {"-7", -7},   {"1e2", 100},   {"2.0", 2},           {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1}, {"2147483647.4", 2147483647},
  };
  for (const Case& c : cases)
  {
    const auto value = TJSONObject::ParseJSONValueOrRaise(c.text);
    EXPECT_EQ(JSONNumberToInt(value->As<TJSONNumber>()), c.expected) << c.text;
  }
  // The range applies to the rounded number: 2147483647.4 above rounds down and fits, while
  // 2147483647.5 rounds to 2147483648 and raises.
  for (const char* text : {"2147483648", "-2147483649", "5000000000", "2147483647.5", "1e10"})
  {
    const auto value = TJSONObject::ParseJSONValueOrRaise(text);
    EXPECT_THROW(JSONNumberToInt(value->As<TJSONNumber>()), EConvertError) << text;
  }
}

TEST(KarvonaDefTypesBase, KeyReaders)
{
  const auto json = ParseObject(R"({"n": 12, "f": 2.5, "g": 3.5, "s": "x", "t": "true", "b": true,
    "null": null, "e": "", "p": "1 2 3", "m": "5 6", "c": "0.5,1", "k": 1, "k": 2,
    "guid": "{0123ABCD-4567-89AB-CDEF-0123456789AB}", "big": 5000000000})");
  const TPoint3D point(7, 8, 9);
  const std::string def = "def";

  // Texts.
  EXPECT_EQ(TCustomDef::ReadJSONString(*json, "n", def), "12");
  // A null gives the default, just like a missing key.
  EXPECT_EQ(TCustomDef::ReadJSONString(*json, "null", def), def);
  // ReadJSONString does not take a boolean as text, whereas ReadJSONValue below returns it as
  // "true".
  EXPECT_EQ(TCustomDef::ReadJSONString(*json, "b", def), def);
  EXPECT_EQ(TCustomDef::ReadJSONString(*json, "missing", def), def);
  // Of duplicate keys the first one counts.
  EXPECT_EQ(TCustomDef::ReadJSONString(*json, "k", def), "1");
  EXPECT_EQ(TCustomDef::ReadJSONValue(*json, "b", def), "true");
  EXPECT_EQ(TCustomDef::ReadJSONValue(*json, "f", def), "2.5");
  // Numbers.
  EXPECT_EQ(TCustomDef::ReadJSONInteger(*json, "f", -1), 2);
  EXPECT_EQ(TCustomDef::ReadJSONInteger(*json, "g", -1), 4);
  EXPECT_EQ(TCustomDef::ReadJSONInteger(*json, "s", -1), -1);
  // A number out of range raises; the default is only for a value that is no number, such as "s"
  // above.
  EXPECT_THROW(TCustomDef::ReadJSONInteger(*json, "big", -1), EConvertError);
  EXPECT_EQ(TCustomDef::ReadJSONFloat(*json, "f", -1), 2.5);
  EXPECT_EQ(TCustomDef::ReadJSONFloat(*json, "s", -1), -1);
  // Booleans.
  EXPECT_EQ(TCustomDef::ReadJSONBoolean(*json, "t", false), false);
  EXPECT_EQ(TCustomDef::ReadJSONBoolean(*json, "b", false), true);
  // Anything but a JSON boolean gives the default: the number 12 yields true here, and the string
  // "true" yielded false above.
  EXPECT_EQ(TCustomDef::ReadJSONBoolean(*json, "n", true), true);
  // Text forms.
  EXPECT_TRUE(PointsNear(TCustomDef::ReadJSONPoint3D(*json, "e", point), point));
  EXPECT_TRUE(PointsNear(TCustomDef::ReadJSONPoint3D(*json, "missing", point), point));
  EXPECT_TRUE(PointsNear(TCustomDef::ReadJSONPoint3D(*json, "p", point), {1, 2, 3}));
  EXPECT_TRUE(MatricesNear(TCustomDef::ReadJSONMatrix3D(*json, "e", TMatrix3D()), TMatrix3D()));
  // Two numbers fill the first two cells, and the other fourteen keep the values of the identity
  // passed as default.
  EXPECT_TRUE(MatricesNear(TCustomDef::ReadJSONMatrix3D(*json, "m", TMatrix3D()),
                           {5, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  // Components the text leaves out come back as 0.
  EXPECT_EQ(TCustomDef::ReadJSONAlphaColorF(*json, "c", {}), TAlphaColorF(0.5f, 1, 0, 0));
  EXPECT_EQ(TCustomDef::ReadJSONAlphaColorF(*json, "e", {1, 1, 1, 1}), TAlphaColorF(1, 1, 1, 1));
  // GUIDs.
  EXPECT_EQ(GUIDToString(TCustomDef::ReadJSONGUID(*json, "guid", {})), "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
  EXPECT_TRUE(TCustomDef::ReadJSONGUID(*json, "missing", {}).IsEmpty());
  // A malformed GUID raises, unlike a missing key, which gives the default.
  EXPECT_THROW(TCustomDef::ReadJSONGUID(*json, "s", {}), EConvertError);
  // Presence and kind.
  EXPECT_TRUE(TCustomDef::JSONKeyExists(*json, "null"));
  // Key names are case-sensitive.
  EXPECT_FALSE(TCustomDef::JSONKeyExists(*json, "N"));
  // A number also counts as a TJSONString, but a string does not count as a TJSONNumber.
  EXPECT_TRUE(TCustomDef::JSONValueIsClass<TJSONString>(*json, "n"));
  EXPECT_TRUE(TCustomDef::JSONValueIsClass<TJSONBool>(*json, "b"));
  EXPECT_FALSE(TCustomDef::JSONValueIsClass<TJSONNumber>(*json, "s"));
}

TEST(KarvonaDefTypesBase, IdReadsAndWrites)
{
  TCustomDef def;
  def.SetId("Body");
  const auto json = def.ToJSON();
  EXPECT_EQ(json->ToJSON(), R"({"Type":"Karvona.DefTypes.TCustomDef","Id":"Body"})");

  TCustomDef other;
  other.FromJSON(nullptr, *json);
  EXPECT_EQ(other.Id(), "Body");
  // An object without an Id leaves the current one in place.
  other.FromJSON(nullptr, *ParseObject(R"({"Type":"x"})"));
  EXPECT_EQ(other.Id(), "Body");
  // The four characters of "Body" add 8 to the size.
  EXPECT_EQ(other.GetSize(), TCustomDef().GetSize() + 8);
}

TEST(KarvonaDefTypesBase, GetAssetsPackageWithoutOverrideRaises)
{
  TLightDef light(nullptr);
  // The message names the class of the actual object, not the base class that raises.
  EXPECT_EQ(MessageOf([&] { light.GetAssetsPackage(); }),
            "TODO: override TCustomDef.GetAssetsPackage() in TLightDef");
}

TEST(KarvonaDefTypesBase, JSONToRttiValueMessages)
{
  struct Case
  {
    const char* json;
    const char* message;
  };
  // An array of the wrong length, such as 15 numbers for a matrix, gets the same message as a
  // value that is no array. A wrong element is quoted in its JSON form, so the string "a" appears
  // with its own quotes inside the message's quotes.
  const Case cases[] = {
    {R"({"RecordType": "TPoint"})", "Missing value in RecordType \"TPoint\" in JSONToRttiValue of TCustomDef"},
    {R"({"RecordType": "TMatrix3D", "Value": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})",
     "Unexpected value type in RecordType \"TMatrix3D\" found in JSONToRttiValue of TCustomDef"},
    {R"({"RecordType": "TPoint3D", "Value": "1 2 3"})",
     "Unexpected value type in RecordType \"TPoint3D\" found in JSONToRttiValue of TCustomDef"},
    {R"({"RecordType": "TPoint", "Value": [1, "a"]})",
     "TCustomDef.JSONToRttiValue(TPoint) - unexpected value found \"\"a\"\""},
    {R"({"RecordType": "TAlphaColor", "Value": [1, 2, null, 4]})",
     "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found \"null\""},
    {R"({"RecordType": 5, "Value": [1, 2]})", "Unsupported RecordType \"5\" found in JSONToRttiValue of TCustomDef"},
  };
  for (const Case& c : cases)
  {
    const auto json = ParseObject(c.json);
    EXPECT_EQ(MessageOf([&] { TCustomDef::JSONToRttiValue(*json); }), c.message) << c.json;
  }
  // The caller's class name fills the second placeholder.
  EXPECT_EQ(MessageOf([] { TCustomDef::JSONToRttiValue(*ParseObject(R"({"RecordType": "X", "Value": 1})"), "TOther"); }),
            "Unsupported RecordType \"X\" found in JSONToRttiValue of TOther");
  // For TPointF a wrong element raises EInvalidCast; only the exception type is checked here.
  EXPECT_THROW(TCustomDef::JSONToRttiValue(*ParseObject(R"({"RecordType": "TPointF", "Value": [1, "2"]})")),
               EInvalidCast);
}

namespace
{
TValue RoundTrip(const TValue& value, std::string* text = nullptr)
{
  // The value is parsed again from text rather than handed over as an object, so number formatting
  // and escaping are tested too.
  const auto json = TCustomDef::RttiValueToJSON(value);
  const std::string written = json->ToJSON();
  if (text)
    *text = written;
  return TCustomDef::JSONToRttiValue(*TJSONObject::ParseJSONValueOrRaise(written));
}
} // namespace

TEST(KarvonaDefTypesBase, RecordsRoundTrip)
{
  EXPECT_EQ(RoundTrip(TValue::From(TPoint{3, -4})).AsType<TPoint>(), (TPoint{3, -4}));
  EXPECT_EQ(RoundTrip(TValue::From(TPointF(0.5f, -2))).AsType<TPointF>(), TPointF(0.5f, -2));
  EXPECT_TRUE(PointsNear(RoundTrip(TValue::From(TPoint3D(1, 0.1f, -3))).AsType<TPoint3D>(), {1, 0.1f, -3}, 0));
  const TVector3D v(1, 2, 3, 0.25f);
  const TVector3D vBack = RoundTrip(TValue::From(v)).AsType<TVector3D>();
  // Compares the bytes, with no tolerance: each float must come back bit for bit.
  EXPECT_EQ(std::memcmp(&vBack, &v, sizeof v), 0);
  const TMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 0.1f);
  const TMatrix mBack = RoundTrip(TValue::From(m)).AsType<TMatrix>();
  EXPECT_EQ(std::memcmp(&mBack, &m, sizeof m), 0);
  const TMatrix3D m3 = TMatrix3D::CreateRotationZ(0.3f) * TMatrix3D::CreateTranslation({1, 2, 3});
  const TMatrix3D m3Back = RoundTrip(TValue::From(m3)).AsType<TMatrix3D>();
  EXPECT_EQ(std::memcmp(&m3Back, &m3, sizeof m3), 0);
  std::string text;
  const TValue color = RoundTrip(TValue::From(TAlphaColorRec{0x80FF4001}), &text);
  // Written in the order red, green, blue, alpha, though alpha is the top byte: 0x80FF4001 gives
  // FF = 255, 40 = 64, 01 = 1 and then 80 = 128.
  EXPECT_EQ(text, R"({"RecordType":"TAlphaColor","Value":[255,64,1,128]})");
  EXPECT_EQ(color.TypeName(), "TAlphaColor");
  EXPECT_EQ(color.AsType<TAlphaColorRec>().Color, 0x80FF4001u);
  // Components keep their low 8 bits.
  EXPECT_EQ(TCustomDef::JSONToRttiValue(*ParseObject(R"({"RecordType":"TAlphaColor","Value":[256,1,2,259]})"))
              .AsType<TAlphaColorRec>()
              .Color,
            0x03000102u);
  EXPECT_EQ(RoundTrip(TValue::From(TAlphaColorF(1, 0.5f, 0, 0.25f))).AsType<TAlphaColorF>(),
            TAlphaColorF(1, 0.5f, 0, 0.25f));

  const TUBOUniformDef uniform{"Lights", 5, 2, 8, "1 2 \"3\""};
  const TUBOUniformDef back = RoundTrip(TValue::From(uniform), &text).AsType<TUBOUniformDef>();
  // The fields stand beside RecordType, with no Value array as the color has.
  EXPECT_EQ(text, R"({"RecordType":"TUBOUniformDef","Name":"Lights","DataType":5,"Layout":2,"ArrayLength":8,)"
                  R"("ValueAsString":"1 2 \"3\""})");
  EXPECT_EQ(back.Name, uniform.Name);
  EXPECT_EQ(back.DataType, 5);
  EXPECT_EQ(back.Layout, 2);
  EXPECT_EQ(back.ArrayLength, 8);
  EXPECT_EQ(back.ValueAsString, uniform.ValueAsString);
  // Missing fields stay zero.
  EXPECT_EQ(TCustomDef::JSONToRttiValue(*ParseObject(R"({"RecordType":"TUBOUniformDef","Layout":"x"})"))
              .AsType<TUBOUniformDef>()
              .Layout,
            0);
}

TEST(KarvonaDefTypesBase, ScalarValuesRoundTrip)
{
  std::string text;
  const TValue one = RoundTrip(TValue(1.0), &text);
  EXPECT_EQ(text, "1");
  // The kind is not kept: 1.0 is written as "1", which reads back as an integer.
  EXPECT_EQ(one.Kind(), TValueKind::Integer);
  EXPECT_EQ(one.AsInteger(), 1);

  const TValue half = RoundTrip(TValue(0.5f));
  EXPECT_EQ(half.Kind(), TValueKind::Float);
  EXPECT_EQ(half.AsExtended(), 0.5);

  const TValue wide = RoundTrip(TValue(int64_t{5000000000}));
  // Too large for 32 bits, so it comes back as Int64 instead of Integer.
  EXPECT_EQ(wide.Kind(), TValueKind::Int64);
  EXPECT_EQ(wide.AsInt64(), 5000000000);
  EXPECT_EQ(RoundTrip(TValue(-7)).AsInteger(), -7);

  // Covers quotes, backslashes, a slash, line breaks, a tab and a bare control character, which
  // all need to survive escaping.
  const std::string tricky = "a \"quoted\" \\path\\ / and\r\nlines\t\x01";
  const TValue string = RoundTrip(TValue(tricky));
  EXPECT_EQ(string.AsString(), tricky);
  EXPECT_TRUE(RoundTrip(TValue(true)).AsBoolean());
  EXPECT_FALSE(RoundTrip(TValue(false)).AsBoolean());
  EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue())->ToJSON(), "null");

  static constexpr std::string_view names[] = {"Red", "Green"};
  static const TEnumInfo colors{"TColorName", names};
  // An enum value is written as its name, so ordinal 1 becomes "Green".
  EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::FromEnum(colors, 1))->ToJSON(), "\"Green\"");
  // A record without a JSON form is written as its text.
  EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From(TRectF{}))->ToJSON(), "\"(TRectF)\"");
}

TEST(KarvonaDefTypesBase, JSONToRttiValueOfOtherKinds)
{
  struct Case
  {
    const char* json;
    const char* text;
  };
  // Arrays, objects and null come back as strings holding their JSON text, while a JSON string
  // loses its quotes.
  const Case cases[] = {
    {"[1, \"a\"]", "[1,\"a\"]"},
    {R"({"x": 1})", R"({"x":1})"},
    {"null", "null"},
    {R"("plain")", "plain"},
  };
  for (const Case& c : cases)
  {
    const TValue value = TCustomDef::JSONToRttiValue(*TJSONObject::ParseJSONValueOrRaise(c.json));
    EXPECT_EQ(value.Kind(), TValueKind::String) << c.json;
    EXPECT_EQ(value.AsString(), c.text) << c.json;
  }
  // The notation decides the kind: 1e2 is a whole number, yet it reads as a float, whereas "1"
  // reads as an integer.
  EXPECT_EQ(TCustomDef::JSONToRttiValue(*TJSONObject::ParseJSONValueOrRaise("1e2")).Kind(), TValueKind::Float);
}
