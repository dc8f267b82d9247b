// TValue: one typed value of a small closed set of kinds, with checked
// conversions. Records are held type-erased with the type name they declare
// through KARVONA_VALUE_TYPE.
#pragma once

#include "platform/rtl/DateTime.h"
#include "platform/rtl/ValueTypeName.h"

#include <any>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>


// An enumeration type: its name and its value names by ordinal. Values keep
// a pointer to it, so it must be a static table.
struct TEnumInfo
{
  std::string_view TypeName;
  std::span<const std::string_view> Names;
};

enum class TValueKind { Empty, Integer, Int64, Float, Boolean, Enumeration, String, Record };
enum class TFloatType { Single, Double, DateTime };

class TValue
{
public:
  TValue() = default;

  // Integers within 32 bits make an Integer, wider ones an Int64.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TValue(T value)
  {
    if constexpr (std::numeric_limits<T>::digits <= 31)
      SetOrdinal(TValueKind::Integer, value);
    else if constexpr (std::numeric_limits<T>::digits <= 63)
      SetOrdinal(TValueKind::Int64, static_cast<int64_t>(value));
    else
      SetOrdinal(TValueKind::Int64, CheckedInt64(value));
  }
  TValue(bool value) { SetOrdinal(TValueKind::Boolean, value); }
  // A char is text, not a number: pass it as a string.
  TValue(char) = delete;
  TValue(float value) : FKind(TValueKind::Float), FFloatType(TFloatType::Single), FFloat(value) {}
  TValue(double value) : FKind(TValueKind::Float), FFloatType(TFloatType::Double), FFloat(value) {}
  TValue(std::string value) : FKind(TValueKind::String), FString(std::move(value)) {}
  TValue(const char* value) : TValue(std::string(value ? value : "")) {}
  TValue(std::string_view value) : TValue(std::string(value)) {}

  static TValue FromDateTime(TDateTime value);
  // The ordinal may lie outside the table; such a value shows as its number.
  static TValue FromEnum(const TEnumInfo& info, int64_t ordinal);

  // A native kind for numbers, Booleans and text; a record otherwise.
  template <typename T>
  static TValue From(const T& value)
  {
    if constexpr (IsNative<T>())
      return TValue(value);
    else
    {
      TValue result;
      result.FKind = TValueKind::Record;
      result.FRecord = value;
      result.FRecordName = TValueTypeName<T>::Value;
      return result;
    }
  }

  TValueKind Kind() const { return FKind; }
  // The float type of a Float value.
  TFloatType FloatType() const { return FFloatType; }
  bool IsEmpty() const { return FKind == TValueKind::Empty; }
  // "Integer", "Int64", "Single", "Double", "TDateTime", "Boolean", "string",
  // an enumeration's or record's type name; empty for the empty value.
  std::string TypeName() const;
  // The enumeration table of an Enumeration value, else null.
  const TEnumInfo* EnumInfo() const { return FKind == TValueKind::Enumeration ? FEnum : nullptr; }

  // Conversions; a kind that does not convert raises EInvalidCast. The empty
  // value gives 0, false or the empty text.
  int32_t AsInteger() const;       // Integer, or Int64 within 32 bits
  int64_t AsInt64() const;         // Integer, Int64
  double AsExtended() const;       // Float, Integer, Int64
  bool AsBoolean() const;          // Boolean
  int64_t AsOrdinal() const;       // Integer, Int64, Boolean, Enumeration
  const std::string& AsString() const; // String

  template <typename T>
  bool IsType() const
  {
    if constexpr (std::same_as<T, bool>)
      return FKind == TValueKind::Boolean;
    else if constexpr (std::same_as<T, int32_t>)
      return FKind == TValueKind::Integer;
    else if constexpr (std::same_as<T, int64_t>)
      return FKind == TValueKind::Int64;
    else if constexpr (std::same_as<T, float>)
      return FKind == TValueKind::Float && FFloatType == TFloatType::Single;
    else if constexpr (std::same_as<T, double>)
      return FKind == TValueKind::Float && FFloatType != TFloatType::Single;
    else if constexpr (std::same_as<T, std::string>)
      return FKind == TValueKind::String;
    else
      return FKind == TValueKind::Record && std::any_cast<T>(&FRecord) != nullptr;
  }

  // The held record of type T (or the native conversion for native T); the
  // empty value gives T{}. Another type raises EInvalidCast.
  template <typename T>
  T AsType() const
  {
    if constexpr (std::same_as<T, bool>)
      return AsBoolean();
    else if constexpr (std::same_as<T, int32_t>)
      return AsInteger();
    else if constexpr (std::same_as<T, int64_t>)
      return AsInt64();
    else if constexpr (std::same_as<T, float> || std::same_as<T, double>)
      return static_cast<T>(AsExtended());
    else if constexpr (std::same_as<T, std::string>)
      return AsString();
    else
    {
      if (FKind == TValueKind::Empty)
        return T{};
      if (const T* record = std::any_cast<T>(&FRecord))
        return *record;
      RaiseInvalidCast(TValueTypeName<T>::Value);
    }
  }

  // "(empty)", decimal integers, FloatToStr text for floats, "True" or
  // "False", enumeration names, the text itself, "(TypeName)" for records.
  std::string ToString() const;

private:
  template <typename T>
  static constexpr bool IsNative()
  {
    return std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string_view>;
  }

  static int64_t CheckedInt64(uint64_t value);
  void SetOrdinal(TValueKind kind, int64_t value)
  {
    FKind = kind;
    FOrdinal = value;
  }
  [[noreturn]] void RaiseInvalidCast(std::string_view target) const;

  TValueKind FKind = TValueKind::Empty;
  TFloatType FFloatType = TFloatType::Double;
  int64_t FOrdinal = 0;
  double FFloat = 0;
  std::string FString;
  const TEnumInfo* FEnum = nullptr;
  std::any FRecord;
  std::string_view FRecordName;
};
