// The sky's own material: five fixed shader stages, one std140 block
// "SkyBoxShaderData" filled per draw, and the source that owns it and the
// cube map sampled in cube-map mode.
#pragma once

#include "lib/scene/Karvona.SkyBox.ShaderData.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/rtl/Stopwatch.h"

#include <memory>
#include <string>

class TBitmap;
class TKarvonaSkyBoxMaterialSource;
class TKarvonaTextureBitmap;
class TTexture;

class TKarvonaSkyBoxMaterial : public TCustomMaterial
{
  KARVONA_CLASS(TKarvonaSkyBoxMaterial, TCustomMaterial, "Karvona.SkyBox")

public:
  // Made through TMaterial::Create<TKarvonaSkyBoxMaterial>(source).
  explicit TKarvonaSkyBoxMaterial(TKarvonaSkyBoxMaterialSource* source);

  TKarvonaSkyBoxMaterialSource* Source() const { return FSource; }

  TKarvonaSkyBoxMode Mode() const { return FMode; }
  void SetMode(TKarvonaSkyBoxMode value) { FMode = value; }
  // Not owned. Setting it always signals a material change.
  // Nil once the texture went: a game may hand in a texture of its own.
  TTexture* CubeMap() const { return FCubeMap.Get(); }
  void SetCubeMap(TTexture* value);
  bool AllowFog() const { return FAllowFog; }
  void SetAllowFog(bool value) { FAllowFog = value; }
  bool StarsEnabled() const { return FStarsEnabled; }
  void SetStarsEnabled(bool value) { FStarsEnabled = value; }
  bool CloudsEnabled() const { return FCloudsEnabled; }
  void SetCloudsEnabled(bool value) { FCloudsEnabled = value; }

  // The whole record; per-draw fields are overwritten at the next draw.
  const TSkyBoxShaderData& ShaderData() const { return FShaderData; }
  void SetShaderData(const TSkyBoxShaderData& value) { FShaderData = value; }

  // Record fields; the setters clamp to the ranges the sky is defined for.
  TAlphaColorF Diffuse() const { return FShaderData.Diffuse; }
  void SetDiffuse(const TAlphaColorF& value) { FShaderData.Diffuse = value; }
  TAlphaColorF Emissive() const { return FShaderData.Emissive; }
  void SetEmissive(const TAlphaColorF& value) { FShaderData.Emissive = value; }
  TPointF CrescentOfs() const { return FShaderData.CrescentOfs; }
  void SetCrescentOfs(const TPointF& value) { FShaderData.CrescentOfs = value; }
  float CrescentMoon() const { return FShaderData.CrescentMoon; }
  void SetCrescentMoon(float value);
  // True when CrescentMoon is positive; writing keeps the magnitude and
  // sets the sign.
  bool Crescent() const { return FShaderData.CrescentMoon > 0; }
  void SetCrescent(bool value);
  float MoonSurface() const { return FShaderData.MoonSurface; }
  void SetMoonSurface(float value);
  float DepolarizationFactor() const { return FShaderData.DepolarizationFactor; }
  void SetDepolarizationFactor(float value);
  float Luminance() const { return FShaderData.Luminance; }
  void SetLuminance(float value);
  float MieCoefficient() const { return FShaderData.MieCoefficient; }
  void SetMieCoefficient(float value);
  float MieDirectionalG() const { return FShaderData.MieDirectionalG; }
  void SetMieDirectionalG(float value);
  float MieV() const { return FShaderData.MieV; }
  void SetMieV(float value);
  float MieZenithLength() const { return FShaderData.MieZenithLength; }
  void SetMieZenithLength(float value);
  TVector3D MieKCoefficient() const { return FShaderData.MieKCoefficient; }
  void SetMieKCoefficient(const TVector3D& value);
  TPoint3D Primaries() const { return FShaderData.Primaries; }
  void SetPrimaries(const TPoint3D& value);
  float NumMolecules() const { return FShaderData.NumMolecules; }
  void SetNumMolecules(float value);
  float Rayleigh() const { return FShaderData.Rayleigh; }
  void SetRayleigh(float value);
  float RayleighZenithLength() const { return FShaderData.RayleighZenithLength; }
  void SetRayleighZenithLength(float value);
  float RefractiveIndex() const { return FShaderData.RefractiveIndex; }
  void SetRefractiveIndex(float value);
  float SunAngularDiameterDegrees() const { return FShaderData.SunAngularDiameterDegrees; }
  void SetSunAngularDiameterDegrees(float value);
  float SunIntensityFactor() const { return FShaderData.SunIntensityFactor; }
  void SetSunIntensityFactor(float value);
  float SunIntensityFalloffSteepness() const { return FShaderData.SunIntensityFalloffSteepness; }
  void SetSunIntensityFalloffSteepness(float value);
  float TonemapWeighting() const { return FShaderData.TonemapWeighting; }
  void SetTonemapWeighting(float value);
  float Turbidity() const { return FShaderData.Turbidity; }
  void SetTurbidity(float value);
  float Inclination() const { return FShaderData.Inclination; }
  void SetInclination(float value);
  float Azimuth() const { return FShaderData.Azimuth; }
  void SetAzimuth(float value);
  float StarDensity() const { return FShaderData.StarDensity; }
  void SetStarDensity(float value);
  float StarProbe() const { return FShaderData.StarProbe; }
  void SetStarProbe(float value);
  float StarSize() const { return FShaderData.StarSize; }
  void SetStarSize(float value);
  float StarSpark() const { return FShaderData.StarSpark; }
  void SetStarSpark(float value);
  float StarBrightness() const { return FShaderData.StarBrightness; }
  void SetStarBrightness(float value);
  TAlphaColorF StarColor() const { return FShaderData.StarColor; }
  void SetStarColor(const TAlphaColorF& value) { FShaderData.StarColor = value; }
  TAlphaColorF CloudColor() const { return FShaderData.CloudColor; }
  void SetCloudColor(const TAlphaColorF& value) { FShaderData.CloudColor = value; }
  int CloudIterations() const { return FShaderData.CloudIterations; }
  void SetCloudIterations(int value);
  float CloudFrequency() const { return FShaderData.CloudFrequency; }
  void SetCloudFrequency(float value);
  float CloudAmplitude() const { return FShaderData.CloudAmplitude; }
  void SetCloudAmplitude(float value);

  // The registered stages: cube-map vertex and pixel, textured vertex,
  // procedural pixel, blank pixel.
  TContextShader* CubeMapVertexShader() const { return FVertexShader; }
  TContextShader* CubeMapPixelShader() const { return FPixelShader; }
  TContextShader* TexturedVertexShader() const { return FVertexShader2; }
  TContextShader* ProceduralPixelShader() const { return FPixelShader2; }
  TContextShader* BlankPixelShader() const { return FPixelShader3; }

protected:
  // Builds and registers the five stages, once.
  void DoInitialize() override;
  // Sets the stage pair of the mode, fills the block from the context and
  // pushes it.
  void DoApply(TContext3D& context) override;

private:
  void FillBlock(TContext3D& context);

  TKarvonaSkyBoxMaterialSource* FSource;
  TKarvonaSkyBoxMode FMode = TKarvonaSkyBoxMode::ProceduralSkyBox;
  TGuarded<TTexture> FCubeMap;
  bool FAllowFog = true;
  bool FStarsEnabled = true;
  bool FCloudsEnabled = true;
  TStopwatch FStopWatch;
  TSkyBoxShaderData FShaderData;
  std::string FSerial;
  TContextShader* FVertexShader2 = nullptr;
  TContextShader* FPixelShader2 = nullptr;
  TContextShader* FPixelShader3 = nullptr;
};

class TKarvonaSkyBoxMaterialSource : public TMaterialSource
{
  KARVONA_CLASS(TKarvonaSkyBoxMaterialSource, TMaterialSource, "Karvona.SkyBox")

public:
  explicit TKarvonaSkyBoxMaterialSource(TComponent* owner);
  ~TKarvonaSkyBoxMaterialSource() override;

  TKarvonaSkyBoxMaterial& SkyBoxMaterial();

  TKarvonaSkyBoxMode Mode() { return SkyBoxMaterial().Mode(); }
  void SetMode(TKarvonaSkyBoxMode value) { SkyBoxMaterial().SetMode(value); }
  bool AllowFog() { return SkyBoxMaterial().AllowFog(); }
  void SetAllowFog(bool value) { SkyBoxMaterial().SetAllowFog(value); }
  TAlphaColorF Diffuse() { return SkyBoxMaterial().Diffuse(); }
  void SetDiffuse(const TAlphaColorF& value) { SkyBoxMaterial().SetDiffuse(value); }
  TAlphaColorF Emissive() { return SkyBoxMaterial().Emissive(); }
  void SetEmissive(const TAlphaColorF& value) { SkyBoxMaterial().SetEmissive(value); }

  // The owned cube-map bitmap, until the source's farewell; setting copies
  // the given bitmap into it.
  TKarvonaTextureBitmap& CubeMap() { return *FCubeMap; }
  void SetCubeMap(const TBitmap& value);

protected:
  TMaterial* CreateMaterial() override;
  void BeforeDestruction() override;

private:
  // Hands the cube map's texture (or nothing, when it is empty) to the
  // material: after a change of the bitmap and after a context reset.
  void UpdateCubeMap();
  // The farewell's own part, also where the memory waits for a safe point:
  // no more context resets are heard, and the cube map goes, so an upload
  // into it under way stops.
  void Leave();

  std::unique_ptr<TKarvonaTextureBitmap> FCubeMap;
  int FContextResetOvrId = 0;
};
