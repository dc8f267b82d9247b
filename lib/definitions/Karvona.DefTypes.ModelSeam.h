// The calls that the definitions of this folder make into the mesh, material
// and model definitions, gathered in one place. Those classes define them
// beside their own code; until then Karvona.DefTypes.ModelSeam.cpp stands in:
// no definition is a model or a material.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TCustomDef;
class TTransformDef;
class TCustomMeshDef;
class TModelDef;
class TMaterialDef;
class TLightDef;
class TCameraDef;

// def as a model definition, or null.
TModelDef* DefAsModel(TCustomDef* def);
TTransformDef* ModelAsTransform(TModelDef* model);
// Defined beside the mesh definitions.
TCustomDef* MeshAsDef(TCustomMeshDef* mesh);
TCustomDef* MaterialAsDef(TMaterialDef* material);
// The definition of the model with that Id, or null.
TCustomDef* ModelFindDefById(TModelDef& model, const std::string& id);
// The model takes ownership.
void ModelAddLight(TModelDef& model, TLightDef* light);
void ModelAddCamera(TModelDef& model, TCameraDef* camera);
