/*
 * Turns vectors, colours, matrices, arrays and flag sets into text and back, builds component
 * names, and copies buffers into mesh data. Float reading runs through ForEachPart, which splits
 * and trims, then PartToSingle and TryTextToSingle, so one parser decides what counts as a number;
 * integer parts go through StrToIntDef instead. Fixed records start zeroed and ParseComponents
 * overwrites as many components as the text supplies. Writing goes through FormatFloat with the
 * two patterns below. The functions keep no state of their own between calls.
 */
#include "lib/definitions/Karvona.DefTypes.Utils.h"

#include "platform/fmx/FmxObject.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace
{
// Fixed decimals limit what survives a round trip: a coordinate of 0.00000001 is written as
// 0.0000000 and reads back as 0.
constexpr std::string_view PointFormat = "0.0000000";
constexpr std::string_view ColorFormat = "0.0000";

bool IsDigit(char c)
{
  // A plain range test depends neither on the locale nor on the sign of char, unlike isdigit.
  return c >= '0' && c <= '9';
}

// Trimmed non-empty parts of text between separators.
template <class TVisit>
void ForEachPart(std::string_view text, char separator, TVisit&& visit)
{
  size_t start = 0;
  // The <= gives an empty text, or the empty tail after a final separator, one more pass whose
  // empty part is dropped. After the last part start becomes text.size() + 1, which ends the loop.
  while (start <= text.size())
  {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string part = Trim(text.substr(start, end - start));
    if (!part.empty())
      visit(part);
    start = end + 1;
  }
}

float PartToSingle(std::string_view part)
{
  // Left unset when the conversion fails, so it may be read only after a true result.
  float value;
  return TryTextToSingle(part, value) ? value : 0.0f;
}

// Up to count values into components, in order; the rest stay 0.
void ParseComponents(std::string_view text, float* components, int count)
{
  // One comma anywhere makes the comma the separator for the whole text. "1, 2, 3" works because
  // the parts are trimmed, but "1 2,3" splits into "1 2" and "3", and the blank inside the first
  // part turns it into 0.
  const char separator = text.find(',') != std::string_view::npos ? ',' : ' ';
  int index = 0;
  ForEachPart(text, separator, [&](const std::string& part) {
    // index runs on past count, so this test is what keeps surplus parts from writing beyond the
    // caller's array. Empty parts do not advance it: "1,,3" fills the first two components with 1
    // and 3.
    if (index < count)
      components[index] = PartToSingle(part);
    ++index;
  });
}

std::string JoinFormatted(std::initializer_list<float> values, std::string_view pattern, char separator)
{
  std::string text;
  bool first = true;
  for (float v : values)
  {
    if (!first)
      text += separator;
    first = false;
    text += FormatFloat(pattern, v);
  }
  return text;
}

bool IsComponentNameChar(char32_t c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Indexed by the numeric value of TTextureFlipping, so the order must follow the enum; both
// conversions below loop over exactly these two entries.
constexpr std::string_view TextureFlippingNames[] = {"Vertical", "Horizontal"};

bool IsUniqueComponentName(TComponent* object, const std::string& name)
{
  if (IsUniqueGlobalComponentNameProc != nullptr)
    return IsUniqueGlobalComponentName(name);
  if (FindGlobalComponent(name) != nullptr)
    return false;
  // Climbs outward from object, taking the owner first and the parent only where there is no
  // owner; a null object skips the climb, leaving just the global check.
  while (object != nullptr)
  {
    if (object->FindComponent(name) != nullptr)
      return false;
    if (object->Owner() != nullptr)
      object = object->Owner();
    else if (auto* fmx = dynamic_cast<TFmxObject*>(object))
      object = fmx->Parent();
    else
      object = nullptr;
  }
  return true;
}
} // namespace

// Checks the grammar by hand while copying the text into a normalised form, then lets
// std::from_chars convert it without regard to the locale. With ',' as decimalSeparator "+1,5"
// becomes "1.5", while "1.5" itself is refused. value is written only on success.
bool TryTextToSingle(std::string_view text, float& value, char decimalSeparator)
{
  // The same number for from_chars: no "+", a "." separator. It is never
  // longer than text; number lists convert many short texts, so the usual
  // one stays on the stack.
  char local[64];
  std::string heap;
  char* normal = local;
  if (text.size() > sizeof local)
  {
    heap.resize(text.size());
    normal = heap.data();
  }
  size_t length = 0;
  // Has no bounds check: it relies on being called at most once for each character consumed from
  // text.
  const auto put = [&](char c) { normal[length++] = c; };
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-'))
  {
    if (text[i] == '-')
      put('-');
    ++i;
  }
  size_t digits = 0;
  for (; i < n && IsDigit(text[i]); ++i, ++digits)
    put(text[i]);
  if (i < n && text[i] == decimalSeparator)
  {
    put('.');
    for (++i; i < n && IsDigit(text[i]); ++i, ++digits)
      put(text[i]);
  }
  // digits counts both sides of the separator, so "5." and ".5" pass while "." or "-" alone fails.
  if (digits == 0)
    return false;
  bool negativeExponent = false;
  if (i < n && (text[i] == 'e' || text[i] == 'E'))
  {
    put('e');
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
    {
      negativeExponent = text[i] == '-';
      put(text[i++]);
    }
    size_t exponentDigits = 0;
    for (; i < n && IsDigit(text[i]); ++i, ++exponentDigits)
      put(text[i]);
    if (exponentDigits == 0)
      return false;
  }
  // Anything left over refuses the whole text, such as "1.5x" or a leading blank; from_chars alone
  // would stop early and report success for the part it could read.
  if (i != n)
    return false;

  double d = 0;
  const auto [end, error] = std::from_chars(normal, normal + length, d);
  // from_chars reports too large and too small with the same error, so the exponent's sign picks
  // the zero: "1e-400" gives 0 with the number's own sign, "1e400" fails.
  if (error == std::errc::result_out_of_range && negativeExponent)
    d = normal[0] == '-' ? -0.0 : 0.0; // too small even for double: zero
  else if (error != std::errc() || end != normal + length)
    return false;
  // Tested before narrowing, because converting a double outside float's range is undefined.
  // "1e39" fits a double but is refused here.
  if (std::fabs(d) > FLT_MAX)
    return false;
  value = static_cast<float>(d);
  return true;
}

TPoint3D StrToPoint3D(std::string_view text)
{
  float c[3] = {};
  ParseComponents(text, c, 3);
  return {c[0], c[1], c[2]};
}

TVector3D StrToVector3D(std::string_view text)
{
  float c[4] = {};
  ParseComponents(text, c, 4);
  return {c[0], c[1], c[2], c[3]};
}

TQuaternion3D StrToQuaternion3D(std::string_view text)
{
  // The fourth component becomes the real part, so "0 0 0 1" reads as the identity rotation.
  const TVector3D v = StrToVector3D(text);
  return {{v.X, v.Y, v.Z}, v.W};
}

TAlphaColorF StrToAlphaColorF(std::string_view text)
{
  float c[4] = {};
  ParseComponents(text, c, 4);
  return {c[0], c[1], c[2], c[3]};
}

TPointF StrToPointF(std::string_view text)
{
  float c[2] = {};
  ParseComponents(text, c, 2);
  return {c[0], c[1]};
}

std::string Point3DToStr(const TPoint3D& point, char separator)
{
  return JoinFormatted({point.X, point.Y, point.Z}, PointFormat, separator);
}

std::string Vector3DToStr(const TVector3D& vector, char separator)
{
  return JoinFormatted({vector.X, vector.Y, vector.Z, vector.W}, PointFormat, separator);
}

std::string Quaternion3DToStr(const TQuaternion3D& quaternion, char separator)
{
  const TPoint3D& i = quaternion.ImagPart;
  return JoinFormatted({i.X, i.Y, i.Z, quaternion.RealPart}, PointFormat, separator);
}

std::string AlphaColorFToStr(const TAlphaColorF& color, bool withAlpha, char separator)
{
  if (withAlpha)
    return JoinFormatted({color.R, color.G, color.B, color.A}, ColorFormat, separator);
  return JoinFormatted({color.R, color.G, color.B}, ColorFormat, separator);
}

std::string PointFToStr(const TPointF& point, char separator)
{
  return JoinFormatted({point.X, point.Y}, PointFormat, separator);
}

std::vector<float> StrToFloatArray(std::string_view text)
{
  std::vector<float> values;
  ForEachPart(text, ' ', [&](const std::string& part) { values.push_back(PartToSingle(part)); });
  return values;
}

std::vector<int32_t> StrToIntArray(std::string_view text)
{
  std::vector<int32_t> values;
  ForEachPart(text, ' ', [&](const std::string& part) { values.push_back(StrToIntDef(part, 0)); });
  return values;
}

std::vector<uint8_t> StrToByteArray(std::string_view text)
{
  std::vector<uint8_t> values;
  // The cast keeps the value modulo 256: "300" is stored as 44 and "-1" as 255.
  ForEachPart(text, ' ',
              [&](const std::string& part) { values.push_back(static_cast<uint8_t>(StrToIntDef(part, 0))); });
  return values;
}

std::string FloatArrayToStr(const std::vector<float>& values, char separator)
{
  std::string text;
  for (size_t i = 0; i < values.size(); ++i)
  {
    if (i > 0)
      text += separator;
    text += FormatFloat(PointFormat, values[i]);
  }
  return text;
}

std::string IntArrayToStr(const std::vector<int32_t>& values, char separator)
{
  std::string text;
  for (size_t i = 0; i < values.size(); ++i)
  {
    if (i > 0)
      text += separator;
    text += IntToStr(values[i]);
  }
  return text;
}

std::string ByteArrayToStr(const uint8_t* bytes, int64_t count)
{
  std::string text;
  if (bytes == nullptr || count <= 0)
    return text;
  for (int64_t i = 0; i < count; ++i)
  {
    text += IntToStr(bytes[i]);
    // StrToByteArray skips the empty part after this last blank, so the text reads back to the
    // same bytes.
    text += ' ';
  }
  return text;
}

TMatrix3D StrToMatrix3D(std::string_view text)
{
  const std::vector<float> values = StrToFloatArray(text);
  TMatrix3D m = TMatrix3D::Identity();
  // Value k lands in row k / 4, column k % 4, so the fourth value goes to M[0][3]. With only 12
  // values the last row stays that of the identity.
  for (size_t k = 0; k < values.size() && k < 16; ++k)
    m.M[k / 4][k % 4] = values[k];
  return m;
}

std::string Matrix3DToStr(const TMatrix3D& matrix, std::string* builder, char separator)
{
  std::string local;
  // With a builder the first element follows its existing text directly, so a caller that needs a
  // separator there must add it beforehand.
  std::string& text = builder ? *builder : local;
  for (int k = 0; k < 16; ++k)
  {
    if (k > 0)
      text += separator;
    text += FormatFloat(PointFormat, matrix.M[k / 4][k % 4]);
  }
  return text;
}

std::vector<TMatrix3D> StrToMatrix3DArray(std::string_view text)
{
  const std::vector<float> values = StrToFloatArray(text);
  // Integer division drops an incomplete group: 35 values give two matrices. Inside a group the
  // fourth value goes to M[3][0], where StrToMatrix3D would put it in M[0][3].
  std::vector<TMatrix3D> matrices(values.size() / 16);
  for (size_t i = 0; i < matrices.size(); ++i)
    for (size_t k = 0; k < 16; ++k)
      matrices[i].M[k % 4][k / 4] = values[i * 16 + k];
  return matrices;
}

std::vector<TPoint3D> StrToPoint3DArray(std::string_view text)
{
  return FloatArrayToPoint3DArray(StrToFloatArray(text));
}

std::vector<TPoint3D> FloatArrayToPoint3DArray(const std::vector<float>& values)
{
  std::vector<TPoint3D> points(values.size() / 3);
  for (size_t i = 0; i < points.size(); ++i)
    points[i] = {values[3 * i], values[3 * i + 1], values[3 * i + 2]};
  return points;
}

std::string Point3DArrayToStr(const std::vector<TPoint3D>& points, char separator)
{
  std::string text;
  for (size_t i = 0; i < points.size(); ++i)
  {
    if (i > 0)
      text += separator;
    // The coordinates are always joined by blanks, so only a blank as separator can be read back
    // by StrToPoint3DArray; with a comma, "3.0000000,4.0000000" would be one part and become 0.
    text += Point3DToStr(points[i], ' ');
  }
  return text;
}

std::string TextureFlippingsToStr(TTextureFlippings flippings)
{
  std::string text;
  for (int i = 0; i < 2; ++i)
    if (flippings.Contains(static_cast<TTextureFlipping>(i)))
    {
      if (!text.empty())
        text += ',';
      text += TextureFlippingNames[i];
    }
  return text;
}

TTextureFlippings StrToTextureFlippings(std::string_view text)
{
  TTextureFlippings result;
  size_t start = 0;
  while (start <= text.size())
  {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos)
      end = text.size();
    // The part is not trimmed, so in "Vertical, Horizontal" the second name keeps its blank,
    // matches nothing and is skipped.
    const std::string_view part = text.substr(start, end - start);
    for (int i = 0; i < 2; ++i)
      if (SameText(part, TextureFlippingNames[i]))
        result.Include(static_cast<TTextureFlipping>(i));
    start = end + 1;
  }
  return result;
}

std::string VertexFormatsToStr(TVertexFormats formats)
{
  std::string text;
  for (int i = 0; i < VertexFormatCount; ++i)
    if (formats.Contains(static_cast<TVertexFormat>(i)))
    {
      if (!text.empty())
        text += ',';
      text += VertexFormatName(static_cast<TVertexFormat>(i));
    }
  return text;
}

TVertexFormats StrToVertexFormats(std::string_view text)
{
  TVertexFormats result;
  size_t start = 0;
  while (start <= text.size())
  {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos)
      end = text.size();
    TVertexFormat format;
    if (TryVertexFormatFromName(text.substr(start, end - start), format))
      result.Include(format);
    start = end + 1;
  }
  return result;
}

float GetLastValue(const std::vector<float>& values)
{
  if (values.empty())
    throw EArgumentException("GetLastValue: the array is empty");
  return values.back();
}

std::vector<float> NormalizeByLastValue(const std::vector<float>& values)
{
  if (values.empty())
    throw EArgumentException("NormalizeByLastValue: the array is empty");
  // The reciprocal is computed once and applied to every element: {0.5, 1, 2} has the factor 0.5
  // and becomes {0.25, 0.5, 1}.
  const float factor = 1.0f / values.back();
  std::vector<float> result(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    result[i] = values[i] * factor;
  return result;
}

std::string ToValidComponentName(std::string_view name)
{
  std::string result;
  result.reserve(name.size());
  size_t i = 0;
  while (i < name.size())
  {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    // One replacement per code point: skip the continuation bytes of a
    // multi-byte sequence (a stray continuation byte counts on its own).
    size_t length = 1;
    if (lead >= 0xC0)
    {
      // The lead byte gives the expected length, but the loop also stops at the end of name or at
      // the first byte that is no continuation, so a cut-off sequence does not swallow the
      // character after it.
      const size_t expected = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
      while (length < expected && i + length < name.size() &&
             (static_cast<unsigned char>(name[i + length]) & 0xC0) == 0x80)
        ++length;
    }
    result += length == 1 && IsComponentNameChar(lead) ? static_cast<char>(lead) : '_';
    i += length;
  }
  // Tested on the converted text, after all replacements: "2é" first becomes "2_" and then "_2_".
  if (!result.empty() && IsDigit(result[0]))
    result.insert(result.begin(), '_');
  return result;
}

std::string GetUniqueComponentName(TComponent* object, std::string_view name)
{
  std::string result = ToValidComponentName(name);
  // The suffix piles up instead of counting: "Box", "Box_1", "Box_1_1". It holds only valid
  // characters, so the result needs no second conversion.
  while (!IsUniqueComponentName(object, result))
    result += "_1";
  return result;
}

void DirtyHackApplyMeshDataBuffers(TMeshData* meshData, const TVertexBuffer* vertexBuffer,
                                   const TIndexBuffer* indexBuffer)
{
  if (meshData == nullptr)
    return;
  try
  {
    if (vertexBuffer != nullptr)
    {
      // The inner handler says that the vertex copy failed and the outer one adds the function
      // name, so such an error carries both texts; an index failure gets only the outer prefix.
      try
      {
        meshData->VertexBuffer().Assign(*vertexBuffer);
      }
      catch (const Exception& e)
      {
        throw EAbort("failed to copy vertex data to buffer: " + e.Message());
      }
    }
    // Runs after the vertex copy, so if this one throws, meshData already holds the new vertices.
    if (indexBuffer != nullptr && indexBuffer->Buffer() != nullptr)
      meshData->IndexBuffer().Assign(*indexBuffer);
  }
  catch (const Exception& e)
  {
    throw Exception("DirtyHackApplyMeshDataBuffers() : " + e.Message());
  }
}
