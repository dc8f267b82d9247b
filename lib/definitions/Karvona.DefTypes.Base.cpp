/*
 * Moves definitions and typed property values between memory and JSON. The static key readers turn
 * one pair of an object into a C++ value or give back the caller's fallback, and the integer ones
 * narrow through JSONNumberToInt. RttiValueToJSON and JSONToRttiValue form a pair for values whose
 * type is known only at run time; they pass records on to RecordToJSON and RecordFromJSON. Those
 * two must agree on type names and element order, since nothing else in the JSON says which
 * element is which.
 */
#include "lib/definitions/Karvona.DefTypes.Base.h"

#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/math/Rects.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <array>
#include <limits>

namespace
{
// Judges by the spelling, not the value: "1000" is integer text, while "1e3" and "1000.0" are
// float text.
bool IsFloatText(std::string_view text)
{
  return text.find_first_of(".,eE") != std::string_view::npos;
}

// The records written as {"RecordType": name, "Value": [...]} and the number
// of elements each takes.
struct TRecordShape
{
  std::string_view Name;
  int Count;
};
// A row here also needs its own branch in RecordFromJSON, because a name that passes the lookup
// and matches no branch there comes out as a TAlphaColorF. Count may not exceed the reader's
// buffers, 4 elements for integer records and 16 for the others. TUBOUniformDef has no row, as it
// is written with named pairs and is read before the lookup.
constexpr std::array<TRecordShape, 8> RecordShapes = {{
  {"TPoint", 2},
  {"TPointF", 2},
  {"TPoint3D", 3},
  {"TVector3D", 4},
  {"TMatrix", 9},
  {"TMatrix3D", 16},
  {"TAlphaColor", 4},
  {"TAlphaColorF", 4},
}};

const TRecordShape* FindShape(std::string_view name)
{
  for (const TRecordShape& shape : RecordShapes)
    if (shape.Name == name)
      return &shape;
  return nullptr;
}

// Serves the records with floating-point elements. The order of elements is the order in which
// RecordFromJSON hands them to the constructor.
std::unique_ptr<TJSONValue> RecordJSON(std::string_view typeName, std::initializer_list<double> elements)
{
  auto array = std::make_unique<TJSONArray>();
  for (double e : elements)
    array->Add(e);
  auto object = std::make_unique<TJSONObject>();
  object->AddPair("RecordType", typeName);
  object->AddPair("Value", std::move(array));
  return object;
}

// Picks the layout by the value's type name. A record with no branch here ends as a plain JSON
// string, so JSONToRttiValue gives it back as text and not as a record.
std::unique_ptr<TJSONValue> RecordToJSON(const TValue& value)
{
  const std::string name = value.TypeName();
  if (name == "TPoint")
  {
    const TPoint p = value.AsType<TPoint>();
    // Built by hand to add the coordinates as integers; RecordJSON would turn them into doubles.
    auto array = std::make_unique<TJSONArray>();
    array->Add(p.X).Add(p.Y);
    auto object = std::make_unique<TJSONObject>();
    object->AddPair("RecordType", name);
    object->AddPair("Value", std::move(array));
    return object;
  }
  if (name == "TAlphaColor")
  {
    // The packed colour holds alpha in its top byte, then red, green and blue, but the array puts
    // alpha last: 0x80FF4020 is written as [255, 64, 32, 128]. RecordFromJSON undoes this order.
    const TAlphaColor c = value.AsType<TAlphaColorRec>().Color;
    auto array = std::make_unique<TJSONArray>();
    array->Add(static_cast<int>((c >> 16) & 0xFF))
      .Add(static_cast<int>((c >> 8) & 0xFF))
      .Add(static_cast<int>(c & 0xFF))
      .Add(static_cast<int>(c >> 24));
    auto object = std::make_unique<TJSONObject>();
    object->AddPair("RecordType", name);
    object->AddPair("Value", std::move(array));
    return object;
  }
  if (name == "TPointF")
  {
    const TPointF p = value.AsType<TPointF>();
    return RecordJSON(name, {p.X, p.Y});
  }
  if (name == "TPoint3D")
  {
    const TPoint3D p = value.AsType<TPoint3D>();
    return RecordJSON(name, {p.X, p.Y, p.Z});
  }
  if (name == "TVector3D")
  {
    const TVector3D v = value.AsType<TVector3D>();
    return RecordJSON(name, {v.X, v.Y, v.Z, v.W});
  }
  if (name == "TMatrix")
  {
    const TMatrix m = value.AsType<TMatrix>();
    return RecordJSON(name, {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
  }
  if (name == "TMatrix3D")
  {
    const TMatrix3D m = value.AsType<TMatrix3D>();
    return RecordJSON(name, {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31, m.m32, m.m33,
                             m.m34, m.m41, m.m42, m.m43, m.m44});
  }
  if (name == "TAlphaColorF")
  {
    const TAlphaColorF c = value.AsType<TAlphaColorF>();
    return RecordJSON(name, {c.R, c.G, c.B, c.A});
  }
  if (name == "TUBOUniformDef")
  {
    const TUBOUniformDef u = value.AsType<TUBOUniformDef>();
    auto object = std::make_unique<TJSONObject>();
    object->AddPair("RecordType", name);
    object->AddPair("Name", u.Name);
    object->AddPair("DataType", u.DataType);
    object->AddPair("Layout", u.Layout);
    object->AddPair("ArrayLength", u.ArrayLength);
    object->AddPair("ValueAsString", u.ValueAsString);
    return object;
  }
  return std::make_unique<TJSONString>(value.ToString());
}

// Rebuilds the record named by typeName. The checks run from the outside in (value present, type
// known, array of the right length), so the first failing one decides the message, and the code
// after them can index the array without further tests.
TValue RecordFromJSON(const TJSONObject& object, const std::string& typeName, std::string_view className)
{
  // This record must be handled before the search for "Value", a pair that RecordToJSON does not
  // write for it. Each field is optional and keeps the default of the struct when its pair is
  // missing or of another kind.
  if (typeName == "TUBOUniformDef")
  {
    TUBOUniformDef u;
    if (const auto* name = object.GetValue<TJSONString>("Name"))
      u.Name = name->Value();
    if (const auto* text = object.GetValue<TJSONString>("ValueAsString"))
      u.ValueAsString = text->Value();
    if (const auto* n = object.GetValue<TJSONNumber>("DataType"))
      u.DataType = JSONNumberToInt(*n);
    if (const auto* n = object.GetValue<TJSONNumber>("Layout"))
      u.Layout = JSONNumberToInt(*n);
    if (const auto* n = object.GetValue<TJSONNumber>("ArrayLength"))
      u.ArrayLength = JSONNumberToInt(*n);
    return TValue::From(u);
  }
  const TJSONValue* found = object.GetValue("Value");
  if (found == nullptr)
    throw Exception(Format("Missing value in RecordType \"%s\" in JSONToRttiValue of %s", {typeName, className}));
  const TRecordShape* shape = FindShape(typeName);
  if (shape == nullptr)
    throw Exception(Format("Unsupported RecordType \"%s\" found in JSONToRttiValue of %s", {typeName, className}));
  const TJSONArray* array = found->TryAs<TJSONArray>();
  // The length must match exactly; a TPoint with three elements is refused rather than cut to two.
  if (array == nullptr || array->Count() != shape->Count)
    throw Exception(
      Format("Unexpected value type in RecordType \"%s\" found in JSONToRttiValue of %s", {typeName, className}));

  // Integer records accept fractions through JSONNumberToInt, so an element 2.5 becomes 2 and 3.5
  // becomes 4.
  if (typeName == "TPoint" || typeName == "TAlphaColor")
  {
    int32_t n[4] = {};
    for (int i = 0; i < shape->Count; ++i)
    {
      const TJSONValue& element = array->Items(i);
      const TJSONNumber* number = element.TryAs<TJSONNumber>();
      // Throwing inside the try gives an element that is no number and one that does not fit 32
      // bits the same message, which quotes the element's JSON.
      try
      {
        if (number == nullptr)
          throw EConvertError("not a number");
        n[i] = JSONNumberToInt(*number);
      }
      catch (const EConvertError&)
      {
        throw Exception(Format("TCustomDef.JSONToRttiValue(%s) - unexpected value found \"%s\"",
                               {typeName, element.ToJSON()}));
      }
    }
    if (typeName == "TPoint")
      return TValue::From(TPoint{n[0], n[1]});
    // Only the low 8 bits of a channel are kept, with no clamping: 256 becomes 0 and -1 becomes
    // 255. The mask also stops a large channel from spilling into its neighbours when the four are
    // joined.
    const auto byte = [](int32_t v) { return static_cast<uint32_t>(v) & 0xFF; };
    return TValue::From(TAlphaColorRec{(byte(n[3]) << 24) | (byte(n[0]) << 16) | (byte(n[1]) << 8) | byte(n[2])});
  }

  // The elements are narrowed to single precision, so digits beyond what a float holds are lost.
  float f[16] = {};
  for (int i = 0; i < shape->Count; ++i)
    f[i] = static_cast<float>(array->Items(i).As<TJSONNumber>().AsDouble());
  if (typeName == "TPointF")
    return TValue::From(TPointF(f[0], f[1]));
  if (typeName == "TPoint3D")
    return TValue::From(TPoint3D(f[0], f[1], f[2]));
  if (typeName == "TVector3D")
    return TValue::From(TVector3D(f[0], f[1], f[2], f[3]));
  if (typeName == "TMatrix")
    return TValue::From(TMatrix(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]));
  if (typeName == "TMatrix3D")
    return TValue::From(TMatrix3D(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                                  f[12], f[13], f[14], f[15]));
  // Every other name in RecordShapes has returned by now, which leaves TAlphaColorF with its
  // elements in the order R, G, B, A.
  return TValue::From(TAlphaColorF(f[0], f[1], f[2], f[3]));
}
} // namespace

int32_t JSONNumberToInt(const TJSONNumber& value)
{
  const std::string& text = value.Value();
  // Integer text skips the floating-point path, so StrToInt decides what is valid and what is out
  // of range.
  if (!IsFloatText(text))
    return StrToInt(text);
  const double d = value.AsDouble();
  // Both bounds are exact doubles; a rounded value of 2^31 - 0.5 or more is
  // beyond 32 bits.
  if (!(d >= -2147483648.5 && d < 2147483647.5))
    throw EConvertError("'" + text + "' is not a valid integer value");
  // The range test has to come first, since converting a double that does not fit into int32_t is
  // undefined. Its bounds follow the rounding of halves to even: -2147483648.5 rounds to
  // -2147483648 and is accepted, while 2147483647.5 would round to 2147483648 and is refused.
  // Being written as a negated condition, the test also refuses NaN.
  return static_cast<int32_t>(Round(d));
}

// InstanceSize is virtual and gives the size of the actual class, so an override adds only what
// its fields hold outside the object.
int64_t TCustomDef::GetSize() const
{
  return static_cast<int64_t>(InstanceSize()) + GetStringSize(FId);
}

TKarvonaAssetsPackage* TCustomDef::GetAssetsPackage()
{
  throw Exception(Format("TODO: override TCustomDef.GetAssetsPackage() in %s", {ClassName()}));
}

std::unique_ptr<TJSONObject> TCustomDef::ToJSON() const
{
  auto object = std::make_unique<TJSONObject>();
  object->AddPair("Type", QualifiedClassName());
  object->AddPair("Id", FId);
  return object;
}

void TCustomDef::FromJSON(TModelDef*, const TJSONObject& value)
{
  // Only a missing pair or one of the wrong kind keeps the Id; an empty string in the JSON
  // replaces it.
  FId = ReadJSONString(value, "Id", FId);
}

bool TCustomDef::LateResolveFromJSON(TModelDef*, const TJSONObject&)
{
  return true;
}

std::string TCustomDef::ReadJSONValue(const TJSONObject& value, std::string_view key, const std::string& fallback)
{
  const TJSONValue* found = value.GetValue(key);
  return found ? found->Value() : fallback;
}

// Stricter than ReadJSONValue: for a Boolean this gives the fallback, where the other gives "true"
// or "false".
std::string TCustomDef::ReadJSONString(const TJSONObject& value, std::string_view key, const std::string& fallback)
{
  const TJSONString* found = value.GetValue<TJSONString>(key);
  return found ? found->Value() : fallback;
}

double TCustomDef::ReadJSONFloat(const TJSONObject& value, std::string_view key, double fallback)
{
  const TJSONNumber* found = value.GetValue<TJSONNumber>(key);
  return found ? found->AsDouble() : fallback;
}

int32_t TCustomDef::ReadJSONInteger(const TJSONObject& value, std::string_view key, int32_t fallback)
{
  const TJSONNumber* found = value.GetValue<TJSONNumber>(key);
  return found ? JSONNumberToInt(*found) : fallback;
}

int32_t TCustomDef::ReadJSONOrdinal(const TJSONObject& value, std::string_view key, int32_t fallback,
                                    int32_t count)
{
  // The fallback passes through the same range test, so it must itself lie within 0 to count - 1.
  // With a count of 4, the values 0 to 3 pass and 4 raises.
  const int32_t ordinal = ReadJSONInteger(value, key, fallback);
  if (ordinal < 0 || ordinal >= count)
    throw Exception(Format("\"%s\" value %d is out of range 0 to %d", {key, ordinal, count - 1}));
  return ordinal;
}

bool TCustomDef::ReadJSONBoolean(const TJSONObject& value, std::string_view key, bool fallback)
{
  const TJSONBool* found = value.GetValue<TJSONBool>(key);
  return found ? found->AsBoolean() : fallback;
}

// This reader and the matrix, colour and GUID readers below work on the value's text. An empty
// text never reaches the parser, and whatever the parser raises for malformed text passes to the
// caller.
TPoint3D TCustomDef::ReadJSONPoint3D(const TJSONObject& value, std::string_view key, const TPoint3D& fallback)
{
  const std::string text = ReadJSONValue(value, key, "");
  return text.empty() ? fallback : StrToPoint3D(text);
}

TMatrix3D TCustomDef::ReadJSONMatrix3D(const TJSONObject& value, std::string_view key, const TMatrix3D& fallback)
{
  const std::string text = ReadJSONValue(value, key, "");
  return text.empty() ? fallback : StrToMatrix3D(text);
}

TAlphaColorF TCustomDef::ReadJSONAlphaColorF(const TJSONObject& value, std::string_view key,
                                             const TAlphaColorF& fallback)
{
  const std::string text = ReadJSONValue(value, key, "");
  return text.empty() ? fallback : StrToAlphaColorF(text);
}

TGUID TCustomDef::ReadJSONGUID(const TJSONObject& value, std::string_view key, const TGUID& fallback)
{
  const std::string text = ReadJSONValue(value, key, "");
  return text.empty() ? fallback : StringToGUID(text);
}

// The kind of the value plays no part; JSONValueIsClass tests that as well.
bool TCustomDef::JSONKeyExists(const TJSONObject& value, std::string_view key)
{
  return value.GetValue(key) != nullptr;
}

// The JSON does not keep every kind. An enumeration is written as its text and reads back as a
// string, and a small Int64 such as 5 reads back as an Integer.
std::unique_ptr<TJSONValue> TCustomDef::RttiValueToJSON(const TValue& value)
{
  switch (value.Kind())
  {
  case TValueKind::Empty:
    return std::make_unique<TJSONNull>();
  case TValueKind::Integer:
    return std::make_unique<TJSONNumber>(value.AsInteger());
  case TValueKind::Int64:
    return std::make_unique<TJSONNumber>(value.AsInt64());
  case TValueKind::Float:
    return std::make_unique<TJSONNumber>(value.AsExtended());
  case TValueKind::Boolean:
    return TJSONBool::Create(value.AsBoolean());
  case TValueKind::Enumeration:
  case TValueKind::String:
    return std::make_unique<TJSONString>(value.ToString());
  case TValueKind::Record:
    return RecordToJSON(value);
  }
  // Reached only by a kind that matches no case above.
  return std::make_unique<TJSONNull>();
}

// The spelling of a number picks the kind: "7" gives an Integer, "7.0" a Float and "3000000000" an
// Int64, being above 2147483647.
TValue TCustomDef::JSONToRttiValue(const TJSONValue& value, std::string_view className)
{
  if (const TJSONNumber* number = value.TryAs<TJSONNumber>())
  {
    const std::string& text = number->Value();
    if (IsFloatText(text))
      return TValue(number->AsDouble());
    const int64_t wide = StrToInt64(text);
    if (wide >= std::numeric_limits<int32_t>::min() && wide <= std::numeric_limits<int32_t>::max())
      return TValue(static_cast<int32_t>(wide));
    return TValue(wide);
  }
  if (const TJSONBool* boolean = value.TryAs<TJSONBool>())
    return TValue(boolean->AsBoolean());
  // An array has no typed form here and is kept as its JSON text. Passing that value to
  // RttiValueToJSON gives a JSON string, not an array again.
  if (value.Is<TJSONArray>())
    return TValue(value.ToJSON());
  if (const TJSONObject* object = value.TryAs<TJSONObject>())
  {
    // A string under "RecordType" is what marks an object as a record; without one the object is
    // kept as its JSON text, like an array.
    if (const TJSONString* typeName = object->GetValue<TJSONString>("RecordType"))
      return RecordFromJSON(*object, typeName->Value(), className);
    return TValue(value.ToJSON());
  }
  return TValue(value.Value());
}
