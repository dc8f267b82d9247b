// Reference definitions: a definition that stands for another one of type T
// held elsewhere in the model, named by its own Id.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"

class TMaterialDef;

template <class T>
class TRefDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TRefDef, TCustomDef)

public:
  TRefDef() = default;

  // Not owned; null until bound, and again once the target goes (removed
  // from its model's dictionary, its model freed).
  T* Reference() const { return FReference.Get(); }
  void SetReference(T* value) { FReference = value; }

private:
  TGuarded<T> FReference;
};

// A mesh's reference to a material of its model.
class TMaterialRefDef : public TRefDef<TMaterialDef>
{
  KARVONA_DEF_CLASS(TMaterialRefDef, TRefDef<TMaterialDef>)

public:
  TMaterialRefDef() = default;

  // "Reference", the target's Id, only when bound. Reading takes "Id".
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Binds to the model's material of the reference's Id when still
  // unbound; a missing material leaves it unbound.
  bool LateResolveFromJSON(TModelDef* model, const TJSONObject& value) override;
};
