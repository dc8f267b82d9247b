#include "lib/materials/Karvona.Material.VertexColor.h"

void TKarvonaVertexColorMaterial::AfterConstruction()
{
  TKarvonaDefaultMaterial::AfterConstruction();
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(false);
  SetUseTexture0(false);
  SetUseVertexColor(true);
}

// The inherited step generates the text first; the defines changed here
// take effect from the next generation on.
void TKarvonaVertexColorMaterial::DoCreateVertexShader()
{
  TKarvonaDefaultMaterial::DoCreateVertexShader();
  RestoreDefines(StageV);
}

void TKarvonaVertexColorMaterial::DoCreateFragmentShader()
{
  TKarvonaDefaultMaterial::DoCreateFragmentShader();
  RestoreDefines(StageF);
}

void TKarvonaVertexColorMaterial::RestoreDefines(TStages stages)
{
  SetDefine(stages, "USE_VERTEXCOLOR", true);
  SetDefine(stages, "LIGHTING", true);
  SetDefine(stages, "USE_TEXTURE", false);
  SetDefine(stages, "USE_TEXTURE0", false);
}
