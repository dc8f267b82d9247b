#include "lib/formats/kmf/Karvona.JSON.Tokens.h"

#include "platform/rtl/Json.h"
#include "platform/rtl/JsonBuilder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

std::string JsonTokenName(TJsonToken token)
{
  static const char* const names[] = {"None",       "StartObject", "StartArray",     "StartConstructor",
                                      "PropertyName", "Comment",   "Raw",            "Integer",
                                      "Float",      "String",      "Boolean",        "Null",
                                      "Undefined",  "EndObject",   "EndArray",       "EndConstructor",
                                      "Date",       "Bytes",       "Oid",            "RegEx",
                                      "DBRef",      "CodeWScope",  "MinKey",         "MaxKey"};
  return names[static_cast<int>(token)];
}

namespace
{

bool IsStart(TJsonToken t)
{
  return t == TJsonToken::StartObject || t == TJsonToken::StartArray || t == TJsonToken::StartConstructor;
}

bool IsEnd(TJsonToken t)
{
  return t == TJsonToken::EndObject || t == TJsonToken::EndArray || t == TJsonToken::EndConstructor;
}

std::string Hex(const uint8_t* data, size_t size)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i)
  {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::string Base64(const TBytes& bytes)
{
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3)
  {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6)
      text += alphabet[(v >> s) & 63];
  }
  if (i < bytes.size())
  {
    const uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    text += alphabet[v >> 18];
    text += alphabet[(v >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace

namespace
{

constexpr double kPowersOf10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

constexpr uint64_t kIntegerPowersOf10[] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000,
                                           10000000000000000};

size_t DecimalDigits(uint64_t value)
{
  size_t digits = 1;
  while (digits < std::size(kIntegerPowersOf10) && value >= kIntegerPowersOf10[digits])
    ++digits;
  return digits;
}

// Model data are mostly short decimals ("12.375", "-0.8"), for which the
// general shortest-text search costs more than the rest of reading a value.
// For a value that is m / 10^k with the smallest such k, m below 2^53 and
// k at most 12, and no other k-decimal number near enough to read back as
// the same double, the digits of m are the shortest text, the one
// std::to_chars gives. Writes that text in fixed notation and returns its
// end, or null when the value is not such a decimal or scientific notation
// would be shorter; the caller then asks std::to_chars.
char* PutShortDecimal(double value, char* out)
{
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biasedExponent = static_cast<int>(bits >> 52 & 0x7FF);
  // Zero, tiny and huge values, infinities and NaN go the general way.
  if (biasedExponent < 0x3FF - 64 || biasedExponent >= 0x3FF + 53)
    return nullptr;
  const bool negative = value < 0;
  const double magnitude = negative ? -value : value;
  // The spacing of doubles at value, 2^(exponent - 52).
  const uint64_t spacingBits = static_cast<uint64_t>(biasedExponent - 52) << 52;
  double spacing;
  std::memcpy(&spacing, &spacingBits, sizeof spacing);
  for (size_t k = 0; k < std::size(kPowersOf10); ++k)
  {
    const double scaled = magnitude * kPowersOf10[k];
    if (scaled >= kExactIntegers || spacing * kPowersOf10[k] >= 0.5)
      return nullptr;
    // Signed conversions are single instructions; m is below 2^53.
    const auto signedM = static_cast<int64_t>(scaled + 0.5);
    // Both operands are exact, so the quotient is the double nearest to
    // m / 10^k: the double that reading this text gives.
    if (static_cast<double>(signedM) / kPowersOf10[k] != magnitude)
      continue;
    const auto m = static_cast<uint64_t>(signedM);
    const size_t count = DecimalDigits(m);
    // Where scientific notation could be shorter: an integer with trailing
    // zeros ("1e+05"), or a fraction with leading zeros ("1.5e-05").
    if (k == 0 && count >= 5)
    {
      size_t significant = count;
      for (uint64_t rest = m; rest % 10 == 0; rest /= 10)
        --significant;
      const size_t scientific = significant + (significant > 1 ? 1 : 0) + 4;  // powers up to 15
      if (scientific < count)
        return nullptr;
    }
    else if (k != 0 && count <= k)
    {
      const size_t scientific = count + (count > 1 ? 1 : 0) + 4;  // powers down to -12
      if (scientific < k + 2)
        return nullptr;
    }
    if (negative)
      *out++ = '-';
    // Integer part ("0" for a fraction), then the k decimals.
    const size_t integerDigits = count > k ? count - k : 1;
    const size_t length = integerDigits + (k != 0 ? k + 1 : 0);
    char* const end = out + length;
    char* p = end;
    uint64_t rest = m;
    for (size_t i = 0; i < k; ++i)
    {
      *--p = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    if (k != 0)
      *--p = '.';
    do
    {
      *--p = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (p != out);
    return end;
  }
  return nullptr;
}

// The shortest round-trip text of value, its exponent rewritten in place as
// "E" without "+" or leading zeros. buffer holds at least 32 characters;
// returns the end of the text.
char* PutJsonFloatText(double value, char* buffer, char* end)
{
  if (char* shortEnd = PutShortDecimal(value, buffer))
    return shortEnd;
  const char* text = std::to_chars(buffer, end, value).ptr;
  char* e = std::find(buffer, const_cast<char*>(text), 'e');
  if (e == text)
    return e;
  const char* digits = e + 1;
  const bool negative = *digits == '-';
  if (*digits == '+' || negative)
    ++digits;
  while (digits + 1 < text && *digits == '0')
    ++digits;
  char* out = e;
  *out++ = 'E';
  if (negative)
    *out++ = '-';
  // The digits move left or stay, never right.
  return std::copy(digits, text, out);
}

}  // namespace

std::string JsonFloatText(double value)
{
  char buffer[32];
  return std::string(buffer, PutJsonFloatText(value, buffer, buffer + sizeof buffer));
}

// --- reader ------------------------------------------------------------------

bool TJsonReader::Read()
{
  if (IsEnd(FToken))
    --FDepth;
  const bool ok = ReadToken();
  if (!ok)
    FToken = TJsonToken::None;
  if (IsStart(FToken))
    ++FDepth;
  return ok;
}

void TJsonReader::Skip()
{
  if (FToken == TJsonToken::PropertyName)
    Read();
  if (!IsStart(FToken))
    return;
  const int depth = FDepth;
  while (Read() && !(IsEnd(FToken) && FDepth == depth))
  {
  }
}

void TJsonReader::Rewind()
{
  FToken = TJsonToken::None;
  FDepth = 0;
}

// --- writer ------------------------------------------------------------------

void TJsonWriter::WriteToken(TJsonReader& reader)
{
  int depth = 0;
  for (;;)
  {
    const TJsonToken token = reader.TokenType();
    if (token == TJsonToken::None)
      return;
    WriteCurrentToken(reader);
    if (IsStart(token))
      ++depth;
    else if (IsEnd(token))
      --depth;
    if (depth <= 0 && token != TJsonToken::PropertyName)
      return;
    if (!reader.Read())
      throw EJsonReaderException("Unerwartetes Ende der JSON-Daten", 0);
  }
}

void TJsonWriter::WriteCurrentToken(TJsonReader& reader)
{
  switch (reader.TokenType())
  {
    case TJsonToken::None: break;
    case TJsonToken::StartObject: WriteStartObject(); break;
    case TJsonToken::StartArray: WriteStartArray(); break;
    case TJsonToken::StartConstructor: WriteStartConstructor(reader.AsString()); break;
    case TJsonToken::PropertyName: WritePropertyName(reader.AsString()); break;
    case TJsonToken::Comment: WriteComment(reader.AsString()); break;
    case TJsonToken::Raw: WriteRaw(reader.AsString()); break;
    case TJsonToken::Integer:
    case TJsonToken::Float: WriteNumberToken(reader); break;
    case TJsonToken::String: WriteValue(reader.AsString()); break;
    case TJsonToken::Boolean: WriteValue(reader.AsBoolean()); break;
    case TJsonToken::Null: WriteNull(); break;
    case TJsonToken::Undefined: WriteUndefined(); break;
    case TJsonToken::EndObject: WriteEndObject(); break;
    case TJsonToken::EndArray: WriteEndArray(); break;
    case TJsonToken::EndConstructor: WriteEndObject(); break;
    case TJsonToken::Date: WriteDateTime(reader.AsDateTime()); break;
    case TJsonToken::Bytes: WriteValue(reader.AsBytes(), reader.BinarySubtype()); break;
    case TJsonToken::Oid: WriteValue(reader.AsOid()); break;
    case TJsonToken::RegEx: WriteValue(reader.AsRegEx()); break;
    case TJsonToken::DBRef: WriteValue(reader.AsDBRef()); break;
    case TJsonToken::CodeWScope: WriteValue(reader.AsCodeWScope()); break;
    case TJsonToken::MinKey: WriteMinKey(); break;
    case TJsonToken::MaxKey: WriteMaxKey(); break;
  }
}

void TJsonWriter::WriteNumberToken(const TJsonReader& reader)
{
  if (reader.TokenType() == TJsonToken::Integer)
    WriteValue(reader.AsInt64());
  else
    WriteValue(reader.AsDouble());
}

// --- object writer -------------------------------------------------------------

// The tree is built as a parsed one is: the root owns a pool that holds
// every value below it and their texts.
struct TJsonObjectWriter::TState
{
  TJSONBuilder Builder;
  // The finished tree, once taken from the builder.
  std::unique_ptr<TJSONValue> Root;
  // The tree a new one replaces, kept until that one is complete: the
  // tokens written may be read from it.
  std::unique_ptr<TJSONValue> Replaced;

  void BeforeValue()
  {
    if (Builder.Depth() == 0 && Root)
      Replaced = std::move(Root);
    else if (Builder.Depth() == 0)
      Root.reset();
    else if (Builder.OpenKind() == TJSONKind::Object && !Builder.HasKey())
      throw EJsonWriterException("Eigenschaftsname erwartet");
  }

  void Add(std::unique_ptr<TJSONValue> value)
  {
    BeforeValue();
    Builder.Value(std::move(value));
    Finish();
  }

  // A tree is complete when no container is open.
  void Finish()
  {
    if (Builder.Depth() != 0)
      return;
    Root = Builder.TakeRoot();
    Replaced.reset();
  }

  void Start(bool object)
  {
    BeforeValue();
    if (object)
      Builder.StartObject();
    else
      Builder.StartArray();
  }

  void End(TJSONKind kind)
  {
    if (Builder.Depth() == 0 || Builder.OpenKind() != kind)
      throw EJsonWriterException("Kein passender Container offen");
    Builder.End();
    Finish();
  }

  void AddString(std::string_view text)
  {
    BeforeValue();
    Builder.String(text);
    Finish();
  }

  void AddNull()
  {
    BeforeValue();
    Builder.Null();
    Finish();
  }

  void AddBool(bool value)
  {
    BeforeValue();
    Builder.Bool(value);
    Finish();
  }

  // Number text straight into the tree, without a string between.
  template <class TPut>
  void AddNumber(TPut put)
  {
    BeforeValue();
    char text[32];
    Builder.Number(std::string_view(text, static_cast<size_t>(put(text, text + sizeof text) - text)));
    Finish();
  }

  template <class TInteger>
  void AddInteger(TInteger value)
  {
    AddNumber([value](char* text, char* end) { return std::to_chars(text, end, value).ptr; });
  }
};

TJsonObjectWriter::TJsonObjectWriter() : F(std::make_unique<TState>()) {}

TJsonObjectWriter::~TJsonObjectWriter() = default;

TJSONValue* TJsonObjectWriter::JSON() const
{
  return F->Builder.Depth() == 0 ? F->Root.get() : nullptr;
}

std::unique_ptr<TJSONValue> TJsonObjectWriter::ExtractJSON()
{
  if (F->Builder.Depth() != 0)
    return nullptr;
  return std::move(F->Root);
}

void TJsonObjectWriter::WriteStartObject()
{
  F->Start(true);
}

void TJsonObjectWriter::WriteEndObject()
{
  F->End(TJSONKind::Object);
}

void TJsonObjectWriter::WriteStartArray()
{
  F->Start(false);
}

void TJsonObjectWriter::WriteEndArray()
{
  F->End(TJSONKind::Array);
}

void TJsonObjectWriter::WritePropertyName(const std::string& name)
{
  // Outside an object a name has nothing to name.
  if (F->Builder.Depth() != 0 && F->Builder.OpenKind() == TJSONKind::Object)
    F->Builder.Key(name);
}

void TJsonObjectWriter::WriteNull()
{
  F->AddNull();
}

void TJsonObjectWriter::WriteUndefined()
{
  WriteNull();
}

void TJsonObjectWriter::WriteMinKey()
{
  WriteNull();
}

void TJsonObjectWriter::WriteMaxKey()
{
  WriteNull();
}

void TJsonObjectWriter::WriteValue(const std::string& value)
{
  F->AddString(value);
}

void TJsonObjectWriter::WriteValue(int32_t value)
{
  F->AddInteger(value);
}

void TJsonObjectWriter::WriteValue(uint32_t value)
{
  F->AddInteger(value);
}

void TJsonObjectWriter::WriteValue(int64_t value)
{
  F->AddInteger(value);
}

void TJsonObjectWriter::WriteValue(uint64_t value)
{
  F->AddInteger(value);
}

void TJsonObjectWriter::WriteValue(float value)
{
  WriteValue(static_cast<double>(value));
}

void TJsonObjectWriter::WriteValue(double value)
{
  if (!std::isfinite(value))
  {
    F->Add(std::make_unique<TJSONNumber>(value));
    return;
  }
  F->AddNumber([value](char* text, char* end) { return PutJsonFloatText(value, text, end); });
}

void TJsonObjectWriter::WriteValue(bool value)
{
  F->AddBool(value);
}

void TJsonObjectWriter::WriteValue(uint8_t value)
{
  WriteValue(int32_t{value});
}

void TJsonObjectWriter::WriteValue(const TGUID& value)
{
  WriteValue(GUIDToString(value));
}

void TJsonObjectWriter::WriteValue(const TBytes& value, uint8_t)
{
  WriteValue(Base64(value));
}

void TJsonObjectWriter::WriteValue(const TJsonOid& value)
{
  WriteValue(Hex(value.data(), value.size()));
}

void TJsonObjectWriter::WriteValue(const TJsonRegEx& value)
{
  WriteValue("/" + value.Expression + "/" + value.Options);
}

void TJsonObjectWriter::WriteValue(const TJsonDBRef& value)
{
  auto object = std::make_unique<TJSONObject>();
  object->AddPair("$ref", value.Ref);
  object->AddPair("$id", Hex(value.Id.data(), value.Id.size()));
  F->Add(std::move(object));
}

void TJsonObjectWriter::WriteValue(const TJsonCodeWScope& value)
{
  auto scope = std::make_unique<TJSONObject>();
  for (const auto& item : value.Scope)
    scope->AddPair(item.Ident, item.Value);
  auto object = std::make_unique<TJSONObject>();
  object->AddPair("$code", value.Code);
  object->AddPair("$scope", std::move(scope));
  F->Add(std::move(object));
}

void TJsonObjectWriter::WriteDateTime(TDateTime value)
{
  try
  {
    WriteValue(FormatDateTime("yyyy-mm-dd", value) + "T" + FormatDateTime("hh:nn:ss.zzz", value) + "Z");
  }
  catch (const EConvertError&)
  {
    WriteValue(value);  // outside the calendar's years: the day count
  }
}

void TJsonObjectWriter::WriteComment(const std::string&)
{
}

void TJsonObjectWriter::WriteStartConstructor(const std::string&)
{
  WriteStartObject();
}

void TJsonObjectWriter::WriteRaw(const std::string& json)
{
  WriteRawValue(json);
}

void TJsonObjectWriter::WriteRawValue(const std::string& json)
{
  auto value = TJSONObject::ParseJSONValue(json);
  if (!value)
    throw EJsonWriterException("Ungültiges Roh-JSON");
  F->Add(std::move(value));
}

void TJsonObjectWriter::Rewind()
{
  F = std::make_unique<TState>();
}
