// The per-draw values of a default material's shaders: one std140 record
// uploaded unchanged as the uniform block "ShaderData" of both stages. Its
// layout is fixed by the GLSL declarations in Karvona.Material.Default.GLSL;
// the static_asserts below and the GL test of the block keep the two equal.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr int MaxShaderLights = 32;
inline constexpr int MaxShadowMapMatrices = 8;

// The render passes' values: GLSL struct "PassData".
struct TKarvonaShaderPassData
{
  TMatrix3D ShadowMapMatrix[MaxShadowMapMatrices]; // _ShadowMapMatrix[8]
  TMatrix3D ReflectTextureMatrix;                  // _ReflectTextureMatrix
  TMatrix3D RefractTextureMatrix;                  // _RefractTextureMatrix
  float ReflectionPower;                           // _ReflectionPower
  float RefractionPower;                           // _RefractionPower
  float TranslucentDistance;                       // _TranslucentDistance
  float NormalIntensity;                           // _NormalIntensity
  int32_t ParallaxLevels;                          // _ParallaxLevels
  float PBRMetallic;                               // _PBRMetallic
  float PBRRoughness;                              // _PBRRoughness
  float PBRAO;                                     // _PBRAO
};

// The uniform block "ShaderData"; members carry the GLSL names with a "_".
struct TKarvonaShaderData
{
  TMatrix3D ModelViewProjectionMatrix;
  TMatrix3D ViewMatrix;
  TMatrix3D ProjectionMatrix;
  TVector3D TimeInfo; // start, render, last render and elapsed time in seconds
  TVector3D EyePos;
  TPoint3D ViewDir;     // a vec3: ShadingModel fills its 16-byte slot
  int32_t ShadingModel; // 0 Lambert, 1 Phong, 2 Blinn-Phong, 3 PBR
  TKarvonaShaderMaterial Material;
  TKarvonaShaderLight Lights[MaxShaderLights];
  int32_t LightsCount;
  int32_t Options; // bit 0: clip plane 0 enabled; bit 1: translucent layer
  float ShadingIntensity;
  float Brightness;
  int32_t FogMode; // 1 enabled, 2 linear, 4 exponential; neither: squared exponential
  float FogDensity;
  float FogStart;
  float FogEnd;
  TAlphaColorF FogColor;
  TVector3D FrustumMin;
  TVector3D FrustumMax;
  TVector3D SceneMin;
  TVector3D SceneMax;
  TVector3D BoundaryMin;
  TVector3D BoundaryMax;
  TVector3D ViewSize; // width, height, near plane, far plane
  TVector3D ClippingPlane;
  TKarvonaShaderPassData PassData;

  // All zero, then the defaults: Blinn-Phong, intensity and brightness 1,
  // view size (0, 0, 1, 1000), the material defaults, linear fog from 100 to
  // 500 with density 0.001 in opaque black. The pass values stay zero: the
  // material sets its own.
  static TKarvonaShaderData Create();
};

// The record goes to the GPU as raw bytes.
static_assert(std::is_trivially_copyable_v<TKarvonaShaderData> && std::is_standard_layout_v<TKarvonaShaderData>);
static_assert(sizeof(TKarvonaShaderPassData) == 672);
static_assert(offsetof(TKarvonaShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TKarvonaShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TKarvonaShaderPassData, PBRAO) == 668);
static_assert(sizeof(TKarvonaShaderData) == 6352);
static_assert(offsetof(TKarvonaShaderData, ViewDir) == 224);
static_assert(offsetof(TKarvonaShaderData, ShadingModel) == 236);
static_assert(offsetof(TKarvonaShaderData, Material) == 240);
static_assert(offsetof(TKarvonaShaderData, Lights) == 896);
static_assert(offsetof(TKarvonaShaderData, LightsCount) == 5504);
static_assert(offsetof(TKarvonaShaderData, FogColor) == 5536);
static_assert(offsetof(TKarvonaShaderData, ViewSize) == 5648);
static_assert(offsetof(TKarvonaShaderData, PassData) == 5680);
