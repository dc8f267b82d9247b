/*
 * Ties a material source to its definition through two records that must agree, the source's
 * TagObject and a guarded pointer. A freed definition, or a tag since set to something else,
 * therefore reads as null.
 */
#include "lib/materials/Karvona.Material.DefTag.h"

#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.Layered.h"

void TMaterialDefTag::Set(TFmxObject& source, TMaterialDef* def)
{
  source.SetTagObject(def);
  FDef = def;
}

TMaterialDef* TMaterialDefTag::Get(const TFmxObject& source) const
{
  TMaterialDef* def = FDef.Get();
  return def != nullptr && source.TagObject() == def ? def : nullptr;
}

TMaterialDef* MaterialSourceDefinition(const TMaterialSource* source)
{
  // A null source fails both casts and gives null.
  if (const auto* standard = dynamic_cast<const TKarvonaDefaultMaterialSource*>(source))
    return standard->TagDefinition();
  if (const auto* layered = dynamic_cast<const TKarvonaLayeredMaterialSource*>(source))
    return layered->TagDefinition();
  return nullptr;
}
