// Small types the rendering context shares with the definitions.
#pragma once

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

// The platform's two shader stages, as a texture's destination names them.
// Belongs to the platform's 3D types; declared here until they exist.
enum class TContextShaderKind : uint8_t
{
  VertexShader,
  PixelShader,
};
