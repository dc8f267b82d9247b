/*
 * Builds the starting shader record: every byte is zeroed first, so whatever is not assigned
 * afterwards reaches the GPU as zero.
 */
#include "lib/materials/Karvona.Material.Types.h"

#include <cstring>

TKarvonaShaderData TKarvonaShaderData::Create()
{
  TKarvonaShaderData data;
  std::memset(static_cast<void*>(&data), 0, sizeof data); // trivially copyable: the record is plain bytes
  data.ShadingModel = 2;
  data.ShadingIntensity = 1;
  data.Brightness = 1;
  data.ViewSize = {0, 0, 1, 1000};
  data.ClippingPlane = {0, 0, 0, 0};
  data.Material = TKarvonaShaderMaterial::Create();
  // Bits 1 and 2 together: enabled, linear.
  data.FogMode = 3;
  data.FogDensity = 0.001f;
  data.FogStart = 100;
  data.FogEnd = 500;
  data.FogColor = TAlphaColorF::Create(0xFF000000);
  return data;
}
