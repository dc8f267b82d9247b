/*
 * Turns small vector records into parenthesised texts and back. The record functions present their
 * components as an array, and the float and integer functions pass that to two templates:
 * WriteFields joins the numbers, ReadFields pulls tokens and parses them in turn. The component
 * order in a writer and its reader must match, or stored texts would load into the wrong
 * components.
 */
#include "lib/utils/Karvona.Control.Helpers.RecordText.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>

namespace
{
// Record texts are stored data: always "en-US", never the process default.
const TFormatSettings UsSettings{};

// The tokens of a record text, one per call: the text up to the next ",",
// "(" or ")", which is consumed with it; the rest of the text at the end.
class TRecordTokens
{
public:
  explicit TRecordTokens(std::string_view text) : FText(text) {}

  std::string_view Next()
  {
    // For "(1,2)" successive calls give an empty token, "1", "2", and from then on empty tokens,
    // since FPos rests at the size and substr accepts that position.
    const size_t end = FText.find_first_of(",()", FPos);
    const size_t stop = end == std::string_view::npos ? FText.size() : end;
    std::string_view token = FText.substr(FPos, stop - FPos);
    FPos = end == std::string_view::npos ? FText.size() : end + 1;
    return token;
  }

private:
  // A view, not a copy: the text must outlive the tokenizer and the tokens it hands out.
  std::string_view FText;
  size_t FPos = 0;
};

template <class T, class Parse>
void ReadFields(std::span<T> values, std::string_view text, const Parse& parse)
{
  TRecordTokens tokens(text);
  tokens.Next(); // the text before "("
  for (T& value : values)
  {
    // Parsed into a local first, so a failed parse cannot disturb the old value: reading "(1,x,3)"
    // into 7, 8, 9 gives 1, 8, 9.
    T parsed;
    if (!parse(tokens.Next(), parsed))
      return;
    value = parsed;
  }
}

template <class T, class Write>
std::string WriteFields(std::span<const T> values, const Write& write)
{
  // An empty span gives "()".
  std::string text = "(";
  for (size_t i = 0; i < values.size(); ++i)
  {
    if (i > 0)
      text += ',';
    text += write(values[i]);
  }
  text += ')';
  return text;
}

bool ParseFloat(std::string_view token, float& value)
{
  // Parsed as double, then narrowed: digits beyond float precision are rounded off.
  double parsed;
  if (!TryStrToFloat(token, parsed, UsSettings))
    return false;
  value = static_cast<float>(parsed);
  return true;
}
} // namespace

std::string WriteFloatsField(std::span<const float> values)
{
  return WriteFields(values, [](float v) { return FloatToStr(v, UsSettings); });
}

void ReadFloatsField(std::span<float> values, std::string_view text)
{
  ReadFields(values, text, ParseFloat);
}

std::string WriteIntsField(std::span<const int32_t> values)
{
  return WriteFields(values, [](int32_t v) { return IntToStr(v); });
}

void ReadIntsField(std::span<int32_t> values, std::string_view text, TIntFieldParse parse)
{
  ReadFields(values, text, [parse](std::string_view token, int32_t& value) {
    if (parse == TIntFieldParse::Integer)
      return TryStrToInt(token, value);
    double parsed;
    // NaN and infinity have no whole-number form, so they are refused before rounding.
    if (!TryStrToFloat(token, parsed, UsSettings) || !std::isfinite(parsed))
      return false;
    // Held in 64 bits so the range can be checked before narrowing: 3000000000 exceeds the int32_t
    // maximum of 2147483647 and counts as a failed token, which ends the reading.
    const int64_t rounded = Round(parsed);
    if (rounded < INT32_MIN || rounded > INT32_MAX)
      return false;
    value = static_cast<int32_t>(rounded);
    return true;
  });
}

std::string WritePointField(const TPoint& value)
{
  const int32_t values[2] = {value.X, value.Y};
  return WriteIntsField(values);
}

void ReadPointField(TPoint& value, std::string_view text)
{
  // Seeded with the current values because both are assigned back: reading "(5,x)" into (1,2)
  // leaves (5,2).
  int32_t values[2] = {value.X, value.Y};
  ReadIntsField(values, text, TIntFieldParse::Integer);
  value = {values[0], values[1]};
}

std::string WritePointFField(const TPointF& value)
{
  const float values[2] = {value.X, value.Y};
  return WriteFloatsField(values);
}

void ReadPointFField(TPointF& value, std::string_view text)
{
  float values[2] = {value.X, value.Y};
  ReadFloatsField(values, text);
  value = {values[0], values[1]};
}

std::string WritePoint3DField(const TPoint3D& value)
{
  const float values[3] = {value.X, value.Y, value.Z};
  return WriteFloatsField(values);
}

void ReadPoint3DField(TPoint3D& value, std::string_view text)
{
  float values[3] = {value.X, value.Y, value.Z};
  ReadFloatsField(values, text);
  value = {values[0], values[1], values[2]};
}

std::string WriteSize3DField(const TSize3D& value)
{
  return WriteIntsField(value.Data);
}

void ReadSize3DField(TSize3D& value, std::string_view text)
{
  // Reads straight into Data, so the sizes already parsed stay even when a later token fails.
  ReadIntsField(value.Data, text, TIntFieldParse::RoundedFloat);
}

std::string WriteVector3DField(const TVector3D& value)
{
  const float values[4] = {value.X, value.Y, value.Z, value.W};
  return WriteFloatsField(values);
}

void ReadVector3DField(TVector3D& value, std::string_view text)
{
  float values[4] = {value.X, value.Y, value.Z, value.W};
  ReadFloatsField(values, text);
  value = {values[0], values[1], values[2], values[3]};
}

std::string WriteQuaternionField(const TQuaternion3D& value)
{
  // An imaginary part (0,0,0) with real part 1 becomes "(0,0,0,1)"; the reader below relies on
  // this order.
  const float values[4] = {value.ImagPart.X, value.ImagPart.Y, value.ImagPart.Z, value.RealPart};
  return WriteFloatsField(values);
}

void ReadQuaternionField(TQuaternion3D& value, std::string_view text)
{
  float values[4] = {value.ImagPart.X, value.ImagPart.Y, value.ImagPart.Z, value.RealPart};
  ReadFloatsField(values, text);
  value = TQuaternion3D({values[0], values[1], values[2]}, values[3]);
}

std::string WriteAlphaColorFField(const TAlphaColorF& value)
{
  const float values[4] = {value.R, value.G, value.B, value.A};
  return WriteFloatsField(values);
}

void ReadAlphaColorFField(TAlphaColorF& value, std::string_view text)
{
  float values[4] = {value.R, value.G, value.B, value.A};
  ReadFloatsField(values, text);
  value = TAlphaColorF(values[0], values[1], values[2], values[3]);
}
