/*
 * Keeps record descriptors by type name and flattens arrays of records into named leaves with byte
 * offsets. An element type has to be registered before a record that holds an array of it, so
 * nesting cannot be circular. Entries are not removed or changed once added.
 */
#include "platform/fmx/RecordDescriptor.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NamedLock.h"

#include <map>
#include <mutex>

namespace
{
struct TRecords
{
  TNamedMutex Lock{"the record descriptors' lock"};
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, TRecordDescriptor, std::less<>> ByName;
};

TRecords& Records()
{
  static TRecords records;
  return records;
}

size_t KindSize(TRecordFieldKind kind)
{
  switch (kind)
  {
  case TRecordFieldKind::Integer:
  case TRecordFieldKind::Single:
    return 4;
  case TRecordFieldKind::Point3D:
    return sizeof(TPoint3D);
  case TRecordFieldKind::Vector3D:
    return sizeof(TVector3D);
  case TRecordFieldKind::AlphaColorF:
    return sizeof(TAlphaColorF);
  case TRecordFieldKind::Matrix3D:
    return sizeof(TMatrix3D);
  case TRecordFieldKind::Boolean:
    return sizeof(bool);
  case TRecordFieldKind::PointF:
    return sizeof(TPointF);
  case TRecordFieldKind::RecordArray:
  case TRecordFieldKind::Unsupported:
    break;
  }
  // No size is known for these: arrays are sized by the caller, and unsupported fields are checked
  // by offset alone.
  return 0;
}

void AddLeaves(const TRecordDescriptor& d, const std::string& arrayName, int count, size_t base,
               std::vector<TRecordLeaf>& out)
{
  for (int k = 0; k < count; ++k)
  {
    // With a Size of 32 and base 0, a field F at offset 12 gives "L[1].F" at 32 + 12 = 44.
    const size_t element = base + static_cast<size_t>(k) * d.Size;
    const std::string prefix = arrayName + "[" + std::to_string(k) + "].";
    for (const TRecordField& f : d.Fields)
    {
      if (f.Kind == TRecordFieldKind::RecordArray)
        AddLeaves(*FindRecord(f.ElementType), prefix + f.Name, f.Count, element + f.Offset, out);
      else
        out.push_back({prefix + f.Name, f.Kind, element + f.Offset});
    }
  }
}
} // namespace

void RegisterRecord(TRecordDescriptor descriptor)
{
  TRecords& r = Records();
  std::scoped_lock lock(r.Lock);
  if (r.ByName.count(descriptor.TypeName))
    throw EInvalidOperation("Record type " + descriptor.TypeName + " is already described");
  for (const TRecordField& f : descriptor.Fields)
  {
    uint64_t size = KindSize(f.Kind);
    if (f.Kind == TRecordFieldKind::RecordArray)
    {
      // Searched directly, because FindRecord would take the lock already held here.
      auto element = r.ByName.find(f.ElementType);
      if (element == r.ByName.end() || f.Count < 0)
        throw EArgumentException("Field " + f.Name + " of " + descriptor.TypeName +
                                 " is an array of an undescribed record " + f.ElementType);
      size = static_cast<uint64_t>(element->second.Size) * static_cast<uint64_t>(f.Count);
    }
    // In a 16-byte record a Single at offset 12 ends at 16 and passes; at 13 it would raise.
    if (static_cast<uint64_t>(f.Offset) + size > descriptor.Size)
      throw EArgumentException("Field " + f.Name + " lies outside the record " + descriptor.TypeName);
  }
  const std::string name = descriptor.TypeName;
  r.ByName.emplace(name, std::move(descriptor));
}

const TRecordDescriptor* FindRecord(std::string_view typeName)
{
  TRecords& r = Records();
  std::scoped_lock lock(r.Lock);
  auto found = r.ByName.find(typeName);
  // The pointer outlives the lock, as map nodes stay where they are when others are added.
  return found == r.ByName.end() ? nullptr : &found->second;
}

std::vector<TRecordLeaf> RecordArrayLeaves(std::string_view typeName, std::string_view arrayName, int count)
{
  const TRecordDescriptor* d = FindRecord(typeName);
  if (!d)
    throw EArgumentException("Record type " + std::string(typeName) + " is not described");
  std::vector<TRecordLeaf> out;
  // A count of zero or less leaves the list empty.
  AddLeaves(*d, std::string(arrayName), count, 0, out);
  return out;
}
