/*
 * Sets the default material up as lit, textured Blinn-Phong, then enables one shared list of
 * defines for both shader stages.
 */
#include "lib/materials/Karvona.Material.NormalMap.h"

namespace
{
constexpr const char* NormalMapDefines[] = {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP",
                                            "BUMP"};
} // namespace

void TKarvonaNormalMapMaterial::AfterConstruction()
{
  TKarvonaDefaultMaterial::AfterConstruction();
  SetShadingModel(TKarvonaShadingModel::smBlinnPhong);
  PresetLitTexturing(true);
}

void TKarvonaNormalMapMaterial::CreateVertexShaderNode()
{
  // The base runs first, so the defines are added on top of its setup.
  TKarvonaDefaultMaterial::CreateVertexShaderNode();
  EnableDefines(StageV, NormalMapDefines);
}

void TKarvonaNormalMapMaterial::CreateFragmentShaderNode()
{
  TKarvonaDefaultMaterial::CreateFragmentShaderNode();
  EnableDefines(StageF, NormalMapDefines);
}
