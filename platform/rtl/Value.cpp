/*
 * Builds, converts and prints values that carry their kind with them. Integers, Booleans and
 * enumerations share one 64-bit ordinal field, while floats, texts and records have their own, so
 * each conversion checks the kind before it picks a field. An empty value passes those checks and
 * yields the fields' initial zero or empty text. Kinds that do not convert end in one routine that
 * raises the error.
 */
#include "platform/rtl/Value.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

TValue TValue::FromDateTime(TDateTime value)
{
  // Only the float type sets a date apart from other floats; ToString prints it as a plain number.
  TValue result(value);
  result.FFloatType = TFloatType::DateTime;
  return result;
}

TValue TValue::FromEnum(const TEnumInfo& info, int64_t ordinal)
{
  TValue result;
  result.SetOrdinal(TValueKind::Enumeration, ordinal);
  result.FEnum = &info;
  return result;
}

int64_t TValue::CheckedInt64(uint64_t value)
{
  // Compared while still unsigned: 9223372036854775807 passes, and one more raises instead of
  // turning negative.
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    throw ERangeError("Value " + std::to_string(value) + " does not fit in Int64");
  return static_cast<int64_t>(value);
}

void TValue::RaiseInvalidCast(std::string_view target) const
{
  // Texts and records can be long: name only their type.
  std::string source = IsEmpty() ? std::string("(empty)") : TypeName() + " value";
  // The Int64 5000000000 read as an Integer reports "Invalid typecast of Int64 value 5000000000 to
  // Integer".
  if (FKind != TValueKind::Empty && FKind != TValueKind::String && FKind != TValueKind::Record)
    source += " " + ToString();
  throw EInvalidCast("Invalid typecast of " + source + " to " + std::string(target));
}

std::string TValue::TypeName() const
{
  switch (FKind)
  {
  case TValueKind::Empty:
    return {};
  case TValueKind::Integer:
    return "Integer";
  case TValueKind::Int64:
    return "Int64";
  case TValueKind::Float:
    return FFloatType == TFloatType::Single ? "Single" : FFloatType == TFloatType::Double ? "Double" : "TDateTime";
  case TValueKind::Boolean:
    return "Boolean";
  case TValueKind::Enumeration:
    return std::string(FEnum->TypeName);
  case TValueKind::String:
    return "string";
  case TValueKind::Record:
    return std::string(FRecordName);
  }
  return {};
}

int32_t TValue::AsInteger() const
{
  if (FKind == TValueKind::Empty)
    return 0;
  // The number decides, not just the kind: an Int64 holding 5 converts, one holding 2147483648
  // raises.
  if (FKind == TValueKind::Integer ||
      (FKind == TValueKind::Int64 && FOrdinal >= std::numeric_limits<int32_t>::min() &&
       FOrdinal <= std::numeric_limits<int32_t>::max()))
    return static_cast<int32_t>(FOrdinal);
  RaiseInvalidCast("Integer");
}

int64_t TValue::AsInt64() const
{
  if (FKind == TValueKind::Empty || FKind == TValueKind::Integer || FKind == TValueKind::Int64)
    return FOrdinal;
  RaiseInvalidCast("Int64");
}

double TValue::AsExtended() const
{
  if (FKind == TValueKind::Float)
    return FFloat;
  // A double holds whole numbers exactly only up to 2^53, so larger ordinals may be rounded.
  if (FKind == TValueKind::Empty || FKind == TValueKind::Integer || FKind == TValueKind::Int64)
    return static_cast<double>(FOrdinal);
  RaiseInvalidCast("Extended");
}

bool TValue::AsBoolean() const
{
  if (FKind == TValueKind::Empty || FKind == TValueKind::Boolean)
    return FOrdinal != 0;
  RaiseInvalidCast("Boolean");
}

int64_t TValue::AsOrdinal() const
{
  switch (FKind)
  {
  case TValueKind::Empty:
  case TValueKind::Integer:
  case TValueKind::Int64:
  case TValueKind::Boolean:
  case TValueKind::Enumeration:
    return FOrdinal;
  default:
    RaiseInvalidCast("an ordinal");
  }
}

const std::string& TValue::AsString() const
{
  // The caller gets a reference to the member, valid only while this value lives and keeps its
  // text.
  if (FKind == TValueKind::Empty || FKind == TValueKind::String)
    return FString;
  RaiseInvalidCast("string");
}

std::string TValue::ToString() const
{
  switch (FKind)
  {
  case TValueKind::Empty:
    return "(empty)";
  case TValueKind::Integer:
  case TValueKind::Int64:
    return IntToStr(FOrdinal);
  case TValueKind::Float:
    return FloatToStr(FFloat);
  case TValueKind::Boolean:
    return FOrdinal ? "True" : "False";
  case TValueKind::Enumeration:
    // The sign is tested first because a negative ordinal would become a huge index when cast.
    // With three names, ordinal 2 gives the last name and 3 gives "3".
    if (FOrdinal >= 0 && static_cast<uint64_t>(FOrdinal) < FEnum->Names.size())
      return std::string(FEnum->Names[static_cast<size_t>(FOrdinal)]);
    return IntToStr(FOrdinal);
  case TValueKind::String:
    return FString;
  case TValueKind::Record:
    return "(" + std::string(FRecordName) + ")";
  }
  return {};
}
