// The calls that the definitions of this folder make into the mesh and model
// definitions, gathered in one place. The mesh and model classes define them
// beside their own code; until then Karvona.DefTypes.ModelSeam.cpp stands in:
// no definition is a model.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TCustomDef;
class TTransformDef;
class TCustomMeshDef;
class TModelDef;
class TLightDef;
class TCameraDef;

// def as a model definition, or null.
TModelDef* DefAsModel(TCustomDef* def);
TTransformDef* ModelAsTransform(TModelDef* model);
TCustomDef* MeshAsDef(TCustomMeshDef* mesh);
// The definition of the model with that Id, or null.
TCustomDef* ModelFindDefById(TModelDef& model, const std::string& id);
// The model takes ownership.
void ModelAddLight(TModelDef& model, TLightDef* light);
void ModelAddCamera(TModelDef& model, TCameraDef* camera);
