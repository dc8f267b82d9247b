#include "lib/materials/Karvona.Material.Lambert.h"

void TKarvonaLambertMaterial::AfterConstruction()
{
  TKarvonaDefaultMaterial::AfterConstruction();
  // Direct: takes effect with the generation the setters below start.
  FShaderData.ShadingModel = static_cast<int32_t>(TKarvonaShadingModel::smLambert);
  PresetLitTexturing(false);
}
