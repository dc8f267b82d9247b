// The child-type table of the transform tree.
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.ModelSeam.h"
#include "lib/definitions/Karvona.DefTypes.Transform.h"

namespace
{
using TChildFactory = std::unique_ptr<TTransformDef> (*)(TCustomDef* owner);

template <class T>
std::unique_ptr<TTransformDef> Create(TCustomDef* owner)
{
  if constexpr (std::is_constructible_v<T, TCustomDef*, TTransformChildTag>)
    return std::make_unique<T>(owner, TransformChild);
  else
    return std::make_unique<T>(owner);
}

struct TChildType
{
  std::string_view Type;
  TChildFactory Factory; // null: a mesh definition class
};

constexpr TChildType ChildTypes[] = {
  {"Karvona.DefTypes.TTransformDef", Create<TTransformDef>},
  {"Karvona.DefTypes.TSegmentDef", Create<TSegmentDef>},
  {"Karvona.DefTypes.TArmatureDef", Create<TArmatureDef>},
  {"Karvona.DefTypes.TJointDef", Create<TJointDef>},
  {"Karvona.DefTypes.TSkinDef", Create<TSkinDef>},
  {"Karvona.DefTypes.TMeshDef", nullptr},
  {"Karvona.DefTypes.TVertexGroupDef", nullptr},
  {"Karvona.DefTypes.TLightDef", Create<TLightDef>},
  {"Karvona.DefTypes.TCameraDef", Create<TCameraDef>},
};
} // namespace

std::unique_ptr<TTransformDef> CreateTransformChild(std::string_view typeName, TCustomDef* owner)
{
  for (const TChildType& entry : ChildTypes)
    if (entry.Type == typeName)
      return entry.Factory ? entry.Factory(owner) : CreateMeshDefChild(typeName, owner);
  return CreateMeshDefChild("Karvona.DefTypes.TMeshDef", owner);
}
