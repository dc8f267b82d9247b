#include "lib/definitions/Karvona.DefTypes.ModelSeam.h"


TModelDef* DefAsModel(TCustomDef*)
{
  return nullptr;
}

TTransformDef* ModelAsTransform(TModelDef*)
{
  return nullptr;
}

TCustomDef* MaterialAsDef(TMaterialDef*)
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
