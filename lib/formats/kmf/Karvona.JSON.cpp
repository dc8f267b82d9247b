/*
 * Turns a JSON object tree into tokens, and tokens into JSON text. The reader walks the tree with
 * a stack of open containers and gives one token per ReadToken call. The writer keeps a stack of
 * its own, which decides where commas and line breaks go and which call is legal next. Those state
 * checks come before the text is touched, so a refused call leaves it unchanged. FormatJSONObject
 * joins the two for one whole object.
 */
#include "lib/formats/kmf/Karvona.JSON.h"

#include "platform/rtl/Json.h"

#include <charconv>
#include <cmath>

namespace
{

[[noreturn]] void NoTextForm(TJsonToken token)
{
  throw EJsonWriterException(JsonTokenName(token) + " hat keine JSON-Textform");
}

// Integer text: an optional minus and digits only, inside the 64-bit range.
bool IntegerText(const std::string& text, int64_t& value)
{
  const char* end = text.data() + text.size();
  // Both the range and the end of the text are checked: "12" passes, while "1E3" and
  // "9223372036854775808" fail and become Float tokens. A failed "1.5" still leaves 1 in value, so
  // FInteger means nothing on a Float token.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

// --- reader ------------------------------------------------------------------

TJsonStreamReader::TJsonStreamReader(const TJSONObject& object) : FRoot(object) {}

void TJsonStreamReader::Rewind()
{
  TJsonReader::Rewind();
  FStack.clear();
  // With the flag down, the next read hands out the root again.
  FStarted = false;
}

void TJsonStreamReader::Emit(const TJSONValue& value)
{
  // Number text left from an earlier value must not stay on this one; only the Number case fills
  // it again.
  FNumberText.clear();
  switch (value.Kind())
  {
    case TJSONKind::Object:
      SetToken(TJsonToken::StartObject);
      // Only opens the container. Its members come from later ReadToken calls, so deep nesting
      // grows FStack and not the call stack.
      FStack.push_back({&value, 0});
      return;
    case TJSONKind::Array:
      SetToken(TJsonToken::StartArray);
      FStack.push_back({&value, 0});
      return;
    case TJSONKind::String:
      SetToken(TJsonToken::String);
      FString = static_cast<const TJSONString&>(value).Value();
      return;
    case TJSONKind::Number:
    {
      const auto& number = static_cast<const TJSONNumber&>(value);
      if (!number.IsFinite())
      {
        SetToken(TJsonToken::Null);
        return;
      }
      FNumberText = number.Value();
      if (IntegerText(FNumberText, FInteger))
        SetToken(TJsonToken::Integer);
      else
      {
        SetToken(TJsonToken::Float);
        FFloat = number.AsDouble();
      }
      return;
    }
    case TJSONKind::True:
    case TJSONKind::False:
      SetToken(TJsonToken::Boolean);
      FBoolean = value.Kind() == TJSONKind::True;
      return;
    case TJSONKind::Null: SetToken(TJsonToken::Null); return;
  }
}

// Each pair of an object takes two calls, one for the name and one for the value. {"a":1} gives
// StartObject, PropertyName, Integer and EndObject, then false.
bool TJsonStreamReader::ReadToken()
{
  // The stack is empty both before the root and after its end; FStarted tells the two apart.
  if (!FStarted)
  {
    FStarted = true;
    Emit(FRoot);
    return true;
  }
  if (FStack.empty())
    return false;
  TFrame& frame = FStack.back();
  if (frame.Container->Kind() == TJSONKind::Object)
  {
    const auto& object = static_cast<const TJSONObject&>(*frame.Container);
    if (frame.Index < object.Count())
    {
      const TJSONPair& pair = object.Pairs(frame.Index);
      if (!frame.NameGiven)
      {
        frame.NameGiven = true;
        SetToken(TJsonToken::PropertyName);
        FString = pair.JsonString();
        return true;
      }
      // The frame moves on before the value is emitted, so when a nested container has been popped
      // it already stands at the next pair.
      frame.NameGiven = false;
      ++frame.Index;
      Emit(pair.JsonValue());  // may grow the stack: frame is not used after
      return true;
    }
    FStack.pop_back();
    SetToken(TJsonToken::EndObject);
    return true;
  }
  const auto& array = static_cast<const TJSONArray&>(*frame.Container);
  if (frame.Index < array.Count())
  {
    // The index is raised before Emit runs, so a push that moves the frames cannot disturb it.
    Emit(array.Items(frame.Index++));
    return true;
  }
  FStack.pop_back();
  SetToken(TJsonToken::EndArray);
  return true;
}

// --- writer ------------------------------------------------------------------

void TJsonStringWriter::NewLine(size_t depth)
{
  FText += "\r\n";
  FText.append(depth * 4, ' ');
}

// Separator and line break before a value or a name, and the state checks
// of both.
void TJsonStringWriter::BeginValue()
{
  if (FStack.empty())
  {
    if (FRootDone)
      throw EJsonWriterException("Nur ein JSON-Wert auf oberster Ebene erlaubt");
    return;
  }
  TLevel& level = FStack.back();
  if (level.IsObject)
  {
    // A value in an object uses up the name before it, so the next value needs a new name.
    if (!FNameGiven)
      throw EJsonWriterException("Eigenschaftsname erwartet");
    FNameGiven = false;
    return;  // the name wrote the separator
  }
  // The first element finds HasItems false: [1,2] gets its comma only before the 2.
  if (level.HasItems)
    FText += ',';
  level.HasItems = true;
  if (Formatting == TJsonFormatting::Indented)
    NewLine(FStack.size());
}

void TJsonStringWriter::PutAtom(std::string_view text)
{
  BeginValue();
  FText += text;
  // A lone value at the top level completes the document; for a container, the End call that
  // empties the stack does so.
  if (FStack.empty())
    FRootDone = true;
}

void TJsonStringWriter::Start(bool isObject)
{
  // Runs before the push, so that the comma and line break belong to the outer level.
  BeginValue();
  FText += isObject ? '{' : '[';
  FStack.push_back({isObject, false});
}

void TJsonStringWriter::End(bool isObject)
{
  // The check on FNameGiven refuses to close an object whose last name still lacks its value.
  if (FStack.empty() || FStack.back().IsObject != isObject || FNameGiven)
    throw EJsonWriterException("Kein passender Container offen");
  const bool hasItems = FStack.back().HasItems;
  FStack.pop_back();
  // The level is popped first, so the closing bracket lines up with the line that opened it: for
  // {"a":1} the name has 4 blanks before it and the brace none. An empty container gets no line
  // break.
  if (hasItems && Formatting == TJsonFormatting::Indented)
    NewLine(FStack.size());
  FText += isObject ? '}' : ']';
  if (FStack.empty())
    FRootDone = true;
}

void TJsonStringWriter::WriteStartObject()
{
  Start(true);
}

void TJsonStringWriter::WriteEndObject()
{
  End(true);
}

void TJsonStringWriter::WriteStartArray()
{
  Start(false);
}

void TJsonStringWriter::WriteEndArray()
{
  End(false);
}

void TJsonStringWriter::WritePropertyName(const std::string& name)
{
  // The writer's own text, as it was: the write changes it.
  if (&name == &FText)
    return WritePropertyName(std::string(name));
  if (FStack.empty() || !FStack.back().IsObject || FNameGiven)
    throw EJsonWriterException("Eigenschaftsname hier nicht erlaubt");
  TLevel& level = FStack.back();
  // For members of an object the comma is written here and not in BeginValue, which only checks
  // for the name.
  if (level.HasItems)
    FText += ',';
  level.HasItems = true;
  if (Formatting == TJsonFormatting::Indented)
    NewLine(FStack.size());
  AppendJSONString(FText, name, TJSONEscaping::Ascii);
  FText += Formatting == TJsonFormatting::Indented ? ": " : ":";
  FNameGiven = true;
}

void TJsonStringWriter::WriteNull()
{
  PutAtom("null");
}

void TJsonStringWriter::WriteUndefined()
{
  WriteNull();
}

void TJsonStringWriter::WriteMinKey()
{
  WriteNull();
}

void TJsonStringWriter::WriteMaxKey()
{
  WriteNull();
}

void TJsonStringWriter::WriteValue(const std::string& value)
{
  // AppendJSONString would otherwise read the text while appending to it.
  if (&value == &FText)
    return WriteValue(std::string(value));
  BeginValue();
  AppendJSONString(FText, value, TJSONEscaping::Ascii);
  if (FStack.empty())
    FRootDone = true;
}

void TJsonStringWriter::WriteValue(int32_t value)
{
  PutAtom(std::to_string(value));
}

void TJsonStringWriter::WriteValue(uint32_t value)
{
  PutAtom(std::to_string(value));
}

void TJsonStringWriter::WriteValue(int64_t value)
{
  PutAtom(std::to_string(value));
}

void TJsonStringWriter::WriteValue(uint64_t value)
{
  PutAtom(std::to_string(value));
}

void TJsonStringWriter::WriteValue(float value)
{
  // Widening shows the float's exact value: 0.1f is written as 0.10000000149011612.
  WriteValue(static_cast<double>(value));
}

void TJsonStringWriter::WriteValue(double value)
{
  // JSON has no NaN or infinity.
  PutAtom(std::isfinite(value) ? JsonFloatText(value) : "null");
}

void TJsonStringWriter::WriteValue(bool value)
{
  PutAtom(value ? "true" : "false");
}

void TJsonStringWriter::WriteValue(uint8_t value)
{
  PutAtom(std::to_string(value));
}

void TJsonStringWriter::WriteValue(const TGUID& value)
{
  WriteValue(GUIDToString(value));
}

void TJsonStringWriter::WriteValue(const TBytes&, uint8_t)
{
  NoTextForm(TJsonToken::Bytes);
}

void TJsonStringWriter::WriteValue(const TJsonOid&)
{
  NoTextForm(TJsonToken::Oid);
}

void TJsonStringWriter::WriteValue(const TJsonRegEx&)
{
  NoTextForm(TJsonToken::RegEx);
}

void TJsonStringWriter::WriteValue(const TJsonDBRef&)
{
  NoTextForm(TJsonToken::DBRef);
}

void TJsonStringWriter::WriteValue(const TJsonCodeWScope&)
{
  NoTextForm(TJsonToken::CodeWScope);
}

void TJsonStringWriter::WriteDateTime(TDateTime)
{
  NoTextForm(TJsonToken::Date);
}

void TJsonStringWriter::WriteComment(const std::string&)
{
  NoTextForm(TJsonToken::Comment);
}

void TJsonStringWriter::WriteStartConstructor(const std::string&)
{
  NoTextForm(TJsonToken::StartConstructor);
}

void TJsonStringWriter::WriteRaw(const std::string& json)
{
  // The level does not learn of this text: no comma is written, a pending name stays pending, and
  // the next value in a so far empty array still gets no comma.
  FText += json;
}

void TJsonStringWriter::WriteRawValue(const std::string& json)
{
  // PutAtom takes a view, and the comma BeginValue may append could change or move the text behind
  // it.
  if (&json == &FText)
    return WriteRawValue(std::string(json));
  PutAtom(json);
}

void TJsonStringWriter::Rewind()
{
  // Open containers are dropped too, so the writer can start again after a document broken off by
  // an exception. Formatting stays as set.
  FText.clear();
  FStack.clear();
  FNameGiven = false;
  FRootDone = false;
}

void TJsonStringWriter::WriteNumberToken(const TJsonReader& reader)
{
  // Text from the source skips the conversion to a number, so 9223372036854775808, a Float token,
  // keeps all its digits.
  if (reader.NumberText().empty())
    TJsonWriter::WriteNumberToken(reader);
  else
    PutAtom(reader.NumberText());
}

std::string FormatJSONObject(const TJSONObject& object)
{
  TJsonStreamReader reader(object);
  TJsonStringWriter writer;
  writer.Formatting = TJsonFormatting::Indented;
  // WriteToken starts at the reader's current token, so the reader must first be moved onto
  // StartObject; from there the copy runs to the matching end.
  reader.Read();
  writer.WriteToken(reader);
  return writer.ToString();
}
