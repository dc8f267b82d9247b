#include "lib/materials/Karvona.Material.Phong.h"

void TKarvonaPhongMaterial::AfterConstruction()
{
  TKarvonaDefaultMaterial::AfterConstruction();
  // Direct: takes effect with the generation the setters below start.
  FShaderData.ShadingModel = static_cast<int32_t>(TKarvonaShadingModel::smPhong);
  SetShininess(50.0f);
  PresetLitTexturing(true);
}
