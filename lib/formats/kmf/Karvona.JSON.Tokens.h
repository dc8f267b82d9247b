// Token-based JSON reading and writing: a reader hands out one token at a
// time, a writer takes them, and WriteToken copies from one to the other.
// TJsonObjectWriter builds the JSON object model from tokens, so any token
// reader (BSON among them) yields a TJSONValue tree.
#pragma once

#include "platform/rtl/Bytes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TJSONValue;

enum class TJsonToken
{
  None,
  StartObject,
  StartArray,
  StartConstructor,
  PropertyName,
  Comment,
  Raw,
  Integer,
  Float,
  String,
  Boolean,
  Null,
  Undefined,
  EndObject,
  EndArray,
  EndConstructor,
  Date,
  Bytes,
  Oid,
  RegEx,
  DBRef,
  CodeWScope,
  MinKey,
  MaxKey
};

// "StartObject", "Integer", ...: the token's name as messages give it.
std::string JsonTokenName(TJsonToken token);

// The shortest text that reads back as the same double, with "E" and no
// "+" in the exponent: "1", "9007199254740992", "1E300", "1E-7".
std::string JsonFloatText(double value);

// Message() is the reader's own text; where in the input it stopped is
// kept apart.
class EJsonReaderException : public Exception
{
public:
  EJsonReaderException(std::string message, int64_t offset) : Exception(std::move(message)), FOffset(offset) {}

  // Bytes read from the reader's start before the fault was seen.
  int64_t Offset() const noexcept { return FOffset; }

private:
  int64_t FOffset;
};

KARVONA_DECLARE_EXCEPTION(EJsonWriterException, Exception);

using TJsonOid = std::array<uint8_t, 12>;

struct TJsonRegEx
{
  std::string Expression;
  std::string Options;
};

struct TJsonDBRef
{
  std::string Ref;
  TJsonOid Id{};
};

struct TJsonCodeWScope
{
  struct TScopeItem
  {
    std::string Ident;
    std::string Value;  // the value's text
  };
  std::string Code;
  std::vector<TScopeItem> Scope;
};

enum class TJsonEmptyValueHandling { Empty, Null };

class TJsonReader
{
public:
  virtual ~TJsonReader() = default;

  // The next token; false (and token None) at the end of the data.
  bool Read();
  TJsonToken TokenType() const noexcept { return FToken; }
  // Open containers around the current token.
  int Depth() const noexcept { return FDepth; }

  // The current token's value: names, strings and code as text; integers,
  // floats, booleans, dates, bytes and the extended kinds in their fields.
  const std::string& AsString() const noexcept { return FString; }
  int64_t AsInt64() const noexcept { return FInteger; }
  double AsDouble() const noexcept { return FFloat; }
  bool AsBoolean() const noexcept { return FBoolean; }
  TDateTime AsDateTime() const noexcept { return FFloat; }
  const TBytes& AsBytes() const noexcept { return FBytes; }
  uint8_t BinarySubtype() const noexcept { return FSubtype; }
  const TJsonOid& AsOid() const noexcept { return FOid; }
  const TJsonRegEx& AsRegEx() const noexcept { return FRegEx; }
  const TJsonDBRef& AsDBRef() const noexcept { return FDBRef; }
  const TJsonCodeWScope& AsCodeWScope() const noexcept { return FCodeWScope; }
  // On an Integer or Float token: the number's text as the source holds it;
  // empty when the source keeps numbers in binary.
  const std::string& NumberText() const noexcept { return FNumberText; }

  // On a property name: passes over its value, a whole container included.
  virtual void Skip();
  virtual void Close() {}
  virtual void Rewind();

protected:
  // One token into the fields below; false at the end of the data.
  virtual bool ReadToken() = 0;

  void SetToken(TJsonToken token) noexcept { FToken = token; }

  TJsonToken FToken = TJsonToken::None;
  int FDepth = 0;
  std::string FString;
  int64_t FInteger = 0;
  double FFloat = 0;
  bool FBoolean = false;
  TBytes FBytes;
  uint8_t FSubtype = 0;
  TJsonOid FOid{};
  TJsonRegEx FRegEx;
  TJsonDBRef FDBRef;
  TJsonCodeWScope FCodeWScope;
  std::string FNumberText;
};

class TJsonWriter
{
public:
  virtual ~TJsonWriter() = default;

  virtual void WriteStartObject() = 0;
  virtual void WriteEndObject() = 0;
  virtual void WriteStartArray() = 0;
  virtual void WriteEndArray() = 0;
  virtual void WritePropertyName(const std::string& name) = 0;
  virtual void WriteNull() = 0;
  virtual void WriteUndefined() = 0;
  virtual void WriteMinKey() = 0;
  virtual void WriteMaxKey() = 0;
  virtual void WriteValue(const std::string& value) = 0;
  void WriteValue(const char* value) { WriteValue(std::string(value)); }
  virtual void WriteValue(int32_t value) = 0;
  virtual void WriteValue(uint32_t value) = 0;
  virtual void WriteValue(int64_t value) = 0;
  virtual void WriteValue(uint64_t value) = 0;
  virtual void WriteValue(float value) = 0;
  virtual void WriteValue(double value) = 0;
  virtual void WriteValue(bool value) = 0;
  virtual void WriteValue(uint8_t value) = 0;
  virtual void WriteValue(const TGUID& value) = 0;
  virtual void WriteValue(const TBytes& value, uint8_t binaryType = 0) = 0;
  virtual void WriteValue(const TJsonOid& value) = 0;
  virtual void WriteValue(const TJsonRegEx& value) = 0;
  virtual void WriteValue(const TJsonDBRef& value) = 0;
  virtual void WriteValue(const TJsonCodeWScope& value) = 0;
  // A TDateTime is a double, so dates have a name of their own.
  virtual void WriteDateTime(TDateTime value) = 0;
  virtual void WriteComment(const std::string& comment) = 0;
  virtual void WriteStartConstructor(const std::string& name) = 0;
  virtual void WriteRaw(const std::string& json) = 0;
  virtual void WriteRawValue(const std::string& json) = 0;
  virtual void Flush() {}
  virtual void Close() {}
  virtual void Rewind() {}

  // The reader's current token; on a start token or a property name, also
  // everything up to the end of that container or value.
  void WriteToken(TJsonReader& reader);

  TJsonEmptyValueHandling EmptyValueHandling = TJsonEmptyValueHandling::Empty;

protected:
  // The reader's Integer or Float token. Writers of text override it to
  // keep the number's text where the reader has it.
  virtual void WriteNumberToken(const TJsonReader& reader);

private:
  void WriteCurrentToken(TJsonReader& reader);
};

// Builds a TJSONValue tree from the tokens written to it. Dates become ISO
// 8601 text, bytes Base64 text, object ids hex text; undefined, min key and
// max key become null.
class TJsonObjectWriter : public TJsonWriter
{
public:
  TJsonObjectWriter();
  ~TJsonObjectWriter() override;

  // The finished tree (null until a value is complete); stays owned here.
  TJSONValue* JSON() const;
  // Hands the tree over.
  std::unique_ptr<TJSONValue> ExtractJSON();

  void WriteStartObject() override;
  void WriteEndObject() override;
  void WriteStartArray() override;
  void WriteEndArray() override;
  void WritePropertyName(const std::string& name) override;
  void WriteNull() override;
  void WriteUndefined() override;
  void WriteMinKey() override;
  void WriteMaxKey() override;
  using TJsonWriter::WriteValue;
  void WriteValue(const std::string& value) override;
  void WriteValue(int32_t value) override;
  void WriteValue(uint32_t value) override;
  void WriteValue(int64_t value) override;
  void WriteValue(uint64_t value) override;
  void WriteValue(float value) override;
  void WriteValue(double value) override;
  void WriteValue(bool value) override;
  void WriteValue(uint8_t value) override;
  void WriteValue(const TGUID& value) override;
  void WriteValue(const TBytes& value, uint8_t binaryType = 0) override;
  void WriteValue(const TJsonOid& value) override;
  void WriteValue(const TJsonRegEx& value) override;
  void WriteValue(const TJsonDBRef& value) override;
  void WriteValue(const TJsonCodeWScope& value) override;
  void WriteDateTime(TDateTime value) override;
  void WriteComment(const std::string& comment) override;
  void WriteStartConstructor(const std::string& name) override;
  void WriteRaw(const std::string& json) override;
  void WriteRawValue(const std::string& json) override;
  void Rewind() override;

private:
  struct TState;
  std::unique_ptr<TState> F;
};
