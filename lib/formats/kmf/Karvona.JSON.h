// JSON text through the token interface: TJsonStreamReader hands out the
// tokens of a JSON object tree, TJsonStringWriter turns tokens into text,
// compact or indented. FormatJSONObject joins the two for the indented form
// of model files.
#pragma once

#include "lib/formats/kmf/Karvona.JSON.Tokens.h"

#include <string>
#include <vector>

class TJSONObject;
class TJSONValue;

// Walks the tree, which must outlive the reader, without copying it. Number
// tokens carry the number's text as the tree holds it (NumberText); a
// number made from NaN or an infinity reads as Null, as the compact writer
// writes it.
class TJsonStreamReader : public TJsonReader
{
public:
  explicit TJsonStreamReader(const TJSONObject& object);

  void Rewind() override;

protected:
  bool ReadToken() override;

private:
  struct TFrame
  {
    const TJSONValue* Container;
    int Index;              // next pair or element
    bool NameGiven = false; // the name of pair Index was handed out
  };

  void Emit(const TJSONValue& value);

  const TJSONObject& FRoot;
  std::vector<TFrame> FStack;
  bool FStarted = false;
};

enum class TJsonFormatting { None, Indented };

// Writes JSON text with the Ascii escaping of the object model's writer.
// Indented: one member or element per line, 4 blanks per level, "name":
// value, CR LF between lines and none at the end, "{}" and "[]" for empty
// containers. Numbers handed over as text keep it. Tokens with no JSON text
// form (comments, constructors, dates, bytes and the other BSON kinds)
// raise EJsonWriterException; undefined, min key and max key become null.
class TJsonStringWriter : public TJsonWriter
{
public:
  TJsonFormatting Formatting = TJsonFormatting::None;

  // The text written so far.
  const std::string& ToString() const noexcept { return FText; }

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
  // Raw text goes out as it is; a raw value takes a value's place.
  void WriteRaw(const std::string& json) override;
  void WriteRawValue(const std::string& json) override;
  void Rewind() override;

protected:
  void WriteNumberToken(const TJsonReader& reader) override;

private:
  struct TLevel
  {
    bool IsObject;
    bool HasItems;
  };

  void BeginValue();
  void PutAtom(std::string_view text);
  void NewLine(size_t depth);
  void Start(bool isObject);
  void End(bool isObject);

  std::string FText;
  std::vector<TLevel> FStack;
  bool FNameGiven = false;
  bool FRootDone = false;
};

// The indented text of the object (TJsonFormatting::Indented).
std::string FormatJSONObject(const TJSONObject& object);
