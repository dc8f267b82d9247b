#include "lib/materials/Karvona.Material.Blinn.h"

void TKarvonaBlinnMaterial::AfterConstruction()
{
  TKarvonaDefaultMaterial::AfterConstruction();
  // Direct: takes effect with the generation the setters below start.
  FShaderData.ShadingModel = static_cast<int32_t>(TKarvonaShadingModel::smBlinnPhong);
  SetShininess(50.0f);
  PresetLitTexturing(true);
}
