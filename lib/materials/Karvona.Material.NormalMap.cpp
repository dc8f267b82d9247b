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
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

void TKarvonaNormalMapMaterial::CreateVertexShaderNode()
{
  TKarvonaDefaultMaterial::CreateVertexShaderNode();
  for (const char* name : NormalMapDefines)
    SetDefine(StageV, name, true);
}

void TKarvonaNormalMapMaterial::CreateFragmentShaderNode()
{
  TKarvonaDefaultMaterial::CreateFragmentShaderNode();
  for (const char* name : NormalMapDefines)
    SetDefine(StageF, name, true);
}
