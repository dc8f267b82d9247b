/*
 * Lets a part of a mesh be drawn with its own index buffer over the vertices of the mesh that owns
 * it. The vertex source is looked up through the owner at each call and not kept here. Reading
 * from JSON restores the format and the indices of the group.
 */
#include "lib/definitions/Karvona.DefTypes.Mesh.h"

#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

TVertexGroupDef::TVertexGroupDef(TCustomDef* owner) : TMeshDef(owner)
{
  // An owner that is null or no mesh ends up with 32-bit indices.
  const auto* mesh = dynamic_cast<const TMeshDef*>(owner);
  CreateIndexSource(mesh ? mesh->IndexFormat() : TIndexFormat::UInt32);
}

TVertexGroupDef::~TVertexGroupDef() = default;

TVertexBuffer* TVertexGroupDef::GetVertexSource() const
{
  TCustomDef* owner = GetOwnerRef();
  if (owner == nullptr)
    return nullptr;
  const auto* mesh = dynamic_cast<const TMeshDef*>(owner);
  if (mesh == nullptr)
    throw EInvalidCast(Format("Invalid class typecast: %s is no TMeshDef", {owner->ClassName()}));
  return mesh->GetVertexSource();
}

void TVertexGroupDef::ApplyToMeshData(TMeshData* data)
{
  if (data != nullptr)
    DirtyHackApplyMeshDataBuffers(data, nullptr, GetIndexSource());
}

void TVertexGroupDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TMeshDef::FromJSON(model, value);
  const int32_t format = ReadJSONInteger(value, "IndexFormat", 0);
  if (format < 0 || format > 1)
    throw Exception(Format("\"IndexFormat\" %d is neither 0 nor 1", {format}));
  const int32_t count = ReadJSONInteger(value, "IndexCount", 0);
  // The indices are checked against the vertices by the mesh that holds
  // them, once it has read itself.
  std::unique_ptr<TIndexBuffer> indices =
    count > 0 ? ReadJSONIndices(value, static_cast<TIndexFormat>(format), count) : nullptr;
  // Set only after ReadJSONIndices has returned: if it raises, format and buffer are still the
  // former pair.
  SetIndexFormatField(static_cast<TIndexFormat>(format));
  if (indices)
    ReplaceIndexSource(std::move(indices));
}
