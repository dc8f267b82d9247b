// The JSON object model: values, objects with ordered pairs, arrays, strings,
// numbers that keep their text, booleans and null; the compact writer and
// the parser.
//
// Containers own their children. An object keeps its pairs in the order they
// were added, may hold a key twice, and a lookup finds the first pair of a
// key (case-sensitive). A number is a kind of string: it keeps its text
// exactly as read, so every string test passes for it too.
//
// Writing, cloning and destruction recurse once per nesting level. Parsed
// trees are at most 512 levels deep, so that recursion is bounded; a tree
// built in code is as deep as its builder makes it.
#pragma once

#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Raised by the raising parse: where in the text parsing stopped and why.
class EJSONParseException : public Exception
{
public:
  EJSONParseException(std::string message, uint64_t offset)
    : Exception(std::move(message)), FOffset(offset)
  {
  }

  // Byte offset into the parsed text.
  uint64_t Offset() const noexcept { return FOffset; }

private:
  uint64_t FOffset;
};

enum class TJSONKind : uint8_t { Object, Array, String, Number, True, False, Null };

// How the writers escape strings. Minimal escapes only '"', '\\' and control
// characters and leaves other UTF-8 as it is. Ascii gives pure ASCII text,
// as model bodies and package manifests are stored: it also escapes '/', and
// writes every character above U+007F as \uXXXX (upper-case hex, UTF-16
// surrogate pairs beyond U+FFFF); ill-formed UTF-8 becomes \uFFFD, as
// TEncoding decodes it.
enum class TJSONEscaping : uint8_t { Minimal, Ascii };

// Appends value to out as a quoted, escaped JSON string.
void AppendJSONString(std::string& out, std::string_view value, TJSONEscaping escaping);

// Text held by a JSON value: a string's unescaped value, a number's text, a
// key. It views memory that the value's tree owns, so it lives as long as
// that tree; it converts to std::string wherever a copy is needed.
class TJSONText : public std::string_view
{
public:
  constexpr TJSONText() noexcept = default;
  constexpr TJSONText(std::string_view text) noexcept : std::string_view(text) {}
  constexpr TJSONText(const char* text, size_t length) noexcept : std::string_view(text, length) {}

  operator std::string() const { return std::string(data(), size()); }
};

inline std::string operator+(const std::string& left, TJSONText right)
{
  return std::string(left).append(right);
}
inline std::string operator+(TJSONText left, const std::string& right)
{
  return std::string(left).append(right);
}
inline std::string operator+(const char* left, TJSONText right)
{
  return std::string(left).append(right);
}
inline std::string operator+(TJSONText left, const char* right)
{
  return std::string(left).append(right);
}

class TJSONObject;
class TJSONArray;
class TJSONString;
class TJSONNumber;
class TJSONBool;
class TJSONTrue;
class TJSONFalse;
class TJSONNull;
class TJSONArena;

// Deepest nesting of objects and arrays the parser accepts.
inline constexpr int kJSONMaxDepth = 512;

class TJSONValue
{
public:
  virtual ~TJSONValue() = default;
  TJSONValue(const TJSONValue&) = delete;
  TJSONValue& operator=(const TJSONValue&) = delete;

  TJSONKind Kind() const noexcept { return FKind; }

  // Kind tests by class, derived classes included: Is<TJSONString>() holds
  // for numbers, Is<TJSONBool>() for true and false.
  template <class T>
  bool Is() const noexcept
  {
    return T::Accepts(FKind);
  }

  // Checked casts: As raises EInvalidCast on another kind, TryAs gives null.
  template <class T>
  T& As()
  {
    CheckCast(T::Accepts(FKind), T::ClassName);
    return static_cast<T&>(*this);
  }
  template <class T>
  const T& As() const
  {
    CheckCast(T::Accepts(FKind), T::ClassName);
    return static_cast<const T&>(*this);
  }
  template <class T>
  T* TryAs() noexcept
  {
    return T::Accepts(FKind) ? static_cast<T*>(this) : nullptr;
  }
  template <class T>
  const T* TryAs() const noexcept
  {
    return T::Accepts(FKind) ? static_cast<const T*>(this) : nullptr;
  }

  // A deep copy.
  std::unique_ptr<TJSONValue> Clone() const;

  // Compact JSON text, UTF-8, no white space between tokens.
  std::string ToJSON(TJSONEscaping escaping = TJSONEscaping::Minimal) const;
  TBytes ToBytes(TJSONEscaping escaping = TJSONEscaping::Minimal) const;

  // The value as text: a string's own value, a number's text, "true",
  // "false", "null"; empty for objects and arrays.
  std::string Value() const;

  static constexpr const char* ClassName = "TJSONValue";
  static constexpr bool Accepts(TJSONKind) noexcept { return true; }

protected:
  explicit TJSONValue(TJSONKind kind) noexcept : FKind(kind) {}

  // Set for the inner values of a tree built by the parser or a tree
  // builder: they live in the pool that the tree's root owns.
  bool FInPool = false;

private:
  friend class TJSONBuilder;

  void CheckCast(bool ok, const char* target) const;

  TJSONKind FKind;
};

// A container's child: containers own their children.
using TJSONChild = TJSONValue*;

class TJSONString : public TJSONValue
{
public:
  TJSONString() : TJSONValue(TJSONKind::String) {}
  // Keeps its own copy of value.
  explicit TJSONString(std::string_view value) : TJSONString(TJSONKind::String, value) {}
  ~TJSONString() override;

  // The unescaped text; for a number, its number text.
  TJSONText Value() const noexcept
  {
    return TJSONText(FStorage == TTextStorage::Inline ? FInline : FText, FSize);
  }

  static constexpr const char* ClassName = "TJSONString";
  static constexpr bool Accepts(TJSONKind kind) noexcept
  {
    return kind == TJSONKind::String || kind == TJSONKind::Number;
  }

protected:
  friend class TJSONBuilder;
  // A copy of text on the heap.
  TJSONString(TJSONKind kind, std::string_view text);
  // A view of text in the pool of the tree the value belongs to.
  struct PooledTag
  {
  };
  TJSONString(PooledTag, TJSONKind kind, std::string_view text) noexcept
    : TJSONValue(kind), FSize(static_cast<uint32_t>(text.size())), FText(text.empty() ? "" : text.data())
  {
  }
  // Texts this short are kept inside the value, where the pointer to a
  // text would be: most numbers, no allocation and no text elsewhere.
  static constexpr size_t kInlineText = 8;
  struct InlineTag
  {
  };
  // text holds 1 to kInlineText bytes.
  TJSONString(InlineTag, TJSONKind kind, std::string_view text) noexcept
    : TJSONValue(kind), FStorage(TTextStorage::Inline), FSize(static_cast<uint32_t>(text.size()))
  {
    std::memcpy(FInline, text.data(), text.size());
  }

  // Kept here for TJSONNumber, where it packs beside the other small fields.
  bool FFinite = true;

private:
  enum class TTextStorage : uint8_t { View, Heap, Inline };
  TTextStorage FStorage = TTextStorage::View;
  uint32_t FSize = 0;
  union
  {
    const char* FText = "";
    char FInline[kInlineText];
  };
};

class TJSONNumber : public TJSONString
{
public:
  // The shortest text that reads back as the same double: "1" for 1.0,
  // "0.1" for 0.1. NaN and infinities keep the texts "NaN", "INF", "-INF"
  // and are written as null.
  explicit TJSONNumber(double value);
  explicit TJSONNumber(int value) : TJSONNumber(static_cast<int64_t>(value)) {}
  explicit TJSONNumber(int64_t value);

  // Locale-free conversions of the text. The integer forms read integer
  // text exactly and truncate other values toward zero; a value outside the
  // type's range raises EConvertError.
  double AsDouble() const;
  int AsInt() const;
  int64_t AsInt64() const;

  // False for a number made from NaN or an infinity.
  bool IsFinite() const noexcept { return FFinite; }

  static constexpr const char* ClassName = "TJSONNumber";
  static constexpr bool Accepts(TJSONKind kind) noexcept { return kind == TJSONKind::Number; }

private:
  friend class TJSONBuilder;
  struct FromTextTag
  {
  };
  TJSONNumber(FromTextTag, std::string_view text) : TJSONString(TJSONKind::Number, text) {}
  TJSONNumber(PooledTag tag, std::string_view text) noexcept : TJSONString(tag, TJSONKind::Number, text) {}
  TJSONNumber(InlineTag tag, std::string_view text) noexcept : TJSONString(tag, TJSONKind::Number, text) {}
};

class TJSONBool : public TJSONValue
{
public:
  bool AsBoolean() const noexcept { return Kind() == TJSONKind::True; }

  static constexpr const char* ClassName = "TJSONBool";
  static constexpr bool Accepts(TJSONKind kind) noexcept
  {
    return kind == TJSONKind::True || kind == TJSONKind::False;
  }

  // A TJSONTrue or a TJSONFalse.
  static std::unique_ptr<TJSONBool> Create(bool value);

protected:
  explicit TJSONBool(bool value) noexcept : TJSONValue(value ? TJSONKind::True : TJSONKind::False) {}
};

class TJSONTrue : public TJSONBool
{
public:
  TJSONTrue() noexcept : TJSONBool(true) {}

  static constexpr const char* ClassName = "TJSONTrue";
  static constexpr bool Accepts(TJSONKind kind) noexcept { return kind == TJSONKind::True; }
};

class TJSONFalse : public TJSONBool
{
public:
  TJSONFalse() noexcept : TJSONBool(false) {}

  static constexpr const char* ClassName = "TJSONFalse";
  static constexpr bool Accepts(TJSONKind kind) noexcept { return kind == TJSONKind::False; }
};

class TJSONNull : public TJSONValue
{
public:
  TJSONNull() noexcept : TJSONValue(TJSONKind::Null) {}

  static constexpr const char* ClassName = "TJSONNull";
  static constexpr bool Accepts(TJSONKind kind) noexcept { return kind == TJSONKind::Null; }
};

// One member of an object: its key (unescaped) and its owned value.
class TJSONPair
{
public:
  TJSONText JsonString() const noexcept { return TJSONText(FKey, FKeySize); }
  TJSONValue& JsonValue() noexcept { return *FValue; }
  const TJSONValue& JsonValue() const noexcept { return *FValue; }

private:
  friend class TJSONBuilder;
  friend class TJSONObject;

  const char* FKey;
  uint32_t FKeySize;
  bool FOwnsKey;  // a heap copy, else a view into the tree's pool
  TJSONValue* FValue;
};

// The members of a container: in the tree's pool when a builder made them,
// on the heap when added one by one (a pooled list moves to the heap on its
// first addition). Members are plain records; their container frees what
// they own.
template <class TMember>
class TJSONMembers
{
public:
  TJSONMembers() = default;
  TJSONMembers(const TJSONMembers&) = delete;
  TJSONMembers& operator=(const TJSONMembers&) = delete;
  ~TJSONMembers()
  {
    if (FCapacity != 0)
      ::operator delete(FData);
  }

  const TMember* begin() const noexcept { return FData; }
  const TMember* end() const noexcept { return FData + FCount; }
  TMember* begin() noexcept { return FData; }
  TMember* end() noexcept { return FData + FCount; }
  uint32_t Count() const noexcept { return FCount; }

  void Append(const TMember& member)
  {
    if (FCount == FCapacity || FCapacity == 0)
      Grow();
    FData[FCount++] = member;
  }

  // Members the tree's pool holds.
  void SetPooled(TMember* data, uint32_t count) noexcept
  {
    FData = data;
    FCount = count;
  }

private:
  void Grow()
  {
    // Counts are ints at the interface.
    constexpr uint32_t kMost = 0x7FFFFFFF;
    if (FCount == kMost)
      throw EInvalidOperation("too many members in one JSON container");
    const uint32_t capacity = FCount < 4 ? 4 : FCount > kMost / 2 ? kMost : FCount * 2;
    auto* data = static_cast<TMember*>(::operator new(sizeof(TMember) * capacity));
    if (FCount != 0)
      std::memcpy(static_cast<void*>(data), FData, sizeof(TMember) * FCount);
    if (FCapacity != 0)
      ::operator delete(FData);
    FData = data;
    FCapacity = capacity;
  }

  TMember* FData = nullptr;
  uint32_t FCount = 0;
  uint32_t FCapacity = 0;  // zero while the members are pooled or none
};

class TJSONArray : public TJSONValue
{
public:
  TJSONArray();
  ~TJSONArray() override;

  // Appends an element; a null element raises EArgumentException.
  TJSONArray& Add(std::unique_ptr<TJSONValue> value);
  TJSONArray& Add(std::string_view value);
  TJSONArray& Add(const char* value) { return Add(std::string_view(value)); }
  TJSONArray& Add(double value);
  TJSONArray& Add(int value);
  TJSONArray& Add(int64_t value);
  TJSONArray& Add(bool value);

  int Count() const noexcept { return static_cast<int>(FItems.Count()); }
  // Raises EArgumentOutOfRangeException for an index outside 0..Count-1.
  TJSONValue& Items(int index);
  const TJSONValue& Items(int index) const;

  const TJSONChild* begin() const noexcept { return FItems.begin(); }
  const TJSONChild* end() const noexcept { return FItems.end(); }

  std::unique_ptr<TJSONArray> Clone() const;

  static constexpr const char* ClassName = "TJSONArray";
  static constexpr bool Accepts(TJSONKind kind) noexcept { return kind == TJSONKind::Array; }

private:
  friend class TJSONBuilder;

  // The pool of the tree: owned by the root, the container on the heap that
  // a builder made; below it, the pool the container lives in.
  TJSONArena* FPool = nullptr;
  TJSONMembers<TJSONChild> FItems;
};

class TJSONObject : public TJSONValue
{
public:
  TJSONObject();
  ~TJSONObject() override;

  // Appends a pair, also when the key is present already. A null value
  // raises EArgumentException.
  TJSONObject& AddPair(std::string_view key, std::unique_ptr<TJSONValue> value);
  TJSONObject& AddPair(std::string_view key, std::string_view value);
  TJSONObject& AddPair(std::string_view key, const char* value)
  {
    return AddPair(key, std::string_view(value));
  }
  TJSONObject& AddPair(std::string_view key, double value);
  TJSONObject& AddPair(std::string_view key, int value);
  TJSONObject& AddPair(std::string_view key, int64_t value);
  TJSONObject& AddPair(std::string_view key, bool value);

  int Count() const noexcept { return static_cast<int>(FPairs.Count()); }
  // Raises EArgumentOutOfRangeException for an index outside 0..Count-1.
  TJSONPair& Pairs(int index);
  const TJSONPair& Pairs(int index) const;

  const TJSONPair* begin() const noexcept { return FPairs.begin(); }
  const TJSONPair* end() const noexcept { return FPairs.end(); }

  // The value of the first pair whose key equals key exactly; null when
  // there is none.
  TJSONValue* GetValue(std::string_view key) const noexcept;
  // As GetValue, and null too when the value is not a T.
  template <class T>
  T* GetValue(std::string_view key) const noexcept
  {
    TJSONValue* value = GetValue(key);
    return value ? value->TryAs<T>() : nullptr;
  }

  std::unique_ptr<TJSONObject> Clone() const;

  // Parses UTF-8 JSON text. Returns null for malformed text: bad syntax or
  // encoding, trailing non-blank text, nesting deeper than kJSONMaxDepth.
  static std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text);
  static std::unique_ptr<TJSONValue> ParseJSONValue(const TBytes& bytes);
  // The same, raising EJSONParseException with offset and reason instead.
  static std::unique_ptr<TJSONValue> ParseJSONValueOrRaise(std::string_view text);
  static std::unique_ptr<TJSONValue> ParseJSONValueOrRaise(const TBytes& bytes);

  static constexpr const char* ClassName = "TJSONObject";
  static constexpr bool Accepts(TJSONKind kind) noexcept { return kind == TJSONKind::Object; }

private:
  friend class TJSONBuilder;

  // As TJSONArray's.
  TJSONArena* FPool = nullptr;
  TJSONMembers<TJSONPair> FPairs;
};
