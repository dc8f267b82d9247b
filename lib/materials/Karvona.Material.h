// The material factory: turns the material definitions of a model into
// material sources of the matching variant. Every mesh that refers to one
// definition shares one source.
//
// lib/materials sits below the scene nodes, so the factory names no scene
// class: the owner is any platform object, and where the search for a
// source made before starts is asked of a query the scene installs.
#pragma once

#include "platform/fmx/MaterialSource.h"

class TMaterialDef;
class TMaterialRefDef;
class TModelDef;

class TKarvonaMaterial
{
public:
  TKarvonaMaterial() = delete;

  // The source for a mesh's material reference: the one made before for the
  // referenced definition (searched under the search root of owner), or a
  // new one; for an unbound reference, the model's material of the
  // reference's Id. Null without model or reference, or when nothing
  // resolves.
  static TMaterialSource* CreateMaterial(TFmxObject* owner, TModelDef* model, TMaterialRefDef* ref);
  // A new source of the variant def's kind (a kind outside the enumeration
  // builds as mkDefault), tagged with def, set up from it, owned by and
  // parented to owner and not stored. Null for a null def. A failure frees
  // what the call made and raises.
  static TMaterialSource* CreateMaterial(TFmxObject* owner, TMaterialDef* def);
};

// The factory's entry for mesh loading, one function the scene can store.
using TMaterialFactoryEntry = TMaterialSource* (*)(TFmxObject* owner, TModelDef* model, TMaterialRefDef* ref);
inline constexpr TMaterialFactoryEntry MaterialFactoryEntry = &TKarvonaMaterial::CreateMaterial;

// Where the search for an existing source starts, for a given owner (for a
// mesh: its model when it has one). Null uninstalls; without a query the
// root is the owner.
using TMaterialSearchRootQuery = TFmxObject* (*)(TFmxObject* owner);
void SetMaterialSearchRootQuery(TMaterialSearchRootQuery query);

// Registers the material source classes (the default source and its eight
// variants) by qualified name, so streams and definitions can name them;
// the start-up routine calls it once. Unregistering removes them again.
void RegisterMaterialClasses();
void UnregisterMaterialClasses();
