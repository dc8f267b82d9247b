// Record descriptors: the fields of plain records that are handed to shaders
// as arrays of structs, looked up by type name.
#pragma once

#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Unsupported marks a field whose type no shader language has (a string):
// the fields stay described so that their users can name them in errors.
enum class TRecordFieldKind { Integer, Single, Point3D, Vector3D, AlphaColorF, Matrix3D, RecordArray, Boolean, PointF, Unsupported };

struct TRecordField
{
  std::string Name;
  size_t Offset = 0;
  TRecordFieldKind Kind = TRecordFieldKind::Integer;
  // RecordArray: the element's described type and the element count.
  std::string ElementType;
  int Count = 0;
};

struct TRecordDescriptor
{
  std::string TypeName;
  size_t Size = 0;
  std::vector<TRecordField> Fields; // in declaration order
};

// Raises EInvalidOperation when the name is taken, and EArgumentException
// for an array of an undescribed record or a field outside the record.
void RegisterRecord(TRecordDescriptor descriptor);
const TRecordDescriptor* FindRecord(std::string_view typeName);

// One leaf of an array of records: "L[1].F" or "L[0].Inner[1].G".
struct TRecordLeaf
{
  std::string Name;
  TRecordFieldKind Kind;
  size_t Offset; // from the start of the array
};

// The leaves of count records of typeName named arrayName, element by element,
// fields in order, nested arrays expanded. Raises EArgumentException for an
// unknown type.
std::vector<TRecordLeaf> RecordArrayLeaves(std::string_view typeName, std::string_view arrayName, int count);

// Builds a descriptor from member pointers of a default-constructible T.
template <class T>
class TRecordBuilder
{
public:
  explicit TRecordBuilder(std::string typeName)
  {
    FDescriptor.TypeName = std::move(typeName);
    FDescriptor.Size = sizeof(T);
  }

  template <class V>
  TRecordBuilder& Field(std::string name, V T::*member)
  {
    FDescriptor.Fields.push_back({std::move(name), OffsetOf(member), KindOf<V>(), {}, 0});
    return *this;
  }

  // A fixed array of another described record.
  template <class E, size_t N>
  TRecordBuilder& Array(std::string name, E (T::*member)[N], std::string elementType)
  {
    FDescriptor.Fields.push_back(
      {std::move(name), OffsetOf(member), TRecordFieldKind::RecordArray, std::move(elementType), static_cast<int>(N)});
    return *this;
  }

  void Register() { RegisterRecord(std::move(FDescriptor)); }

private:
  template <class M>
  static size_t OffsetOf(M T::*member)
  {
    static const T sample{};
    return static_cast<size_t>(reinterpret_cast<const char*>(&(sample.*member)) -
                               reinterpret_cast<const char*>(&sample));
  }

  template <class V>
  static constexpr TRecordFieldKind KindOf()
  {
    if constexpr (std::is_same_v<V, int32_t>)
      return TRecordFieldKind::Integer;
    else if constexpr (std::is_same_v<V, float>)
      return TRecordFieldKind::Single;
    else if constexpr (std::is_same_v<V, TPoint3D>)
      return TRecordFieldKind::Point3D;
    else if constexpr (std::is_same_v<V, TVector3D>)
      return TRecordFieldKind::Vector3D;
    else if constexpr (std::is_same_v<V, TAlphaColorF>)
      return TRecordFieldKind::AlphaColorF;
    else if constexpr (std::is_same_v<V, TMatrix3D>)
      return TRecordFieldKind::Matrix3D;
    else if constexpr (std::is_same_v<V, bool>)
      return TRecordFieldKind::Boolean;
    else if constexpr (std::is_same_v<V, TPointF>)
      return TRecordFieldKind::PointF;
    else
      return TRecordFieldKind::Unsupported;
  }

  TRecordDescriptor FDescriptor;
};
