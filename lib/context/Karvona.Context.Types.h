// Small types the rendering context shares with the definitions.
#pragma once

#include "platform/fmx/Types3D.h"

#include <cstdint>

// The shader stages the engine knows; ordinals are stored in files and
// shader-variable records.
enum class TContextShaderKindEx : uint8_t
{
  VertexShader,
  PixelShader,
  GeometryShader,
  TessEvalShader,
  TessCtrlShader,
};

