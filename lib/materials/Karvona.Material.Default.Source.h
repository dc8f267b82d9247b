// The default material source: owns the bitmap pool behind the material's
// texture pool, maps render passes to samplers by input name, publishes the
// material's properties, attaches behaviours and reads and writes material
// definitions.
#pragma once

#include "lib/materials/Karvona.Material.Default.h"
#include "lib/materials/Karvona.Material.DefTag.h"

#include "platform/fmx/FireEvent.h"

class TBitmap;
class TMaterialDef;
class TStringList;

// How a design-time shader failure is shown: title, message, reuse of the
// shared window. The asset dialogs install their log window; by default the
// text goes to Log.d.
using TMaterialErrorReporter = TEvent<void(const std::string&, const std::string&, bool)>;
void SetMaterialErrorReporter(TMaterialErrorReporter reporter);
void ReportMaterialError(const std::string& title, const std::string& message, bool reuse);

inline constexpr int MaxBitmapPoolEntries = 16;

class TKarvonaDefaultMaterialSource : public TMaterialSource
{
  KARVONA_CLASS(TKarvonaDefaultMaterialSource, TMaterialSource, "Karvona.Material.Default")

public:
  explicit TKarvonaDefaultMaterialSource(TComponent* owner);
  ~TKarvonaDefaultMaterialSource() override;

  // The material definition this source was loaded from or made for (the
  // platform TagObject); null for none, and once it went. Not owned.
  TMaterialDef* TagDefinition() const { return FDefinition.Get(*this); }
  void SetTagDefinition(TMaterialDef* def) { FDefinition.Set(*this, def); }

  TKarvonaDefaultMaterial* DefaultMaterial() { return dynamic_cast<TKarvonaDefaultMaterial*>(Material()); }

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

  // Bitmap pool.
  TKarvonaBitmapPool* Bitmaps() const { return FBitmaps.get(); }
  void SetBitmaps(const TKarvonaBitmapPool* value);
  // Adds or updates the entry of that name. Exception at 16 entries or for an
  // empty name; the pool is then unchanged.
  virtual TKarvonaBitmapPoolEntry* AddBitmap(const std::string& name, TPixelFormatEx comps, TPixelFormatEx format,
                                             TKarvonaTextureDataType dataType, bool isDynamic, bool ignoreInArray,
                                             bool protectFormatSettings, TContextShaderKind shaderKind,
                                             TKarvonaTextureKind textureKind);
  void RemoveBitmap(const std::string& name);
  TKarvonaBitmapPoolEntry* FindBitmapEntryByName(const std::string& name) const;
  TKarvonaTextureBitmap* FindBitmapByName(const std::string& name) const;
  void UpdateDefaultBitmaps() { RebuildMaterial(); }
  virtual void RebuildMaterial();
  virtual void UpdateDefaultBitmapEntries();
  // Refills the material's texture pool from the bitmap pool, then
  // regenerates the shaders.
  virtual void SyncTexturePool();

  // Standard bitmaps; outside design mode a missing entry raises
  // "<entry> not activated in material".
  TBitmap* GetTexture() const;
  void SetTexture(const TBitmap* value);
  TBitmap* GetNormalMap() const;
  void SetNormalMap(const TBitmap* value);
  TBitmap* GetDisplacementMap() const;
  void SetDisplacementMap(const TBitmap* value);
  TPointF GetTextureTiling(int index) const;
  void SetTextureTiling(int index, const TPointF& value);

  // Render-pass inputs by sampler name; each reads nil once its pass goes.
  const TDictionary<std::string, TGuarded<IRenderPassController>>& Inputs() const { return FInputs; }
  IRenderPassController* GetInput(const std::string& name) const;
  void SetInput(const std::string& name, IRenderPassController* value);
  IRenderPassController* GetShadowMapPass(int index) const;
  void SetShadowMapPass(int index, IRenderPassController* value);
  IRenderPassController* MainShadowMapPass() const { return GetShadowMapPass(0); }
  void SetMainShadowMapPass(IRenderPassController* value) { SetShadowMapPass(0, value); }
  IRenderPassController* GetDepthPass() const { return GetInput("DepthTexture"); }
  void SetDepthPass(IRenderPassController* value);
  IRenderPassController* GetReflectionPass() const { return GetInput("ReflectionTexture"); }
  void SetReflectionPass(IRenderPassController* value) { SetInput("ReflectionTexture", value); }
  IRenderPassController* GetRefractionPass() const { return GetInput("RefractionTexture"); }
  void SetRefractionPass(IRenderPassController* value) { SetInput("RefractionTexture", value); }
  IRenderPassController* GetEnvironmentPass() const { return GetInput("EnvironmentTexture"); }
  void SetEnvironmentPass(IRenderPassController* value) { SetInput("EnvironmentTexture", value); }

  // Material properties. Packed colours convert to and from the material's
  // float colours; the F accessors hand those over unchanged.
  TKarvonaShadingModel GetShadingModel() { return DefaultMaterial()->GetShadingModel(); }
  void SetShadingModel(TKarvonaShadingModel value) { DefaultMaterial()->SetShadingModel(value); }
  float GetShadingIntensity() { return DefaultMaterial()->GetShadingIntensity(); }
  void SetShadingIntensity(float value) { DefaultMaterial()->SetShadingIntensity(value); }
  float GetBrightness() { return DefaultMaterial()->GetBrightness(); }
  void SetBrightness(float value) { DefaultMaterial()->SetBrightness(value); }
  bool GetMeasureTime() { return DefaultMaterial()->GetMeasureTime(); }
  void SetMeasureTime(bool value) { DefaultMaterial()->SetMeasureTime(value); }

  TAlphaColorF GetDiffuseF() { return DefaultMaterial()->GetDiffuse(); }
  void SetDiffuseF(const TAlphaColorF& value) { DefaultMaterial()->SetDiffuse(value); }
  TAlphaColorF GetEmissiveF() { return DefaultMaterial()->GetEmissive(); }
  void SetEmissiveF(const TAlphaColorF& value) { DefaultMaterial()->SetEmissive(value); }
  TAlphaColorF GetAmbientF() { return DefaultMaterial()->GetAmbient(); }
  void SetAmbientF(const TAlphaColorF& value) { DefaultMaterial()->SetAmbient(value); }
  TAlphaColorF GetSpecularF() { return DefaultMaterial()->GetSpecular(); }
  void SetSpecularF(const TAlphaColorF& value) { DefaultMaterial()->SetSpecular(value); }
  TAlphaColorF GetClippingColorF() { return DefaultMaterial()->GetClippingColor(); }
  void SetClippingColorF(const TAlphaColorF& value) { DefaultMaterial()->SetClippingColor(value); }
  // Color and Diffuse are one colour.
  TAlphaColor GetDiffuse() { return GetDiffuseF().ToAlphaColor(); }
  void SetDiffuse(TAlphaColor value) { SetDiffuseF(TAlphaColorF::Create(value)); }
  TAlphaColor GetColor() { return GetDiffuse(); }
  void SetColor(TAlphaColor value) { SetDiffuse(value); }
  TAlphaColor GetEmissive() { return GetEmissiveF().ToAlphaColor(); }
  void SetEmissive(TAlphaColor value) { SetEmissiveF(TAlphaColorF::Create(value)); }
  TAlphaColor GetAmbient() { return GetAmbientF().ToAlphaColor(); }
  void SetAmbient(TAlphaColor value) { SetAmbientF(TAlphaColorF::Create(value)); }
  TAlphaColor GetSpecular() { return GetSpecularF().ToAlphaColor(); }
  void SetSpecular(TAlphaColor value) { SetSpecularF(TAlphaColorF::Create(value)); }
  TAlphaColor GetClippingColor() { return GetClippingColorF().ToAlphaColor(); }
  void SetClippingColor(TAlphaColor value) { SetClippingColorF(TAlphaColorF::Create(value)); }

  float GetShininess() { return DefaultMaterial()->GetShininess(); }
  void SetShininess(float value) { DefaultMaterial()->SetShininess(value); }
  float GetNormalIntensity() { return DefaultMaterial()->GetNormalIntensity(); }
  void SetNormalIntensity(float value) { DefaultMaterial()->SetNormalIntensity(value); }
  float GetMetallicBias() { return DefaultMaterial()->GetMetallicBias(); }
  void SetMetallicBias(float value) { DefaultMaterial()->SetMetallicBias(value); }
  float GetRoughnessBias() { return DefaultMaterial()->GetRoughnessBias(); }
  void SetRoughnessBias(float value) { DefaultMaterial()->SetRoughnessBias(value); }
  float GetAOBias() { return DefaultMaterial()->GetAOBias(); }
  void SetAOBias(float value) { DefaultMaterial()->SetAOBias(value); }
  float GetNearLimit() { return DefaultMaterial()->GetNearLimit(); }
  void SetNearLimit(float value) { DefaultMaterial()->SetNearLimit(value); }
  float GetFarLimit() { return DefaultMaterial()->GetFarLimit(); }
  void SetFarLimit(float value) { DefaultMaterial()->SetFarLimit(value); }
  bool GetInverseNormalMapping() { return DefaultMaterial()->GetInverseNormalMapping(); }
  void SetInverseNormalMapping(bool value) { DefaultMaterial()->SetInverseNormalMapping(value); }
  int GetParallaxLevels() { return DefaultMaterial()->GetParallaxLevels(); }
  void SetParallaxLevels(int value) { DefaultMaterial()->SetParallaxLevels(value); }
  float GetAlphaCutoff() { return DefaultMaterial()->GetAlphaCutoff(); }
  void SetAlphaCutoff(float value) { DefaultMaterial()->SetAlphaCutoff(value); }
  TKarvonaTonemapping GetTonemapping() { return DefaultMaterial()->GetTonemapping(); }
  void SetTonemapping(TKarvonaTonemapping value) { DefaultMaterial()->SetTonemapping(value); }
  float GetTonemappingExposure() { return DefaultMaterial()->GetTonemappingExposure(); }
  void SetTonemappingExposure(float value) { DefaultMaterial()->SetTonemappingExposure(value); }

  // Feature switches; only UseTexture0 also refreshes the standard bitmaps.
  bool GetUseLighting() { return DefaultMaterial()->GetUseLighting(); }
  void SetUseLighting(bool value) { DefaultMaterial()->SetUseLighting(value); }
  bool GetUseSpecular() { return DefaultMaterial()->GetUseSpecular(); }
  void SetUseSpecular(bool value) { DefaultMaterial()->SetUseSpecular(value); }
  bool GetUseTexturing() { return DefaultMaterial()->GetUseTexturing(); }
  void SetUseTexturing(bool value) { DefaultMaterial()->SetUseTexturing(value); }
  bool GetUseTexture0() { return DefaultMaterial()->GetUseTexture0(); }
  void SetUseTexture0(bool value);
  bool GetUseVertexColor() { return DefaultMaterial()->GetUseVertexColor(); }
  void SetUseVertexColor(bool value) { DefaultMaterial()->SetUseVertexColor(value); }
  bool GetUseDisplacementMapping() { return DefaultMaterial()->GetUseDisplacementMapping(); }
  void SetUseDisplacementMapping(bool value) { DefaultMaterial()->SetUseDisplacementMapping(value); }
  bool GetUseNormalMapping() { return DefaultMaterial()->GetUseNormalMapping(); }
  void SetUseNormalMapping(bool value) { DefaultMaterial()->SetUseNormalMapping(value); }
  bool GetUseSpecularMapping() { return DefaultMaterial()->GetUseSpecularMapping(); }
  void SetUseSpecularMapping(bool value) { DefaultMaterial()->SetUseSpecularMapping(value); }
  bool GetUseEmissiveTexture() { return DefaultMaterial()->GetUseEmissiveTexture(); }
  void SetUseEmissiveTexture(bool value) { DefaultMaterial()->SetUseEmissiveTexture(value); }
  bool GetUseDepthMap() { return DefaultMaterial()->GetUseDepthMap(); }
  void SetUseDepthMap(bool value) { DefaultMaterial()->SetUseDepthMap(value); }
  bool GetUseParallaxOcclusion() { return DefaultMaterial()->GetUseParallaxOcclusion(); }
  void SetUseParallaxOcclusion(bool value) { DefaultMaterial()->SetUseParallaxOcclusion(value); }
  bool GetUsePBRAlbedoTexture() { return DefaultMaterial()->GetUsePBRAlbedoTexture(); }
  void SetUsePBRAlbedoTexture(bool value) { DefaultMaterial()->SetUsePBRAlbedoTexture(value); }
  bool GetUsePBRMetallicTexture() { return DefaultMaterial()->GetUsePBRMetallicTexture(); }
  void SetUsePBRMetallicTexture(bool value) { DefaultMaterial()->SetUsePBRMetallicTexture(value); }
  bool GetUsePBRRoughnessTexture() { return DefaultMaterial()->GetUsePBRRoughnessTexture(); }
  void SetUsePBRRoughnessTexture(bool value) { DefaultMaterial()->SetUsePBRRoughnessTexture(value); }
  bool GetUsePBRAOTexture() { return DefaultMaterial()->GetUsePBRAOTexture(); }
  void SetUsePBRAOTexture(bool value) { DefaultMaterial()->SetUsePBRAOTexture(value); }
  bool GetUsePBREmissiveTexture() { return DefaultMaterial()->GetUsePBREmissiveTexture(); }
  void SetUsePBREmissiveTexture(bool value) { DefaultMaterial()->SetUsePBREmissiveTexture(value); }
  bool GetUsePBRSpecularTexture() { return DefaultMaterial()->GetUsePBRSpecularTexture(); }
  void SetUsePBRSpecularTexture(bool value) { DefaultMaterial()->SetUsePBRSpecularTexture(value); }
  bool GetUseColorClipping() { return DefaultMaterial()->GetUseColorClipping(); }
  void SetUseColorClipping(bool value) { DefaultMaterial()->SetUseColorClipping(value); }
  bool GetUseAlphaCutoff() { return DefaultMaterial()->GetUseAlphaCutoff(); }
  void SetUseAlphaCutoff(bool value) { DefaultMaterial()->SetUseAlphaCutoff(value); }

  // Shadows and the shadow method also refresh the standard bitmaps.
  bool GetShadows() { return DefaultMaterial()->Shadows(); }
  void SetShadows(bool value);
  TKarvonaShadowMethod GetShadowMethod() { return DefaultMaterial()->ShadowMethod(); }
  void SetShadowMethod(TKarvonaShadowMethod value);
  bool GetReflections() { return DefaultMaterial()->Reflections(); }
  void SetReflections(bool value) { DefaultMaterial()->SetReflections(value); }
  bool GetRefractions() { return DefaultMaterial()->Refractions(); }
  void SetRefractions(bool value) { DefaultMaterial()->SetRefractions(value); }
  bool GetEnvironment() { return DefaultMaterial()->Environment(); }
  void SetEnvironment(bool value) { DefaultMaterial()->SetEnvironment(value); }
  float GetReflectionPower() { return DefaultMaterial()->GetReflectionPower(); }
  void SetReflectionPower(float value) { DefaultMaterial()->SetReflectionPower(value); }
  float GetRefractionPower() { return DefaultMaterial()->GetRefractionPower(); }
  void SetRefractionPower(float value) { DefaultMaterial()->SetRefractionPower(value); }
  // The material's "_Displacement" vector.
  TAlphaColorF GetDisplacement();
  void SetDisplacement(const TAlphaColorF& value);
  // The material's behaviours; null while this source is being destroyed,
  // when assigning does nothing either.
  TKarvonaMaterialBehaviourCollection* GetBehaviours();
  void SetBehaviours(const TKarvonaMaterialBehaviourCollection* value);
  // The user function nodes' lines; null without such a node.
  TStringList* GetVertexShader() const;
  void SetVertexShader(const TStringList* value);
  TStringList* GetSurfaceShader() const;
  void SetSurfaceShader(const TStringList* value);

  // Behaviours.
  int IndexOfMaterialBehaviour(const TKarvonaMaterialBehaviour* behaviour);
  bool MaterialBehaviourAttached(const TKarvonaMaterialBehaviour* behaviour)
  {
    return IndexOfMaterialBehaviour(behaviour) >= 0;
  }
  void AttachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour);
  void DetachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour);
  void ClearMaterialsBehaviours();

  // Definitions. Loading maps fields, textures, shaders, behaviour
  // references and the "Shading", "Maps" and "Displacement" extensions onto
  // this source; storing writes them back, replacing what was there.
  static TKarvonaDefaultMaterialSource* CreateFromDefinition(TComponent* owner, TCustomDef* def);
  virtual void LoadFromDefinition(TCustomDef* def);
  virtual void StoreToDefinition(TCustomDef* def);
  // The nearest model upwards, found by its registered class name.
  TComponent* FindModel();

protected:
  // Makes the material of a variant source. The base constructor already
  // asks for the material, before a derived class's override of
  // CreateMaterial exists, so a variant hands its maker to this constructor.
  using TMaterialMaker = TKarvonaDefaultMaterial* (*)(TKarvonaDefaultMaterialSource* source);
  template <class TVariant>
  static TKarvonaDefaultMaterial* MakeMaterial(TKarvonaDefaultMaterialSource* source)
  {
    return TMaterial::Create<TVariant>(source);
  }
  TKarvonaDefaultMaterialSource(TComponent* owner, TMaterialMaker maker);

  TMaterial* CreateMaterial() override;
  // The bitmap of the named entry. Without the entry: null while designing,
  // otherwise Exception "<feature> not activated in material".
  TBitmap* EntryBitmap(const std::string& entryName, const std::string& feature) const;
  // Copies value into the named entry's bitmap; raises as EntryBitmap.
  void SetEntryBitmap(const std::string& entryName, const std::string& feature, const TBitmap* value);
  // One component of Displacement: 0 x, 1 y, 2 z and any other index w.
  float GetIndexedDisplacement(int index);
  void SetIndexedDisplacement(int index, float value);
  virtual void DoContextReset();
  virtual void CreateBitmaps();

private:
  TMaterialDefTag FDefinition;
  TMaterialMaker FMaker;
  std::unique_ptr<TKarvonaBitmapPool> FBitmaps;
  TDictionary<std::string, TGuarded<IRenderPassController>> FInputs;
  int FContextResetOvrId = 0;
};
