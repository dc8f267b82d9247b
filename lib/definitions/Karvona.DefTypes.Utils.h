// Text forms of the definitions' numbers, vectors, colours, matrices and
// arrays, always with the "en-US" rules whatever the machine's locale; the
// flipping and vertex-format sets; component names made from definition Ids;
// string sizes for memory estimates; the hand-over of prepared buffers to
// mesh data.
#pragma once

#include "lib/utils/Karvona.Utils.Strings.h"
#include "platform/fmx/VertexData.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Vectors.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class TMeshData;
class TComponent;

// The flips a texture's bitmap shows; bit 0 Vertical, bit 1 Horizontal.
enum class TTextureFlipping : uint8_t
{
  Vertical,
  Horizontal,
};

class TTextureFlippings
{
public:
  constexpr TTextureFlippings() = default;
  constexpr TTextureFlippings(std::initializer_list<TTextureFlipping> members)
  {
    for (TTextureFlipping m : members)
      Include(m);
  }

  constexpr uint8_t Value() const { return FBits; }
  constexpr bool Contains(TTextureFlipping m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr void Include(TTextureFlipping m) { FBits = static_cast<uint8_t>(FBits | Bit(m)); }
  constexpr void Exclude(TTextureFlipping m) { FBits = static_cast<uint8_t>(FBits & ~Bit(m)); }
  constexpr bool operator==(const TTextureFlippings&) const = default;

private:
  static constexpr uint8_t Bit(TTextureFlipping m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t FBits = 0;
};

// The number grammar of every text form: an optional "+" or "-", digits, an
// optional decimalSeparator with more digits, an optional exponent after "E"
// or "e". Nothing else converts ("inf", "nan", blanks, grouping), nor does a
// value beyond the range of single.
bool TryTextToSingle(std::string_view text, float& value, char decimalSeparator = '.');

// Fixed records from text: split at commas when the text holds one, else at
// blanks; each part trimmed, empty parts skipped, unreadable parts 0;
// surplus values ignored, missing ones 0 (W and the real part included).
TPoint3D StrToPoint3D(std::string_view text);
TVector3D StrToVector3D(std::string_view text);
// X, Y, Z of the imaginary part, then the real part.
TQuaternion3D StrToQuaternion3D(std::string_view text);
TAlphaColorF StrToAlphaColorF(std::string_view text);
TPointF StrToPointF(std::string_view text);

// Components as "0.0000000" (colours "0.0000") joined by separator.
std::string Point3DToStr(const TPoint3D& point, char separator);
std::string Vector3DToStr(const TVector3D& vector, char separator);
std::string Quaternion3DToStr(const TQuaternion3D& quaternion, char separator);
std::string AlphaColorFToStr(const TAlphaColorF& color, bool withAlpha, char separator);
std::string PointFToStr(const TPointF& point, char separator);

// Arrays from text split at blanks only: a comma is part of a number, so
// "1,2" is one unreadable value, 0.
std::vector<float> StrToFloatArray(std::string_view text);
std::vector<int32_t> StrToIntArray(std::string_view text);
// Each value's low eight bits.
std::vector<uint8_t> StrToByteArray(std::string_view text);

std::string FloatArrayToStr(const std::vector<float>& values, char separator);
std::string IntArrayToStr(const std::vector<int32_t>& values, char separator);
// Every byte followed by a blank, the last one too; empty for no bytes.
std::string ByteArrayToStr(const uint8_t* bytes, int64_t count);

// Up to 16 values row by row over the identity; no values give the identity.
TMatrix3D StrToMatrix3D(std::string_view text);
// Appends the 16 elements row by row to builder when given; returns the
// builder's whole text.
std::string Matrix3DToStr(const TMatrix3D& matrix, std::string* builder, char separator);
// Groups of 16 values taken column by column (the transpose of
// StrToMatrix3D), as document arrays store matrices; a trailing incomplete
// group is ignored.
std::vector<TMatrix3D> StrToMatrix3DArray(std::string_view text);
std::vector<TPoint3D> StrToPoint3DArray(std::string_view text);
// Consecutive triples; a trailing incomplete triple is ignored.
std::vector<TPoint3D> FloatArrayToPoint3DArray(const std::vector<float>& values);
// Points with blanks inside, joined by separator.
std::string Point3DArrayToStr(const std::vector<TPoint3D>& points, char separator);

// Member names in value order joined by commas; reading splits at commas
// only, ignores letter case and skips unknown names.
std::string TextureFlippingsToStr(TTextureFlippings flippings);
TTextureFlippings StrToTextureFlippings(std::string_view text);
std::string VertexFormatsToStr(TVertexFormats formats);
TVertexFormats StrToVertexFormats(std::string_view text);

// The last element; EArgumentException for an empty array.
float GetLastValue(const std::vector<float>& values);
// Every element times 1 / the last; EArgumentException for an empty array.
std::vector<float> NormalizeByLastValue(const std::vector<float>& values);

// Each code point outside A-Z, a-z, 0-9 and "_" becomes "_"; a leading digit
// gets "_" in front. An empty name stays empty.
std::string ToValidComponentName(std::string_view name);

// ToValidComponentName of name, with "_1" appended until the name is unique
// for object: the unique-global-name hook decides alone when set; otherwise
// no global component, and no component owned by object or by one of its
// owners (or, for an object without owner, its parents) may have it.
std::string GetUniqueComponentName(TComponent* object, std::string_view name);

// Gives meshData its own copies of the vertex buffer's state and memory and
// of the index buffer's indices; either buffer may be null, and an index
// buffer without memory leaves the indices as they are. Failures raise
// Exception "DirtyHackApplyMeshDataBuffers() : " and the cause.
void DirtyHackApplyMeshDataBuffers(TMeshData* meshData, const TVertexBuffer* vertexBuffer,
                                   const TIndexBuffer* indexBuffer);
