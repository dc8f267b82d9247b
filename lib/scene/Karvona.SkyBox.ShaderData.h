// The sky's uniform block "SkyBoxShaderData" (std140, binding 0), which is
// also the sky's configuration record, and the sky's modes.
#pragma once

#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

class TJSONObject;

enum class TKarvonaSkyBoxMode : uint8_t
{
  CubeMapSkyBox,     // six face images on a cube map
  ProceduralSkyBox,  // the computed atmosphere
  Blank,             // one flat colour
};

// Laid out byte for byte as the GLSL block; each GLSL member is the field
// name with a leading "_". The record never clamps: the material's setters
// do. Matrices, time, eye, resolution, fog and settings are filled per draw.
struct TSkyBoxShaderData
{
  TMatrix3D ModelViewProjMatrix;
  TMatrix3D ModelMatrix;
  TMatrix3D ViewMatrix;
  TMatrix3D ProjMatrix;
  TVector3D TimeInfo;  // x: seconds since the material was made
  TVector3D EyePos;
  TAlphaColorF Diffuse;
  TAlphaColorF Emissive;  // rgb scaled by its alpha
  TVector3D Resolution;   // context width and height in pixels
  TPointF CrescentOfs;
  float CrescentMoon;  // its sign selects the crescent form
  float MoonSurface;
  float DepolarizationFactor;
  float Luminance;
  float MieCoefficient;
  float MieDirectionalG;
  float MieV;
  float MieZenithLength;
  float Reserve1[2];
  TVector3D MieKCoefficient;
  TPoint3D Primaries;
  float NumMolecules;
  float Rayleigh;
  float RayleighZenithLength;
  float RefractiveIndex;
  float SunAngularDiameterDegrees;  // the shader takes it as radians
  float SunIntensityFactor;
  float SunIntensityFalloffSteepness;
  float TonemapWeighting;
  float Turbidity;
  float Inclination;
  float Azimuth;
  float StarDensity;
  float StarProbe;
  float StarSize;
  float StarSpark;
  float StarBrightness;
  float Reserve2;
  TAlphaColorF StarColor;
  TAlphaColorF CloudColor;
  int32_t CloudIterations;
  float CloudFrequency;
  float CloudAmplitude;
  int32_t FogMode;  // 1 enabled | 2 linear | 4 exponential | 8 squared
  float FogDensity;
  float FogStart;
  float FogEnd;
  float Reserve3;
  TAlphaColorF FogColor;
  TVector3D Settings;  // x stars on, y clouds on

  // A record after Reset(style).
  static TSkyBoxShaderData Create(int style);
  // Zeroes every byte, then writes the defaults; style 0 gives a sun
  // diameter of 0.1, every other style 0.05.
  void Reset(int style);

  // The 34-key configuration object (the caller owns it).
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Resets to style 0, then takes every key of the right JSON kind; arrays
  // are read by position up to the field's width, non-numbers skipped.
  // Nothing is clamped.
  void FromJSON(const TJSONObject& json);
};

static_assert(std::is_standard_layout_v<TSkyBoxShaderData> && std::is_trivially_copyable_v<TSkyBoxShaderData>);
static_assert(sizeof(TSkyBoxShaderData) == 576);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, Primaries) == 400);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);
static_assert(offsetof(TSkyBoxShaderData, Settings) == 560);
