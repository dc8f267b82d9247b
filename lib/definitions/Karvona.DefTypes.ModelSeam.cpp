#include "lib/definitions/Karvona.DefTypes.ModelSeam.h"

#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "platform/rtl/Exceptions.h"

TModelDef* DefAsModel(TCustomDef*)
{
  return nullptr;
}

TTransformDef* ModelAsTransform(TModelDef*)
{
  return nullptr;
}

TCustomDef* MeshAsDef(TCustomMeshDef*)
{
  return nullptr;
}

TCustomDef* ModelFindDefById(TModelDef&, const std::string&)
{
  return nullptr;
}

void ModelAddLight(TModelDef&, TLightDef*)
{
}

void ModelAddCamera(TModelDef&, TCameraDef*)
{
}

std::unique_ptr<TTransformDef> CreateMeshDefChild(std::string_view typeName, TCustomDef*)
{
  throw Exception("no mesh definition class to read the child \"" + std::string(typeName) + "\"");
}
