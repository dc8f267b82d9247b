// A controller binds one node of the model (normally a mesh) to the
// skeleton that deforms it.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"

#include <cstdint>

class TTransformDef;

class TControllerDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TControllerDef, TCustomDef)

public:
  explicit TControllerDef(TTransformDef* target = nullptr) : Target(target) {}

  // "Target": the target's Id, empty without one.
  std::unique_ptr<TJSONObject> ToJSON() const override;

  // The position in the model's controller list.
  int32_t Index = -1;
  TTransformDef* Target; // not owned
};
