#include "platform/rtl/Json.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/JsonBuilder.h"
#include "platform/rtl/TextFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{

const char* KindName(TJSONKind kind)
{
  switch (kind)
  {
    case TJSONKind::Object: return "TJSONObject";
    case TJSONKind::Array: return "TJSONArray";
    case TJSONKind::String: return "TJSONString";
    case TJSONKind::Number: return "TJSONNumber";
    case TJSONKind::True: return "TJSONTrue";
    case TJSONKind::False: return "TJSONFalse";
    case TJSONKind::Null: return "TJSONNull";
  }
  return "TJSONValue";
}

[[noreturn]] void RaiseIndex(int index, size_t count)
{
  throw EArgumentOutOfRangeException("JSON index " + std::to_string(index) + " out of range 0.." +
                                     std::to_string(static_cast<int64_t>(count) - 1));
}

void CheckChild(const std::unique_ptr<TJSONValue>& value)
{
  if (!value)
    throw EArgumentException("a JSON container cannot hold a null value");
}

std::string DoubleText(double value)
{
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "INF" : "-INF";
  std::array<char, 32> buffer;
  // Whole numbers below 1E15 are written as plain digits ("100000", never
  // "1e+05"), so that integer readers, which treat an exponent as a float,
  // read back what an integral double wrote.
  if (std::fabs(value) < 1e15 && value == std::trunc(value))
  {
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
  }
  // Without a format, to_chars gives the shortest text that reads back to
  // the same double.
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

// The value as an integer of type T: integer text read exactly, other
// values truncated toward zero.
template <class T>
T NumberToInteger(const TJSONNumber& number)
{
  const TJSONText text = number.Value();
  const char* end = text.data() + text.size();
  T value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr == end && ec == std::errc())
    return value;
  if (ptr != end || ec != std::errc::result_out_of_range)
  {
    // Truncated first, so that a fraction just below the lowest value
    // still gives that value. Both bounds are powers of two, so exact as
    // doubles.
    const double d = std::trunc(number.AsDouble());
    constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kHigh = -kLow;
    if (d >= kLow && d < kHigh)
      return static_cast<T>(d);
  }
  throw EConvertError("JSON number " + text + " is outside the integer range");
}

// For each byte, 0 when it is written as it is, else the letter that follows
// the backslash ('u' for the \u00XX form). Ascii escaping adds '/'.
constexpr std::array<char, 256> MakeEscapes(bool ascii)
{
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  if (ascii)
    table['/'] = '/';
  return table;
}

constexpr std::array<char, 256> kEscapes[2] = {MakeEscapes(false), MakeEscapes(true)};

// Written length of each byte inside a string; bytes from 0x80 on are
// measured by their UTF-8 sequence under Ascii escaping.
constexpr std::array<uint8_t, 256> MakeEscapedLength(bool ascii)
{
  std::array<uint8_t, 256> table{};
  const auto escapes = MakeEscapes(ascii);
  for (int c = 0; c < 256; ++c)
    table[c] = escapes[c] == 0 ? 1 : escapes[c] == 'u' ? 6 : 2;
  return table;
}

constexpr std::array<uint8_t, 256> kEscapedLength[2] = {MakeEscapedLength(false), MakeEscapedLength(true)};

constexpr char kHex[] = "0123456789ABCDEF";

// Under Ascii escaping, a run of bytes from 0x80 on is written as the
// UTF-16 units of its text (ill-formed parts become U+FFFD), each as
// \uXXXX. ASCII bytes never belong to a multi-byte sequence, so converting
// run by run gives what converting the whole string would.
size_t NonAsciiRun(const unsigned char* p, const unsigned char* end)
{
  const unsigned char* q = p;
  while (q != end && *q >= 0x80)
    ++q;
  return static_cast<size_t>(q - p);
}

TBytes Utf16Units(const unsigned char* p, size_t count)
{
  return TEncoding::Unicode()->GetBytes(std::string_view(reinterpret_cast<const char*>(p), count));
}

// The compact writer runs twice: once to measure, once to fill a buffer of
// exactly that size, so large documents are never copied while growing.
template <bool Ascii>
uint64_t MeasureString(std::string_view text)
{
  uint64_t length = 2;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end)
  {
    if (!Ascii || *p < 0x80)
    {
      length += kEscapedLength[Ascii][*p++];
      continue;
    }
    const size_t run = NonAsciiRun(p, end);
    length += Utf16Units(p, run).size() / 2 * 6;
    p += run;
  }
  return length;
}

template <bool Ascii>
uint64_t MeasureValue(const TJSONValue& value)
{
  switch (value.Kind())
  {
    case TJSONKind::Object:
    {
      const auto& object = static_cast<const TJSONObject&>(value);
      // Braces, and a colon and a comma per pair (one comma fewer).
      uint64_t length = object.Count() == 0 ? 2 : 1 + 2 * static_cast<uint64_t>(object.Count());
      for (const TJSONPair& pair : object)
        length += MeasureString<Ascii>(pair.JsonString()) + MeasureValue<Ascii>(pair.JsonValue());
      return length;
    }
    case TJSONKind::Array:
    {
      const auto& array = static_cast<const TJSONArray&>(value);
      uint64_t length = array.Count() == 0 ? 2 : 1 + static_cast<uint64_t>(array.Count());
      for (const TJSONValue* item : array)
        length += MeasureValue<Ascii>(*item);
      return length;
    }
    case TJSONKind::String: return MeasureString<Ascii>(static_cast<const TJSONString&>(value).Value());
    case TJSONKind::Number:
    {
      const auto& number = static_cast<const TJSONNumber&>(value);
      return number.IsFinite() ? number.Value().size() : 4;
    }
    case TJSONKind::True: return 4;
    case TJSONKind::False: return 5;
    case TJSONKind::Null: return 4;
  }
  return 0;
}

char* Put(char* out, std::string_view text)
{
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* PutUnit(char* out, uint32_t unit)
{
  *out++ = '\\';
  *out++ = 'u';
  *out++ = kHex[unit >> 12 & 15];
  *out++ = kHex[unit >> 8 & 15];
  *out++ = kHex[unit >> 4 & 15];
  *out++ = kHex[unit & 15];
  return out;
}

template <bool Ascii>
char* WriteString(std::string_view text, char* out)
{
  *out++ = '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;
  while (p != end)
  {
    const unsigned char c = *p;
    if (Ascii && c >= 0x80)
    {
      out = Put(out, std::string_view(reinterpret_cast<const char*>(run), p - run));
      const size_t count = NonAsciiRun(p, end);
      const TBytes units = Utf16Units(p, count);
      for (size_t i = 0; i + 1 < units.size(); i += 2)
        out = PutUnit(out, units[i] | units[i + 1] << 8);
      p += count;
      run = p;
      continue;
    }
    const char escape = kEscapes[Ascii][c];
    ++p;
    if (escape == 0)
      continue;
    out = Put(out, std::string_view(reinterpret_cast<const char*>(run), p - 1 - run));
    *out++ = '\\';
    *out++ = escape;
    if (escape == 'u')
    {
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    }
    run = p;
  }
  out = Put(out, std::string_view(reinterpret_cast<const char*>(run), end - run));
  *out++ = '"';
  return out;
}

template <bool Ascii>
char* WriteValue(const TJSONValue& value, char* out)
{
  switch (value.Kind())
  {
    case TJSONKind::Object:
    {
      *out++ = '{';
      bool first = true;
      for (const TJSONPair& pair : static_cast<const TJSONObject&>(value))
      {
        if (!first)
          *out++ = ',';
        first = false;
        out = WriteString<Ascii>(pair.JsonString(), out);
        *out++ = ':';
        out = WriteValue<Ascii>(pair.JsonValue(), out);
      }
      *out++ = '}';
      return out;
    }
    case TJSONKind::Array:
    {
      *out++ = '[';
      bool first = true;
      for (const TJSONValue* item : static_cast<const TJSONArray&>(value))
      {
        if (!first)
          *out++ = ',';
        first = false;
        out = WriteValue<Ascii>(*item, out);
      }
      *out++ = ']';
      return out;
    }
    case TJSONKind::String: return WriteString<Ascii>(static_cast<const TJSONString&>(value).Value(), out);
    case TJSONKind::Number:
    {
      const auto& number = static_cast<const TJSONNumber&>(value);
      // JSON has no NaN or infinity.
      return Put(out, number.IsFinite() ? std::string_view(number.Value()) : "null");
    }
    case TJSONKind::True: return Put(out, "true");
    case TJSONKind::False: return Put(out, "false");
    case TJSONKind::Null: return Put(out, "null");
  }
  return out;
}

uint64_t Measure(const TJSONValue& value, TJSONEscaping escaping)
{
  return escaping == TJSONEscaping::Ascii ? MeasureValue<true>(value) : MeasureValue<false>(value);
}

void Write(const TJSONValue& value, TJSONEscaping escaping, char* out)
{
  if (escaping == TJSONEscaping::Ascii)
    WriteValue<true>(value, out);
  else
    WriteValue<false>(value, out);
}

size_t CheckedSize(uint64_t length)
{
  if (length > std::numeric_limits<size_t>::max() / 2)
    throw EInvalidOperation("JSON text too large to write");
  return static_cast<size_t>(length);
}

// Clones are heap objects throughout.
std::unique_ptr<TJSONValue> CloneValue(const TJSONValue& value)
{
  switch (value.Kind())
  {
    case TJSONKind::Object:
    {
      auto copy = std::make_unique<TJSONObject>();
      for (const TJSONPair& pair : static_cast<const TJSONObject&>(value))
        copy->AddPair(pair.JsonString(), CloneValue(pair.JsonValue()));
      return copy;
    }
    case TJSONKind::Array:
    {
      auto copy = std::make_unique<TJSONArray>();
      for (const TJSONValue* item : static_cast<const TJSONArray&>(value))
        copy->Add(CloneValue(*item));
      return copy;
    }
    case TJSONKind::String: return std::make_unique<TJSONString>(static_cast<const TJSONString&>(value).Value());
    case TJSONKind::Number:
    {
      const auto& number = static_cast<const TJSONNumber&>(value);
      if (number.IsFinite())
        return TJSONBuilder::HeapNumber(number.Value());
      return std::make_unique<TJSONNumber>(number.AsDouble());
    }
    case TJSONKind::True: return std::make_unique<TJSONTrue>();
    case TJSONKind::False: return std::make_unique<TJSONFalse>();
    case TJSONKind::Null: return std::make_unique<TJSONNull>();
  }
  return nullptr;
}

}  // namespace

// TJSONValue

void TJSONValue::CheckCast(bool ok, const char* target) const
{
  if (!ok)
    throw EInvalidCast(std::string("Invalid JSON cast: ") + KindName(FKind) + " is not a " + target);
}

std::unique_ptr<TJSONValue> TJSONValue::Clone() const
{
  return CloneValue(*this);
}

void AppendJSONString(std::string& out, std::string_view value, TJSONEscaping escaping)
{
  // Growing out moves its text, which value may view.
  const char* text = out.data();
  if (std::less_equal<>()(text, value.data()) && std::less<>()(value.data(), text + out.size()))
  {
    const std::string copy(value);
    AppendJSONString(out, copy, escaping);
    return;
  }
  const bool ascii = escaping == TJSONEscaping::Ascii;
  const size_t at = out.size();
  out.resize(at + CheckedSize(ascii ? MeasureString<true>(value) : MeasureString<false>(value)));
  if (ascii)
    WriteString<true>(value, out.data() + at);
  else
    WriteString<false>(value, out.data() + at);
}

std::string TJSONValue::ToJSON(TJSONEscaping escaping) const
{
  std::string out(CheckedSize(Measure(*this, escaping)), '\0');
  Write(*this, escaping, out.data());
  return out;
}

TBytes TJSONValue::ToBytes(TJSONEscaping escaping) const
{
  TBytes out(CheckedSize(Measure(*this, escaping)));
  Write(*this, escaping, reinterpret_cast<char*>(out.data()));
  return out;
}

std::string TJSONValue::Value() const
{
  switch (FKind)
  {
    case TJSONKind::String:
    case TJSONKind::Number: return static_cast<const TJSONString&>(*this).Value();
    case TJSONKind::True: return "true";
    case TJSONKind::False: return "false";
    case TJSONKind::Null: return "null";
    case TJSONKind::Object:
    case TJSONKind::Array: break;
  }
  return std::string();
}

// TJSONString

// A string or number value is three words (with its text inline up to
// eight bytes): large trees are mostly such values.
static_assert(sizeof(void*) != 8 || (sizeof(TJSONString) == 24 && sizeof(TJSONNumber) == 24));

TJSONString::TJSONString(TJSONKind kind, std::string_view text) : TJSONValue(kind)
{
  if (text.size() > std::numeric_limits<uint32_t>::max())
    throw EArgumentException("JSON string longer than 4 GiB");
  if (text.empty())
    return;
  FSize = static_cast<uint32_t>(text.size());
  if (text.size() <= kInlineText)
  {
    FStorage = TTextStorage::Inline;
    std::memcpy(FInline, text.data(), text.size());
    return;
  }
  FText = TJSONBuilder::CopyToHeap(text);
  FStorage = TTextStorage::Heap;
}

TJSONString::~TJSONString()
{
  if (FStorage == TTextStorage::Heap)
    delete[] FText;
}

// TJSONNumber

TJSONNumber::TJSONNumber(double value)
  : TJSONString(TJSONKind::Number, DoubleText(value))
{
  FFinite = std::isfinite(value);
}

TJSONNumber::TJSONNumber(int64_t value) : TJSONString(TJSONKind::Number, std::to_string(value)) {}

double TJSONNumber::AsDouble() const
{
  const TJSONText text = Value();
  const char* end = text.data() + text.size();
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr == end && ec == std::errc())
    return value;
  if (ptr == end && ec == std::errc::result_out_of_range)
  {
    // Too small for a double reads as zero; the number parser tells that
    // apart and refuses only a value too large, which is an infinity.
    if (TryStrToFloat(text, value, TFormatSettings()))
      return value;
    return text.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  throw EConvertError("JSON number " + text + " is not a valid floating point value");
}

int TJSONNumber::AsInt() const
{
  return NumberToInteger<int32_t>(*this);
}

int64_t TJSONNumber::AsInt64() const
{
  return NumberToInteger<int64_t>(*this);
}

// TJSONBool

std::unique_ptr<TJSONBool> TJSONBool::Create(bool value)
{
  if (value)
    return std::make_unique<TJSONTrue>();
  return std::make_unique<TJSONFalse>();
}

// TJSONArray

namespace
{

// Whether a container's destructor must walk its members: always for a
// container made one by one; for the root of a built tree only once
// something on the heap hangs below it.
bool MustWalkMembers(bool inPool, const TJSONArena* pool) noexcept
{
  return inPool || pool == nullptr || pool->HeapMembers;
}

// Members added one by one are heap values; a built tree learns that it
// must walk them when it goes.
void NoteHeapMember(TJSONArena* pool) noexcept
{
  if (pool)
    pool->HeapMembers = true;
}

}  // namespace

TJSONArray::TJSONArray() : TJSONValue(TJSONKind::Array) {}

TJSONArray::~TJSONArray()
{
  if (MustWalkMembers(FInPool, FPool))
    for (TJSONValue* item : FItems)
      TJSONBuilder::Release(item);
  if (!FInPool)
    delete FPool;
}

TJSONArray& TJSONArray::Add(std::unique_ptr<TJSONValue> value)
{
  CheckChild(value);
  FItems.Append(value.get());
  value.release();
  NoteHeapMember(FPool);
  return *this;
}

TJSONArray& TJSONArray::Add(std::string_view value)
{
  return Add(std::make_unique<TJSONString>(value));
}

TJSONArray& TJSONArray::Add(double value)
{
  return Add(std::make_unique<TJSONNumber>(value));
}

TJSONArray& TJSONArray::Add(int value)
{
  return Add(std::make_unique<TJSONNumber>(value));
}

TJSONArray& TJSONArray::Add(int64_t value)
{
  return Add(std::make_unique<TJSONNumber>(value));
}

TJSONArray& TJSONArray::Add(bool value)
{
  return Add(TJSONBool::Create(value));
}

TJSONValue& TJSONArray::Items(int index)
{
  if (index < 0 || static_cast<uint32_t>(index) >= FItems.Count())
    RaiseIndex(index, FItems.Count());
  return *FItems.begin()[index];
}

const TJSONValue& TJSONArray::Items(int index) const
{
  return const_cast<TJSONArray*>(this)->Items(index);
}

std::unique_ptr<TJSONArray> TJSONArray::Clone() const
{
  return std::unique_ptr<TJSONArray>(static_cast<TJSONArray*>(CloneValue(*this).release()));
}

// TJSONObject

TJSONObject::TJSONObject() : TJSONValue(TJSONKind::Object) {}

TJSONObject::~TJSONObject()
{
  if (MustWalkMembers(FInPool, FPool))
    for (TJSONPair& pair : FPairs)
    {
      if (pair.FOwnsKey)
        delete[] pair.FKey;
      TJSONBuilder::Release(pair.FValue);
    }
  if (!FInPool)
    delete FPool;
}

TJSONObject& TJSONObject::AddPair(std::string_view key, std::unique_ptr<TJSONValue> value)
{
  CheckChild(value);
  if (key.size() > std::numeric_limits<uint32_t>::max())
    throw EArgumentException("JSON key longer than 4 GiB");
  TJSONPair pair;
  pair.FKey = key.empty() ? "" : TJSONBuilder::CopyToHeap(key);
  pair.FKeySize = static_cast<uint32_t>(key.size());
  pair.FOwnsKey = !key.empty();
  pair.FValue = value.get();
  try
  {
    FPairs.Append(pair);
  }
  catch (...)
  {
    if (pair.FOwnsKey)
      delete[] pair.FKey;
    throw;
  }
  value.release();
  NoteHeapMember(FPool);
  return *this;
}

TJSONObject& TJSONObject::AddPair(std::string_view key, std::string_view value)
{
  return AddPair(key, std::make_unique<TJSONString>(value));
}

TJSONObject& TJSONObject::AddPair(std::string_view key, double value)
{
  return AddPair(key, std::make_unique<TJSONNumber>(value));
}

TJSONObject& TJSONObject::AddPair(std::string_view key, int value)
{
  return AddPair(key, std::make_unique<TJSONNumber>(value));
}

TJSONObject& TJSONObject::AddPair(std::string_view key, int64_t value)
{
  return AddPair(key, std::make_unique<TJSONNumber>(value));
}

TJSONObject& TJSONObject::AddPair(std::string_view key, bool value)
{
  return AddPair(key, TJSONBool::Create(value));
}

TJSONPair& TJSONObject::Pairs(int index)
{
  if (index < 0 || static_cast<uint32_t>(index) >= FPairs.Count())
    RaiseIndex(index, FPairs.Count());
  return FPairs.begin()[index];
}

const TJSONPair& TJSONObject::Pairs(int index) const
{
  return const_cast<TJSONObject*>(this)->Pairs(index);
}

TJSONValue* TJSONObject::GetValue(std::string_view key) const noexcept
{
  for (const TJSONPair& pair : FPairs)
    if (pair.JsonString() == key)
      return pair.FValue;
  return nullptr;
}

std::unique_ptr<TJSONObject> TJSONObject::Clone() const
{
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(CloneValue(*this).release()));
}
