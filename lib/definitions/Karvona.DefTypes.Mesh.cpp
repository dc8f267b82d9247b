// TCustomMeshDef: buffers, vertex index map, bounding box, material, static
// GPU buffer and the JSON form.
#include "lib/definitions/Karvona.DefTypes.Mesh.h"

#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/definitions/Karvona.DefTypes.VertexMembers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <mutex>

// Queued GPU work reaches its definition through this token; the definition
// clears it on destruction, under the lock the work runs under.
struct TMeshDefLiveness
{
  // Held for the whole run of a queued piece of work, so a destructor starting meanwhile waits
  // until that work has finished with the definition.
  TNamedMutex Lock{"a mesh definition's liveness lock"};
  // Set by the definition's constructor and null from the start of its destructor. Read it only
  // with Lock held.
  TCustomMeshDef* Def = nullptr;
};

namespace
{
// Vertex format of a new definition. It stays in force until vertex data, an explicit format or
// JSON replaces it.
const TVertexFormats DefaultVertexFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                         TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};

// The twelve arrays of "Vertices", in written order.
struct TVertexArrayKey
{
  const char* Key;
  TVertexFormat Member;
  // 3 for vectors, 2 for texture coordinates, 1 for a packed colour. Reading divides an array's
  // length by this to get its vertex count, so 12 numbers in "Positions" are 4 vertices.
  int Group; // numbers per vertex
};
// ToJSON and ReadValueVertices both walk this table, so a row added here is written and read
// alike. Their branches pick the accessor by colour first, then by Group 2, and treat the rest as
// vectors, so a row of a new shape needs a branch in both.
constexpr TVertexArrayKey VertexArrays[] = {
  {"Positions", TVertexFormat::Vertex, 3},    {"Normals", TVertexFormat::Normal, 3},
  {"Binormals", TVertexFormat::BiNormal, 3},  {"Tangents", TVertexFormat::Tangent, 3},
  {"TexCoord0", TVertexFormat::TexCoord0, 2}, {"TexCoord1", TVertexFormat::TexCoord1, 2},
  {"TexCoord2", TVertexFormat::TexCoord2, 2}, {"TexCoord3", TVertexFormat::TexCoord3, 2},
  {"Color0", TVertexFormat::Color0, 1},       {"Color1", TVertexFormat::Color1, 1},
  {"Color2", TVertexFormat::Color2, 1},       {"Color3", TVertexFormat::Color3, 1},
};

// Set number of a packed colour member: Color0 gives 0, Color3 gives 3. The result means something
// only where IsColor holds.
int ColorSet(TVertexFormat member)
{
  return static_cast<int>(member) - static_cast<int>(TVertexFormat::Color0);
}

// Relies on Color0 to Color3 being consecutive in the enumeration, as the arithmetic in ColorSet
// does.
bool IsColor(TVertexFormat member)
{
  return member >= TVertexFormat::Color0 && member <= TVertexFormat::Color3;
}

// The float slot belonging to a colour set, for set 0 to 3. The caller keeps the range, since the
// cast would accept other numbers too.
TVertexFormat FloatColor(int set)
{
  return static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + set);
}

TVertexFormat TexCoordMember(int set)
{
  return static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + set);
}

// A colour array is written and read for the packed or the float slot of
// its set: colours kept in float slots hold only 8 bits per channel anyway.
bool HasArrayMember(TVertexFormats format, TVertexFormat member)
{
  // For Color2 this is true when the format holds either Color2 or ColorF2, so one JSON array
  // serves both ways of storing the set.
  if (IsColor(member))
    return format.Contains(member) || format.Contains(FloatColor(ColorSet(member)));
  return format.Contains(member);
}

// at lies below the buffer's length.
void WriteVertex(TVertexBuffer& buffer, TVertexMembers& members, int at, const TVertexData& v)
{
  // The buffer's format decides what is stored: data for a member the format lacks is dropped, and
  // a set the vertex does not carry leaves its slot unwritten.
  const TVertexFormats format = buffer.Format();
  if (format.Contains(TVertexFormat::Vertex))
    members.Write(TVertexFormat::Vertex, at, v.Position);
  if (format.Contains(TVertexFormat::Normal))
    members.Write(TVertexFormat::Normal, at, v.Normal);
  if (format.Contains(TVertexFormat::BiNormal))
    members.Write(TVertexFormat::BiNormal, at, v.Binormal);
  if (format.Contains(TVertexFormat::Tangent))
    members.Write(TVertexFormat::Tangent, at, v.Tangent);
  // Four is the number of sets a format can name here; further entries in the vertex are ignored.
  for (int set = 0; set < 4 && set < static_cast<int>(v.TexCoords.size()); ++set)
    if (format.Contains(TexCoordMember(set)))
      members.Write(TexCoordMember(set), at, v.TexCoords[set]);
  // Colours go through the buffer rather than the member accessor because the set may sit in a
  // packed or a float slot. The test therefore asks for either one.
  for (int set = 0; set < 4 && set < static_cast<int>(v.Colors.size()); ++set)
    if (HasArrayMember(format, static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + set)))
      buffer.SetColor(set, at, v.Colors[set].ToAlphaColor());
}

// Throws unless index..index+count-1 lies inside the given elements. A count of 0 is accepted even
// at index == length.
void CheckRange(int32_t index, int32_t count, size_t length)
{
  // The sum is made in 64 bits: index 2147483647 with count 1 would overflow an int32_t and could
  // slip past the comparison.
  if (index < 0 || count < 0 || static_cast<int64_t>(index) + count > static_cast<int64_t>(length))
    throw ERangeError(Format("range %d, count %d lies outside the %d elements given",
                             {index, count, static_cast<int64_t>(length)}));
}

// The length of a buffer grown by extra elements; ERangeError beyond what a
// buffer can hold.
int GrownLength(int current, int64_t extra)
{
  // Callers pass extra already widened. 715827883 triangles need 2147483649 indices, which is
  // above INT_MAX and is refused here instead of wrapping to a negative length.
  const int64_t total = static_cast<int64_t>(current) + extra;
  if (total > INT_MAX)
    throw ERangeError(Format("a buffer of %d elements cannot hold %d more", {current, extra}));
  return static_cast<int>(total);
}

std::unique_ptr<TJSONArray> NumberArray()
{
  return std::make_unique<TJSONArray>();
}

// A missing key gives false just as other text does, and the readers then take the data as the
// "Binary" form.
bool ValuesDataType(const TJSONObject& value, std::string_view key)
{
  const TJSONValue* found = value.GetValue(key);
  return found != nullptr && found->Value() == "Values";
}
} // namespace

// ---------------------------------------------------------------------------
// Life cycle

TCustomMeshDef::TCustomMeshDef(TCustomDef* owner)
  : TTransformDef(owner), FVertexFormat(DefaultVertexFormat), FLiveness(std::make_shared<TMeshDefLiveness>())
{
  FLiveness->Def = this;
}

TCustomMeshDef::~TCustomMeshDef()
{
  {
    // The definition is cut off from queued work before anything is torn down, so work that runs
    // later finds null and does not touch half-destroyed fields. The lock covers only this step.
    std::lock_guard lock(FLiveness->Lock);
    FLiveness->Def = nullptr;
  }
  // Unlinking acts only on a linked definition and releases its buffer object too. The separate
  // release after it serves a definition that made its own object.
  UnlinkMeshBuffer();
  ReleaseBufferObject();
  FMaterial.reset();
  FInstances.clear();
  FreeBuffers();
}

// FVertexFormat and FIndexFormat are kept, so buffers made later without a given format take the
// same layout as before.
void TCustomMeshDef::FreeBuffers()
{
  FIndexSource.Reset();
  FVertexSource.Reset();
}

// ---------------------------------------------------------------------------
// Buffers

void TCustomMeshDef::ReplaceVertexSource(std::unique_ptr<TVertexBuffer> buffer)
{
  // Unlinking comes first because a linked definition gives up both borrowed buffers and the
  // shared GPU object together: replacing its vertices leaves it without indices until new ones
  // are set. A null buffer leaves no vertex source. Neither the bounding box nor the static GPU
  // buffer is brought up to date here; BoundingBoxChanged and UpdateMeshBuffer do that.
  UnlinkMeshBuffer();
  FVertexSource.Own(std::move(buffer));
}

void TCustomMeshDef::ReplaceIndexSource(std::unique_ptr<TIndexBuffer> buffer)
{
  // Same rule as for the vertex source: on a linked definition this drops the borrowed vertices as
  // well, so set both sources again after linking.
  UnlinkMeshBuffer();
  FIndexSource.Own(std::move(buffer));
}

void TCustomMeshDef::CreateVertexSource(TVertexFormats format)
{
  FVertexFormat = format;
  ReplaceVertexSource(std::make_unique<TVertexBuffer>(format));
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat format)
{
  FIndexFormat = format;
  ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, format));
}

void TCustomMeshDef::SetVertices(const TVertexBuffer* vertices)
{
  // The new buffer is filled before the old source is let go, so vertices may point at this
  // definition's current source. With null, the result is an empty buffer in FVertexFormat rather
  // than no buffer.
  auto buffer = std::make_unique<TVertexBuffer>(vertices ? vertices->Format() : FVertexFormat);
  if (vertices)
    buffer->Assign(*vertices);
  ReplaceVertexSource(std::move(buffer));
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* indices)
{
  // Built before the replacement for the same reason as in SetVertices; null gives an empty buffer
  // in FIndexFormat.
  auto buffer = std::make_unique<TIndexBuffer>(0, indices ? indices->Format() : FIndexFormat);
  if (indices)
    buffer->Assign(*indices);
  ReplaceIndexSource(std::move(buffer));
}

// Position, normal, binormal and tangent are included regardless of the data; texture and colour
// sets follow the vertex. Two texture coordinates and one colour add TexCoord0, TexCoord1 and
// ColorF0. Colours get float slots here, not packed ones. Null leaves the format as it was.
void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* vertex)
{
  if (vertex == nullptr)
    return;
  TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                        TVertexFormat::Tangent};
  for (int set = 0; set < 4 && set < static_cast<int>(vertex->TexCoords.size()); ++set)
    format.Include(TexCoordMember(set));
  for (int set = 0; set < 4 && set < static_cast<int>(vertex->Colors.size()); ++set)
    format.Include(FloatColor(set));
  FVertexFormat = format;
}

void TCustomMeshDef::AddVertices(const std::vector<TVertexData>& vertices, int32_t index, int32_t count)
{
  // An empty list removes the vertex source, whatever index and count say, because the range is
  // checked only afterwards.
  if (vertices.empty())
  {
    ReplaceVertexSource(nullptr);
    return;
  }
  // Checked before the format or the source changes, so a bad range leaves the definition
  // untouched.
  CheckRange(index, count, vertices.size());
  // The first element of the whole list sets the format, even when index starts further on.
  // Vertices with more sets than that one lose the extra sets in WriteVertex.
  SetVertexFormatByVertexData(&vertices.front());
  auto buffer = std::make_unique<TVertexBuffer>(FVertexFormat, count);
  TVertexMembers members(*buffer);
  for (int32_t i = 0; i < count; ++i)
    WriteVertex(*buffer, members, i, vertices[index + i]);
  ReplaceVertexSource(std::move(buffer));
}

void TCustomMeshDef::AppendVertices(const std::vector<TVertexData>& vertices, int32_t index, int32_t count)
{
  if (vertices.empty())
    return;
  CheckRange(index, count, vertices.size());
  // With no source yet, the first append acts as AddVertices and so also chooses the format. Later
  // appends keep the existing buffer's format and drop whatever it has no slot for.
  if (!FVertexSource)
  {
    AddVertices(vertices, index, count);
    return;
  }
  const int first = FVertexSource->Length();
  // The length grows before the accessor is made, so the accessor is built on the grown buffer.
  // With 4 vertices present and 3 appended, the length becomes 7 and slots 4 to 6 are written.
  FVertexSource->SetLength(GrownLength(first, count));
  TVertexMembers members(*FVertexSource);
  for (int32_t i = 0; i < count; ++i)
    WriteVertex(*FVertexSource, members, first + i, vertices[index + i]);
}

void TCustomMeshDef::AddIndices(const std::vector<uint32_t>& indices, int32_t index, int32_t count, int32_t)
{
  // Unlike AddVertices, an empty list with count 0 leaves an empty index buffer rather than none.
  // The unnamed last parameter has no effect in this overload; indices are stored as given.
  CheckRange(index, count, indices.size());
  auto buffer = std::make_unique<TIndexBuffer>(count, FIndexFormat);
  for (int32_t i = 0; i < count; ++i)
    buffer->SetIndices(i, indices[index + i]);
  ReplaceIndexSource(std::move(buffer));
}

void TCustomMeshDef::AddIndices(const std::vector<TTriangleIndex>& triangles, int32_t index, int32_t count,
                                int32_t offset)
{
  CheckRange(index, count, triangles.size());
  // The multiplication is done in 64 bits so that GrownLength sees the true total and can refuse
  // it.
  auto buffer = std::make_unique<TIndexBuffer>(GrownLength(0, 3 * static_cast<int64_t>(count)), FIndexFormat);
  for (int32_t t = 0; t < count; ++t)
    for (int corner = 0; corner < 3; ++corner)
      buffer->SetIndices(3 * t + corner, triangles[index + t][corner] - static_cast<uint32_t>(offset));
  ReplaceIndexSource(std::move(buffer));
}

void TCustomMeshDef::AppendIndices(const std::vector<uint32_t>& indices, int32_t index, int32_t count, int32_t)
{
  CheckRange(index, count, indices.size());
  // The first append starts from an empty buffer in FIndexFormat; after that the existing buffer's
  // own format applies.
  if (!FIndexSource)
    FIndexSource.Own(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  const int first = FIndexSource->Length();
  FIndexSource->SetLength(GrownLength(first, count));
  for (int32_t i = 0; i < count; ++i)
    FIndexSource->SetIndices(first + i, indices[index + i]);
}

void TCustomMeshDef::AppendIndices(const std::vector<TTriangleIndex>& triangles, int32_t index, int32_t count,
                                   int32_t offset)
{
  CheckRange(index, count, triangles.size());
  if (!FIndexSource)
    FIndexSource.Own(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  // The old length is where the new triangles start. With 6 indices present, corner 2 of the
  // second appended triangle lands at 6 + 3 + 2 = 11.
  const int first = FIndexSource->Length();
  FIndexSource->SetLength(GrownLength(first, 3 * static_cast<int64_t>(count)));
  for (int32_t t = 0; t < count; ++t)
    for (int corner = 0; corner < 3; ++corner)
      FIndexSource->SetIndices(first + 3 * t + corner, triangles[index + t][corner] - static_cast<uint32_t>(offset));
}

// Positions come back as stored, without the definition's transform, unlike the corners of
// GetBoundingBox. The list is empty when there is no source or its format has no positions.
std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const
{
  std::vector<TPoint3D> positions;
  const TVertexBuffer* vertices = GetVertexSource();
  if (vertices == nullptr || !vertices->Format().Contains(TVertexFormat::Vertex))
    return positions;
  positions.reserve(static_cast<size_t>(vertices->Length()));
  for (int i = 0; i < vertices->Length(); ++i)
    positions.push_back(vertices->Vertices(i));
  return positions;
}

// ---------------------------------------------------------------------------
// Vertex index map

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap* map, int32_t offset)
{
  // An offset of 0 means a fresh start and replaces the whole map. To merge entries without
  // shifting them, call AppendVertexIndexMap directly.
  if (offset == 0)
    FVertexIndexMap.Assign(map);
  else
    AppendVertexIndexMap(map, offset);
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap* map, int32_t offset)
{
  if (map == nullptr)
    return;
  // Every key is checked first, so a duplicate adds nothing.
  for (const auto& pair : *map)
    if (FVertexIndexMap.ContainsKey(pair.Key))
      throw EListError("Duplicates not allowed");
  for (const auto& pair : *map)
  {
    // The list is copied because the caller's map is const and must keep its numbers. Here the
    // offset is added: key 7 with 0, 2 and offset 100 is stored as 100, 102.
    std::vector<uint32_t> indices = pair.Value;
    for (uint32_t& i : indices)
      i += static_cast<uint32_t>(offset);
    FVertexIndexMap.Add(pair.Key, std::move(indices));
  }
}

// ---------------------------------------------------------------------------
// Transform and box

void TCustomMeshDef::ApplyTransformation(const TMatrix3D& matrix)
{
  // Points are multiplied from the left, as in GetBoundingBox, so the new matrix takes effect
  // after the transform already set. Swapping the operands would change the result for most
  // combinations of rotation and translation.
  SetTransform(Transform() * matrix);
}

void TCustomMeshDef::BoundingBoxChanged()
{
  // The box is recomputed at once, not on the next request, so call this after the new vertices
  // and transform are in place.
  FBoundingBoxUpdateNeeded = true;
  GetBoundingBox();
}

TBoundingBox TCustomMeshDef::GetBoundingBox()
{
  if (!FBoundingBoxUpdateNeeded)
    return FBoundingBox;
  // Cleared ahead of the early return, so the empty box of a definition without positions is
  // cached as well and not worked out on every call.
  FBoundingBoxUpdateNeeded = false;
  FBoundingBox = {};
  // The size test protects the read of vertex 0 below, which seeds both corners.
  if (!FVertexSource || FVertexSource->Size() == 0 ||
      !FVertexSource->Format().Contains(TVertexFormat::Vertex))
    return FBoundingBox;
  const TMatrix3D& local = Transform();
  // Both corners start at the first vertex rather than at zero: X values from 5 to 7 must give 5
  // and 7, not 0 and 7.
  TPoint3D lo = FVertexSource->Vertices(0) * local, hi = lo;
  for (int i = 1; i < FVertexSource->Length(); ++i)
  {
    // Each vertex is transformed before it is compared, so the box fits the rotated shape closely.
    // Transforming the corners of an untransformed box would give a looser one.
    const TPoint3D p = FVertexSource->Vertices(i) * local;
    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
  }
  FBoundingBox = TBoundingBox(lo, hi).Normalize();
  return FBoundingBox;
}

// ---------------------------------------------------------------------------
// Material

void TCustomMeshDef::SetMaterial(std::unique_ptr<TMaterialRefDef> value)
{
  // Takes ownership and drops the previous reference; null leaves the mesh without a material.
  FMaterial = std::move(value);
}

void TCustomMeshDef::SetMaterialReference(TMaterialDef* material)
{
  // Null is ignored rather than detaching the material; SetMaterial with null does that.
  if (material == nullptr)
    return;
  if (!FMaterial)
    FMaterial = std::make_unique<TMaterialRefDef>();
  // The Id is stored beside the pointer because ToJSON writes the Id alone, and a reference read
  // from JSON starts with nothing else.
  if (const TCustomDef* def = material)
    FMaterial->SetId(def->Id());
  FMaterial->SetReference(material);
}

// ---------------------------------------------------------------------------
// Static GPU buffer

bool TCustomMeshDef::HasDataToPush() const
{
  // Both buffers must hold something, so a mesh with vertices but no indices gets no static GPU
  // buffer.
  return FVertexSource && FIndexSource && FVertexSource->Length() > 0 &&
         FIndexSource->Length() > 0;
}

void TCustomMeshDef::PushBuffers(TMeshBufferObject& object) const
{
  // Each source is tested on its own because queued creation calls this without asking
  // HasDataToPush again, and a source may have gone since the work was queued.
  if (FVertexSource)
    object.PushData(TMeshBufferComponent::All, FVertexSource.Get());
  if (FIndexSource)
    object.PushData(TMeshBufferComponent::Indices, FIndexSource->Buffer(),
                    static_cast<int64_t>(FIndexSource->Size()));
}

void TCustomMeshDef::ReleaseBufferObject()
{
  if (!FBufferObject)
    return;
  // An object made by LinkMeshBuffer shares another mesh's GPU buffers: let
  // go of them rather than free them.
  if (FBufferObjectShared)
    FBufferObject->ClearAssignedBufferObject();
  // Reset together with the object; left set, it would make the next object, built by this
  // definition itself, be treated as a shared one.
  FBufferObjectShared = false;
  FBufferObject.reset();
}

void TCustomMeshDef::QueueForDefinition(std::function<void(TCustomMeshDef&)> work)
{
  // The work holds the token instead of a pointer to the definition, so the lock and the Def field
  // still exist if the definition is destroyed before the work runs.
  std::shared_ptr<TMeshDefLiveness> token = FLiveness;
  TThread::Queue([token, work = std::move(work)] {
    // The lock spans both the test and the work. Released in between, it would let the definition
    // be destroyed while the work uses it.
    std::lock_guard lock(token->Lock);
    if (token->Def != nullptr)
      work(*token->Def);
  });
}

// kind is passed by value because the object it was read from has usually been released before
// this work runs.
void TCustomMeshDef::QueueBufferObjectCreation(TKarvonaPrimitivesKind kind)
{
  QueueForDefinition([kind](TCustomMeshDef& def) {
    // The new object is complete before the old one is released, so an exception while pushing
    // data leaves the current object in place.
    std::unique_ptr<TMeshBufferObject> object = CreateMeshBufferObject(nullptr);
    object->SetKind(kind);
    def.PushBuffers(*object);
    // The pointer handed over stays valid after the move below, since moving the unique_ptr does
    // not move the object it owns.
    object->SetStaticBuffer(object.get());
    // Another object may have been installed between queueing and now, for instance by a second
    // queued creation.
    def.ReleaseBufferObject();
    def.FBufferObject = std::move(object);
  });
}

void TCustomMeshDef::SetIsStatic(bool value)
{
  if (!value)
  {
    // Only the GPU object goes; the vertex and index sources stay and can be pushed again later.
    ReleaseBufferObject();
    FIsStatic = false;
    return;
  }
  // A static definition whose object is still to be created does not stop here and queues another
  // creation.
  if (FIsStatic && FBufferObject)
    return;
  // Primitives are drawn as triangles unless a previous object says otherwise; its kind is carried
  // over to the new one.
  TKarvonaPrimitivesKind kind = TKarvonaPrimitivesKind::Triangles;
  if (FBufferObject)
  {
    kind = FBufferObject->Kind();
    if (FBufferObjectShared)
      FBufferObject->ClearAssignedBufferObject();
    FBufferObjectShared = false;
    // Ownership passes to a shared_ptr because a lambda holding a unique_ptr could not be copied.
    // The queued lambda drops its reference, so the object is not freed by this call directly.
    std::shared_ptr<TMeshBufferObject> old(FBufferObject.release());
    TThread::Queue([old]() mutable { old.reset(); });
  }
  // Without data the flag keeps its earlier value, so setting true on an empty mesh that was not
  // static leaves it not static.
  if (!HasDataToPush())
    return;
  // The flag is set before the object exists: code seeing FIsStatic must still test FBufferObject,
  // as RefreshMeshBuffer does.
  FIsStatic = true;
  QueueBufferObjectCreation(kind);
}

void TCustomMeshDef::RefreshMeshBuffer(bool async)
{
  // Pushes the current data into the existing object and never creates one; UpdateMeshBuffer is
  // the way to get a new object. The lambda captures nothing and tests its conditions when it
  // runs, so the same code serves the immediate and the queued case.
  const auto push = [](TCustomMeshDef& def) {
    if (def.FIsStatic && def.FBufferObject && def.HasDataToPush())
      def.PushBuffers(*def.FBufferObject);
  };
  if (async)
    QueueForDefinition(push);
  else
    push(*this);
}

void TCustomMeshDef::UpdateMeshBuffer()
{
  // The kind is read before the release destroys the object holding it.
  const TKarvonaPrimitivesKind kind = FBufferObject ? FBufferObject->Kind() : TKarvonaPrimitivesKind::Triangles;
  ReleaseBufferObject();
  // A definition that is not static ends up without an object. A static one that shared another
  // mesh's GPU buffers gets an object of its own, filled from its current sources.
  if (FIsStatic && HasDataToPush())
    QueueBufferObjectCreation(kind);
}

void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* bufferObject, TVertexBuffer* vertices,
                                    TIndexBuffer* indices)
{
  // What is given may be this definition's own (or what it borrows already):
  // that stays as it is, and only the rest is let go of, once the new
  // object has read the one given.
  const bool ownObject = bufferObject != nullptr && bufferObject == FBufferObject.get();
  const bool ownVertices = vertices != nullptr && vertices == FVertexSource.Get();
  const bool ownIndices = indices != nullptr && indices == FIndexSource.Get();
  if (!ownObject)
  {
    // The new object takes over the given one's buffers before the current object is released,
    // because the given one may depend on it.
    std::unique_ptr<TMeshBufferObject> object = CreateMeshBufferObject(nullptr);
    object->AssignBufferObject(bufferObject);
    ReleaseBufferObject();
    FBufferObject = std::move(object);
    FBufferObjectShared = true;
  }
  // Borrowing leaves ownership with the caller, so the buffers must outlive the link, which lasts
  // until UnlinkMeshBuffer runs or a source is replaced.
  if (!ownVertices)
    FVertexSource.Borrow(vertices);
  if (!ownIndices)
    FIndexSource.Borrow(indices);
  // Makes the next unlink drop object, vertices and indices together, including any of them that
  // was this definition's own before.
  FBuffersLinked = true;
  FIsStatic = true;
}

void TCustomMeshDef::UnlinkMeshBuffer()
{
  // Sources that were never linked pass through untouched. This test lets the replace methods call
  // here every time without losing the other buffer.
  if (!FBuffersLinked)
    return;
  ReleaseBufferObject();
  FreeBuffers();
  FBuffersLinked = false;
}

// ---------------------------------------------------------------------------
// Size and JSON

int64_t TCustomMeshDef::GetSize() const
{
  // Borrowed buffers count in full, so linked meshes each report the same vertex and index bytes.
  // The material adds only the size of its reference.
  int64_t size = TTransformDef::GetSize();
  if (FBufferObject)
    size += static_cast<int64_t>(sizeof(TMeshBufferObject));
  if (FVertexSource)
    size += static_cast<int64_t>(sizeof(TVertexBuffer) + FVertexSource->Size());
  if (FIndexSource)
    size += static_cast<int64_t>(sizeof(TIndexBuffer) + FIndexSource->Size());
  if (FMaterial)
    size += static_cast<int64_t>(sizeof(TMaterialRefDef));
  return size;
}

std::unique_ptr<TJSONObject> TCustomMeshDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  json->AddPair("IsStatic", FIsStatic);
  json->AddPair("VertexFormat", VertexFormatsToStr(FVertexFormat));
  // FromJSON reads vertices, indices and the index map only when this count is above 0.
  json->AddPair("VertexCount", FVertexSource ? FVertexSource->Length() : 0);
  json->AddPair("VerticesDataType", "Values");

  auto vertices = std::make_unique<TJSONObject>();
  if (const TVertexBuffer* buffer = FVertexSource.Get())
  {
    const TVertexFormats format = buffer->Format();
    for (const TVertexArrayKey& array : VertexArrays)
    {
      // With a vertex source, every key of the table is written, and a member the format lacks
      // gets an empty array. Without a source, "Vertices" is an empty object.
      auto values = NumberArray();
      if (HasArrayMember(format, array.Member))
        for (int i = 0; i < buffer->Length(); ++i)
        {
          if (IsColor(array.Member))
          {
            // Widened to 64 bits because a packed colour uses all 32: 0xFFFFFFFF must be written
            // as 4294967295, not as -1.
            values->Add(static_cast<int64_t>(buffer->Color(ColorSet(array.Member), i)));
            continue;
          }
          if (array.Group == 2)
          {
            const TPointF t = buffer->TexCoord(static_cast<int>(array.Member) - static_cast<int>(TVertexFormat::TexCoord0), i);
            values->Add(static_cast<double>(t.X)).Add(static_cast<double>(t.Y));
            continue;
          }
          TPoint3D p;
          switch (array.Member)
          {
          case TVertexFormat::Vertex: p = buffer->Vertices(i); break;
          case TVertexFormat::Normal: p = buffer->Normals(i); break;
          case TVertexFormat::BiNormal: p = buffer->BiNormals(i); break;
          // Tangent is the one group of three left in the table, so it needs no case of its own.
          default: p = buffer->Tangents(i); break;
          }
          values->Add(static_cast<double>(p.X)).Add(static_cast<double>(p.Y)).Add(static_cast<double>(p.Z));
        }
      vertices->AddPair(array.Key, std::move(values));
    }
  }
  json->AddPair("Vertices", std::move(vertices));

  json->AddPair("IndexFormat", static_cast<int>(FIndexFormat));
  json->AddPair("IndexCount", FIndexSource ? FIndexSource->Length() : 0);
  json->AddPair("IndicesDataType", "Values");
  auto indices = NumberArray();
  if (FIndexSource)
    for (int i = 0; i < FIndexSource->Length(); ++i)
      indices->Add(static_cast<int64_t>(FIndexSource->Indices(i)));
  json->AddPair("Indices", std::move(indices));

  auto map = std::make_unique<TJSONObject>();
  for (const auto& pair : FVertexIndexMap)
  {
    auto list = NumberArray();
    for (uint32_t i : pair.Value)
      list->Add(static_cast<int64_t>(i));
    // JSON names are strings, so key 7 becomes "7"; FromJSON turns it back into a number and
    // checks its range.
    map->AddPair(std::to_string(pair.Key), std::move(list));
  }
  json->AddPair("VertexIndexMap", std::move(map));
  json->AddPair("FaceOrientation", static_cast<int>(FFaceOrientation));
  // Just the Id is written, not the material itself. The null written otherwise is skipped on
  // reading and leaves the material already set in place.
  if (FMaterial)
    json->AddPair("Material", FMaterial->Id());
  else
    json->AddPair("Material", std::make_unique<TJSONNull>());
  auto instances = std::make_unique<TJSONArray>();
  for (const auto& instance : FInstances)
    instances->Add(instance->ToJSON());
  json->AddPair("Instances", std::move(instances));
  return json;
}

namespace
{
// "Vertices" in the "Values" form: every present array is a whole number of
// groups, none longer than the count, and the longest covers it.
std::unique_ptr<TVertexBuffer> ReadValueVertices(const TJSONValue& found, TVertexFormats format, int32_t count)
{
  const auto* object = found.TryAs<TJSONObject>();
  if (object == nullptr)
    throw Exception("invalid json data type for \"Vertices\"");
  // Parallel to VertexArrays, with null for a key that is absent. The pointers refer into the
  // parsed JSON, which outlives this function.
  const TJSONArray* arrays[std::size(VertexArrays)] = {};
  int64_t longest = 0;
  for (size_t a = 0; a < std::size(VertexArrays); ++a)
  {
    const TJSONValue* value = object->GetValue(VertexArrays[a].Key);
    if (value == nullptr)
      continue;
    const TJSONArray& array = value->As<TJSONArray>();
    const int group = VertexArrays[a].Group;
    // For example, 7 numbers in "Positions" leave a remainder of 1 and are refused, since the last
    // vertex would be incomplete.
    if (array.Count() % group != 0)
      throw Exception(Format("\"%s\" holds %d numbers, not a whole number of groups of %d",
                             {VertexArrays[a].Key, array.Count(), group}));
    const int64_t groups = array.Count() / group;
    if (groups > count)
      throw Exception(Format("\"%s\" holds %d vertices, more than \"VertexCount\" %d",
                             {VertexArrays[a].Key, groups, count}));
    longest = std::max(longest, groups);
    arrays[a] = &array;
  }
  // At least one array must reach the count, so a large "VertexCount" with little data fails
  // before a buffer of that size is made. A count of 100 with 30 numbers in "Positions" gives 10
  // vertices and raises.
  if (longest < count)
    throw Exception(Format("\"VertexCount\" %d is more than the %d vertices \"Vertices\" holds", {count, longest}));

  auto buffer = std::make_unique<TVertexBuffer>(format, count);
  for (size_t a = 0; a < std::size(VertexArrays); ++a)
  {
    const TVertexArrayKey& key = VertexArrays[a];
    // Arrays of members outside the format were checked above but are not stored.
    if (arrays[a] == nullptr || !HasArrayMember(format, key.Member))
      continue;
    const TJSONArray& array = *arrays[a];
    const auto number = [&array](int i) -> const TJSONNumber& { return array.Items(i).As<TJSONNumber>(); };
    // An array may be shorter than the count; the vertices past its end are not written for that
    // member.
    const int vertices = array.Count() / key.Group;
    for (int v = 0; v < vertices; ++v)
    {
      const int at = v * key.Group;
      if (IsColor(key.Member))
      {
        const TJSONNumber& n = number(at);
        const int64_t color = n.AsInt64();
        // Tested as a 64-bit number before the cast, which would otherwise silently cut off the
        // higher bits.
        if (color < 0 || color > UINT32_MAX)
          throw Exception(Format("\"%s\" holds the colour %s, outside 0 to 4294967295", {key.Key, n.Value()}));
        buffer->SetColor(ColorSet(key.Member), v, static_cast<TAlphaColor>(color));
      }
      else if (key.Group == 2)
        buffer->SetTexCoord(static_cast<int>(key.Member) - static_cast<int>(TVertexFormat::TexCoord0), v,
                            {static_cast<float>(number(at).AsDouble()), static_cast<float>(number(at + 1).AsDouble())});
      else
      {
        const TPoint3D p(static_cast<float>(number(at).AsDouble()), static_cast<float>(number(at + 1).AsDouble()),
                         static_cast<float>(number(at + 2).AsDouble()));
        switch (key.Member)
        {
        case TVertexFormat::Vertex: buffer->SetVertices(v, p); break;
        case TVertexFormat::Normal: buffer->SetNormals(v, p); break;
        case TVertexFormat::BiNormal: buffer->SetBiNormals(v, p); break;
        default: buffer->SetTangents(v, p); break;
        }
      }
    }
  }
  return buffer;
}

// Bytes of the "Binary" form: exactly count elements of elementSize.
std::vector<uint8_t> ReadBinary(const TJSONValue& found, const char* key, const char* countKey, int32_t count,
                                uint32_t elementSize)
{
  std::vector<uint8_t> bytes = StrToByteArray(found.Value());
  // Multiplied in 64 bits: 200000000 elements of 32 bytes need 6400000000, which 32 bits cannot
  // hold.
  const int64_t needed = static_cast<int64_t>(count) * elementSize;
  if (static_cast<int64_t>(bytes.size()) != needed)
    throw Exception(Format("\"%s\" holds %d bytes where \"%s\" %d needs %d",
                           {key, static_cast<int64_t>(bytes.size()), countKey, count, needed}));
  return bytes;
}
} // namespace

std::unique_ptr<TIndexBuffer> TCustomMeshDef::ReadJSONIndices(const TJSONObject& value, TIndexFormat format,
                                                              int32_t count)
{
  const TJSONValue* found = value.GetValue("Indices");
  // Null tells FromJSON to keep the current index source.
  if (found == nullptr)
    return nullptr;
  // The count is checked against the data before a buffer of that size is
  // made.
  if (!ValuesDataType(value, "IndicesDataType"))
  {
    const std::vector<uint8_t> bytes =
      ReadBinary(*found, "Indices", "IndexCount", count, TIndexBuffer(0, format).IndexSize());
    auto buffer = std::make_unique<TIndexBuffer>(count, format);
    std::copy(bytes.begin(), bytes.end(), buffer->Buffer());
    return buffer;
  }
  const auto* array = found->TryAs<TJSONArray>();
  if (array == nullptr)
    throw Exception("invalid json data type for \"Indices\"");
  // The match is exact in both directions, unlike vertex arrays, where a single array may be
  // shorter than the count.
  if (array->Count() != count)
    throw Exception(Format("\"Indices\" holds %d indices where \"IndexCount\" is %d", {array->Count(), count}));
  auto buffer = std::make_unique<TIndexBuffer>(count, format);
  for (int i = 0; i < count; ++i)
  {
    const int32_t index = JSONNumberToInt(array->Items(i).As<TJSONNumber>());
    // Checked before the cast to unsigned, which would turn -1 into 4294967295.
    if (index < 0)
      throw Exception(Format("index %d in \"Indices\" is negative", {index}));
    buffer->SetIndices(i, static_cast<uint32_t>(index));
  }
  return buffer;
}

void TCustomMeshDef::CheckIndices(const TIndexBuffer* indices, int64_t vertexCount, const std::string& owner)
{
  // No index buffer means nothing to check. The comparison below runs in 64 bits, and a vertex
  // count of 0 rejects every index.
  if (indices == nullptr)
    return;
  for (int i = 0; i < indices->Length(); ++i)
    if (indices->Indices(i) >= vertexCount)
      throw Exception(Format("index %u in \"Indices\" of \"%s\" is not below the vertex count %d",
                             {indices->Indices(i), owner, vertexCount}));
}

void TCustomMeshDef::CheckVertexIndexMap(const TVertexIndexMap& map, int64_t vertexCount, const std::string& owner)
{
  for (const auto& pair : map)
    for (uint32_t index : pair.Value)
      if (index >= vertexCount)
        throw Exception(Format("vertex index %u of \"%u\" in \"VertexIndexMap\" of \"%s\" is not below the "
                               "vertex count %d",
                               {index, pair.Key, owner, vertexCount}));
}

void TCustomMeshDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TTransformDef::FromJSON(model, value);

  // Everything is read and checked into these first, so a failure replaces
  // nothing.
  const TVertexFormats vertexFormat = StrToVertexFormats(ReadJSONString(value, "VertexFormat", ""));
  std::unique_ptr<TVertexBuffer> vertices;
  std::unique_ptr<TIndexBuffer> indices;
  // Starts as the current format, so input without vertices leaves it unchanged.
  TIndexFormat indexFormat = FIndexFormat;
  std::unique_ptr<TVertexIndexMap> map;

  const int32_t vertexCount = ReadJSONInteger(value, "VertexCount", 0);
  if (vertexCount > 0)
  {
    if (const TJSONValue* found = value.GetValue("Vertices"))
    {
      if (ValuesDataType(value, "VerticesDataType"))
        vertices = ReadValueVertices(*found, vertexFormat, vertexCount);
      else
      {
        // The count is checked against the bytes before the buffer is made.
        const std::vector<uint8_t> bytes =
          ReadBinary(*found, "Vertices", "VertexCount", vertexCount, GetVertexSize(vertexFormat));
        vertices = std::make_unique<TVertexBuffer>(vertexFormat, vertexCount);
        std::copy(bytes.begin(), bytes.end(), vertices->Buffer());
      }
    }
    // Indices are checked against the vertices the definition will have afterwards: the new ones,
    // or the current source when "Vertices" is absent.
    const TVertexBuffer* addressed = vertices ? vertices.get() : FVertexSource.Get();
    const int64_t addressable = addressed ? addressed->Length() : 0;

    const int32_t format = ReadJSONInteger(value, "IndexFormat", 0);
    if (format < 0 || format > 1)
      throw Exception(Format("\"IndexFormat\" %d is neither 0 nor 1", {format}));
    indexFormat = static_cast<TIndexFormat>(format);
    const int32_t indexCount = ReadJSONInteger(value, "IndexCount", 0);
    if (indexCount > 0)
    {
      indices = ReadJSONIndices(value, indexFormat, indexCount);
      CheckIndices(indices.get(), addressable, Id());
    }

    if (const TJSONValue* found = value.GetValue("VertexIndexMap"))
    {
      // Works on a copy of the current map, so entries read are added to those present, and an
      // error halfway leaves the definition's own map as it was.
      map = std::make_unique<TVertexIndexMap>(FVertexIndexMap);
      for (const TJSONPair& pair : found->As<TJSONObject>())
      {
        int64_t key = 0;
        // Keys must fit a uint32_t: "-1", "4294967296" and "abc" are all refused.
        if (!TryStrToInt64(pair.JsonString(), key) || key < 0 || key > UINT32_MAX)
          throw Exception(Format("unexpected value in VertexIndexMap - ordinal values expected, but \"%s\" found",
                                 {pair.JsonString()}));
        std::vector<uint32_t> list;
        for (const TJSONChild& element : pair.JsonValue().As<TJSONArray>())
        {
          const int32_t index = JSONNumberToInt(element->As<TJSONNumber>());
          if (index < 0 || index >= addressable)
            throw Exception(Format("vertex index %d of \"%s\" in \"VertexIndexMap\" is not below the vertex count %d",
                                   {index, pair.JsonString(), addressable}));
          list.push_back(static_cast<uint32_t>(index));
        }
        map->Add(static_cast<uint32_t>(key), std::move(list));
      }
    }
  }

  const int32_t orientation = ReadJSONInteger(value, "FaceOrientation", 0);
  if (orientation < 0 || orientation > 2)
    throw Exception(Format("\"FaceOrientation\" %d is not 0, 1 or 2", {orientation}));

  // The reference is bound to its material by the model's late resolution.
  std::unique_ptr<TMaterialRefDef> material;
  // A missing, null or non-string value leaves the current material reference as it is.
  if (const auto* id = value.GetValue("Material"); id != nullptr && id->Kind() == TJSONKind::String)
  {
    material = std::make_unique<TMaterialRefDef>();
    material->SetId(id->Value());
  }

  TInstances instances;
  if (const auto* array = value.GetValue<TJSONArray>("Instances"))
    for (const TJSONChild& element : *array)
      if (const auto* object = element->TryAs<TJSONObject>())
      {
        // Each instance gets this definition as its owner before it reads its data; elements that
        // are not JSON objects are skipped.
        instances.push_back(std::make_unique<TMeshInstanceDef>(this));
        instances.back()->FromJSON(model, *object);
      }

  // From here on the values read above are put in place; the checks of the input are done.
  FVertexFormat = vertexFormat;
  // On a linked definition, the first of the two replacements unlinks it. The second then finds it
  // unlinked and does not discard what the first installed.
  if (vertices)
    ReplaceVertexSource(std::move(vertices));
  if (vertexCount > 0)
    FIndexFormat = indexFormat;
  if (indices)
    ReplaceIndexSource(std::move(indices));
  if (map)
    FVertexIndexMap = std::move(*map);
  FFaceOrientation = static_cast<TFaceOrientation>(orientation);
  if (material)
    FMaterial = std::move(material);
  // Instances are added to those already held, so reading twice into one definition doubles them.
  for (auto& instance : instances)
    FInstances.push_back(std::move(instance));
}
