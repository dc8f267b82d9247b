// TCustomDef, the base of every model definition: its Id, memory estimate,
// "Type"/"Id" JSON form and reading protocol, the key readers every FromJSON
// uses, and the conversion between typed values and JSON.
#pragma once

#include "platform/fmx/Object.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Value.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Lifetime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TModelDef;
class TKarvonaAssetsPackage;

// One member of a shader uniform block, as property dictionaries carry it.
struct TUBOUniformDef
{
  std::string Name;
  int32_t DataType = 0;
  int32_t Layout = 0;
  int32_t ArrayLength = 0;
  std::string ValueAsString;
};
KARVONA_VALUE_TYPE(TUBOUniformDef, "TUBOUniformDef");

// The integer of a JSON number: a text with ".", "," or an exponent is
// rounded (halves to even); any other text is read as an integer. A value
// outside 32 bits raises EConvertError.
int32_t JSONNumberToInt(const TJSONNumber& value);

// Gives a definition class its class information in the unit
// "Karvona.DefTypes" and its own size for GetSize.
#define KARVONA_DEF_CLASS(Class, Base)                              \
  KARVONA_CLASS(Class, Base, "Karvona.DefTypes")                    \
                                                                    \
protected:                                                          \
  size_t InstanceSize() const override { return sizeof(Class); }   \
                                                                    \
public:

class TCustomDef : public TObject
{
  KARVONA_CLASS(TCustomDef, TObject, "Karvona.DefTypes")

public:
  TCustomDef() = default;

  const std::string& Id() const { return FId; }
  void SetId(std::string id) { FId = std::move(id); }

  // Ends when the definition goes; nodes, meshes' joint tables and other
  // definitions that point at it without owning it hold a TGuarded.
  const TLifetime& Lifetime() const { return FLifetime; }

  // The object's own size plus 2 bytes per UTF-16 unit of the Id.
  virtual int64_t GetSize() const;
  // Raises Exception "TODO: override TCustomDef.GetAssetsPackage() in
  // <class>" unless a definition has its own.
  virtual TKarvonaAssetsPackage* GetAssetsPackage();
  // A new object that begins with "Type" and "Id"; subclasses append.
  virtual std::unique_ptr<TJSONObject> ToJSON() const;
  // Reads "Id", keeping the current one when it is missing. model may be
  // null: references are then left open.
  virtual void FromJSON(TModelDef* model, const TJSONObject& value);
  // Called once after the whole model was read; the base does nothing.
  virtual bool LateResolveFromJSON(TModelDef* model, const TJSONObject& value);

  // Key readers: the first pair of key decides; a missing pair or one of the
  // wrong kind gives the default.
  // The text of any value: a string's own, a number's text, "true", "false".
  static std::string ReadJSONValue(const TJSONObject& value, std::string_view key, const std::string& fallback);
  // A string's value or a number's text.
  static std::string ReadJSONString(const TJSONObject& value, std::string_view key, const std::string& fallback);
  static double ReadJSONFloat(const TJSONObject& value, std::string_view key, double fallback);
  // JSONNumberToInt of a number; its EConvertError passes.
  static int32_t ReadJSONInteger(const TJSONObject& value, std::string_view key, int32_t fallback);
  // ReadJSONInteger of an enumeration's ordinal; a value outside 0 to
  // count - 1 raises Exception naming the key and the value.
  static int32_t ReadJSONOrdinal(const TJSONObject& value, std::string_view key, int32_t fallback, int32_t count);
  static bool ReadJSONBoolean(const TJSONObject& value, std::string_view key, bool fallback);
  // The text forms; an empty text gives the default.
  static TPoint3D ReadJSONPoint3D(const TJSONObject& value, std::string_view key, const TPoint3D& fallback);
  static TMatrix3D ReadJSONMatrix3D(const TJSONObject& value, std::string_view key, const TMatrix3D& fallback);
  static TAlphaColorF ReadJSONAlphaColorF(const TJSONObject& value, std::string_view key,
                                          const TAlphaColorF& fallback);
  // Malformed GUID text raises EConvertError.
  static TGUID ReadJSONGUID(const TJSONObject& value, std::string_view key, const TGUID& fallback);
  static bool JSONKeyExists(const TJSONObject& value, std::string_view key);
  // The pair exists and its value is a T (or derived from it).
  template <class T>
  static bool JSONValueIsClass(const TJSONObject& value, std::string_view key)
  {
    const TJSONValue* found = value.GetValue(key);
    return found != nullptr && found->Is<T>();
  }

  // A typed value as JSON: numbers, Booleans, strings, and the known records
  // as {"RecordType": name, "Value": [...]}; anything else as its text.
  static std::unique_ptr<TJSONValue> RttiValueToJSON(const TValue& value);
  // The reverse. Integer text gives an Integer, or an Int64 beyond 32 bits.
  // Malformed records raise Exception with className in the message.
  static TValue JSONToRttiValue(const TJSONValue& value, std::string_view className = "TCustomDef");

protected:
  virtual size_t InstanceSize() const { return sizeof(TCustomDef); }
  // The farewell: references read nil at once, also where the memory waits
  // for a safe point (the last shared reference dropped by a handler).
  void BeforeDestruction() override { FLifetime.End(); }

private:
  std::string FId;
  TLifetime FLifetime;
};
