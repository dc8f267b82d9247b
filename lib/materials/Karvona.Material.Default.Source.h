// The default material source: owns the bitmap pool behind the material's
// texture pool, maps render passes to samplers by input name, publishes the
// material's properties, attaches behaviours and reads and writes material
// definitions.
#pragma once

#include "lib/materials/Karvona.Material.Default.h"

#include <functional>

class TBitmap;
class TMaterialDef;
class TStringList;

// How a design-time shader failure is shown: title, message, reuse of the
// shared window. The asset dialogs install their log window; by default the
// text goes to Log.d.
using TMaterialErrorReporter = std::function<void(const std::string&, const std::string&, bool)>;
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
  // platform TagObject); null for none. Not owned.
  TMaterialDef* TagDefinition() const;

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

  // Render-pass inputs by sampler name.
  const TDictionary<std::string, IRenderPassController*>& Inputs() const { return FInputs; }
  IRenderPassController* GetInput(const std::string& name) const;
  void SetInput(const std::string& name, IRenderPassController* value);
  IRenderPassController* GetShadowMapPass(int index) const;
  void SetShadowMapPass(int index, IRenderPassController* value);
  IRenderPassController* MainShadowMapPass() const { return GetShadowMapPass(0); }
  void SetMainShadowMapPass(IRenderPassController* value) { SetShadowMapPass(0, value); }
  IRenderPassController* DepthPass() const { return GetInput("DepthTexture"); }
  void SetDepthPass(IRenderPassController* value);
  IRenderPassController* ReflectionPass() const { return GetInput("ReflectionTexture"); }
  void SetReflectionPass(IRenderPassController* value) { SetInput("ReflectionTexture", value); }
  IRenderPassController* RefractionPass() const { return GetInput("RefractionTexture"); }
  void SetRefractionPass(IRenderPassController* value) { SetInput("RefractionTexture", value); }
  IRenderPassController* EnvironmentPass() const { return GetInput("EnvironmentTexture"); }
  void SetEnvironmentPass(IRenderPassController* value) { SetInput("EnvironmentTexture", value); }

  // Material properties.
  bool Shadows() { return DefaultMaterial()->Shadows(); }
  void SetShadows(bool value);
  TKarvonaShadowMethod ShadowMethod() { return DefaultMaterial()->ShadowMethod(); }
  void SetShadowMethod(TKarvonaShadowMethod value);
  bool UseTexture0() { return DefaultMaterial()->GetUseTexture0(); }
  void SetUseTexture0(bool value);
  TAlphaColor Diffuse() { return DefaultMaterial()->GetDiffuse().ToAlphaColor(); }
  void SetDiffuse(TAlphaColor value) { DefaultMaterial()->SetDiffuse(TAlphaColorF::Create(value)); }
  TAlphaColor Color() { return Diffuse(); }
  void SetColor(TAlphaColor value) { SetDiffuse(value); }
  TAlphaColorF Displacement();
  void SetDisplacement(const TAlphaColorF& value);
  // The user function nodes' lines; null without such a node.
  TStringList* VertexShader() const;
  void SetVertexShader(const TStringList* value);
  TStringList* SurfaceShader() const;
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
  TMaterialMaker FMaker;
  std::unique_ptr<TKarvonaBitmapPool> FBitmaps;
  TDictionary<std::string, IRenderPassController*> FInputs;
  int FContextResetOvrId = 0;
};
