// The default material, the engine's shader-generating material, and its
// material source, the component scenes and models use.
//
// Boolean features are nothing but defines of the two shader builders: a
// setter adds or removes defines, both texts are regenerated at once and the
// next draw registers them. Each draw fills the "ShaderData" record from the
// context, the material and the render passes the source names, binds every
// sampler by name and pushes the block.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/materials/Karvona.Material.Behaviour.h"
#include "lib/materials/Karvona.Material.Types.Pools.h"
#include "lib/materials/Karvona.Material.Types.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Stopwatch.h"

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class TContext3D;
class TKarvonaContext;
class IRenderPassController;
class TKarvonaGLSLVertexShader;
class TKarvonaGLSLFragmentShader;
class TKarvonaGLSLTextureUniformNode;
class TKarvonaDefaultMaterialSource;
class TKarvonaNodeBuilder;
class TShaderProgram;
class TStringList;

enum class TKarvonaShadowMethod : uint8_t
{
  ShadowMapping,
  VarianceShadowMapping,
};

// What the material asks of a render-pass controller beyond the context's
// controller base (enabled state, output texture). The pipeline's pass
// controllers implement it; a controller without it offers no matrix and no
// input pass.
class IKarvonaPassMatrixSource
{
public:
  virtual ~IKarvonaPassMatrixSource() = default;
  // Maps the current geometry into the pass's output texture; with the 0.5
  // bias when useBias.
  virtual TMatrix3D GetTextureMatrix(TContext3D& context, bool useBias) = 0;
  // The pass feeding this one, or null.
  virtual IRenderPassController* GetInputPass() = 0;
};

// The pass classes the material tells apart, by their registered qualified
// names. The pipeline registers them; an unregistered name matches nothing.
namespace KarvonaPassClassNames
{
inline constexpr const char* SMStoreDepth = "Karvona.Controller.Passes.SMStoreDepth.TKarvonaRenderPassSMStoreDepth";
inline constexpr const char* VSMStoreDepth = "Karvona.Controller.Passes.VSMStoreDepth.TKarvonaRenderPassVSMStoreDepth";
inline constexpr const char* VSMBlur = "Karvona.Controller.Passes.VSMBlur.TKarvonaRenderPassVSMBlur";
inline constexpr const char* Reflection = "Karvona.Controller.Passes.Reflection.TKarvonaRenderPassReflection";
inline constexpr const char* Refraction = "Karvona.Controller.Passes.Refraction.TKarvonaRenderPassRefraction";
inline constexpr const char* CustomDepth = "Karvona.Controller.Passes.CustomDepth.TKarvonaRenderPassCustomDepth";
inline constexpr const char* Environment = "Karvona.Controller.Passes.Environment.TKarvonaRenderPassEnvironment";
} // namespace KarvonaPassClassNames

// Whether controller is an object of the class registered under
// qualifiedName or of a class derived from it.
bool IsRenderPassOfClass(const IRenderPassController* controller, const char* qualifiedName);

class TKarvonaDefaultMaterial;

// A persistent handle to a material.
class TKarvonaDefaultMaterialRef : public TPersistent
{
  KARVONA_CLASS(TKarvonaDefaultMaterialRef, TPersistent, "Karvona.Material.Default")

public:
  explicit TKarvonaDefaultMaterialRef(TKarvonaDefaultMaterial* material) : FMaterial(material) {}
  TKarvonaDefaultMaterial* Material() const { return FMaterial; }

private:
  TKarvonaDefaultMaterial* FMaterial;
};

class TKarvonaDefaultMaterial : public TCustomMaterial
{
  KARVONA_CLASS(TKarvonaDefaultMaterial, TCustomMaterial, "Karvona.Material.Default")

public:
  // Made through TMaterial::Create<TKarvonaDefaultMaterial>(source).
  explicit TKarvonaDefaultMaterial(TKarvonaDefaultMaterialSource* source);
  ~TKarvonaDefaultMaterial() override;

  TKarvonaDefaultMaterialSource* Source() const { return FSource; }
  TKarvonaDefaultMaterialRef* Ref() const { return FRef.get(); }
  TKarvonaTexturePool* Textures() const { return FTextures.get(); }
  TKarvonaMaterialBehaviourCollection* Behaviours() const { return FBehaviours.get(); }
  void SetBehaviours(const TKarvonaMaterialBehaviourCollection* value);
  TKarvonaNodeBuilder* VertexShaderNode() const;
  TKarvonaNodeBuilder* FragmentShaderNode() const;
  TKarvonaShaderData& ShaderData() { return FShaderData; }
  const TKarvonaShaderData& ShaderData() const { return FShaderData; }
  const TContextShaderSource& VertexShaderSource() const { return FVSShaderSource; }
  const TContextShaderSource& FragmentShaderSource() const { return FFSShaderSource; }
  bool ErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
  bool ShaderProgramPending() const { return FUpdateShaderProgram; }
  // Runs change, a run of setters, and tells the material's users of it
  // once, after it ends (also when it raises), as its very last step: a user
  // told of a change may free the source, and with it this material, which
  // no setter of the run then reaches. Nested runs tell once, at the end of
  // the outermost.
  template <class F>
  void Changing(F&& change);
  // The two names this material registers its shaders under.
  const std::string& VertexShaderName() const { return FVSName; }
  const std::string& FragmentShaderName() const { return FFSName; }

  TKarvonaShadingModel GetShadingModel() const;
  virtual void SetShadingModel(TKarvonaShadingModel value);
  float GetShadingIntensity() const { return FShaderData.ShadingIntensity; }
  void SetShadingIntensity(float value);
  float GetBrightness() const { return FShaderData.Brightness; }
  void SetBrightness(float value);
  bool GetMeasureTime() const { return FMeasureTime; }
  void SetMeasureTime(bool value);
  double GetStartTime() const { return FShaderData.TimeInfo.X; }
  void SetStartTime(double value) { FShaderData.TimeInfo.X = static_cast<float>(value); }
  double GetRenderTime() const { return FShaderData.TimeInfo.Y; }
  void SetRenderTime(double value) { FShaderData.TimeInfo.Y = static_cast<float>(value); }
  double GetLastTime() const { return FShaderData.TimeInfo.Z; }
  void SetLastTime(double value) { FShaderData.TimeInfo.Z = static_cast<float>(value); }
  double GetDeltaTime() const { return FShaderData.TimeInfo.W; }

  TAlphaColorF GetEmissive() const { return FShaderData.Material.Emissive; }
  void SetEmissive(const TAlphaColorF& value) { FShaderData.Material.Emissive = value; }
  TAlphaColorF GetDiffuse() const { return FShaderData.Material.Diffuse; }
  void SetDiffuse(const TAlphaColorF& value) { FShaderData.Material.Diffuse = value; }
  TAlphaColorF GetAmbient() const { return FShaderData.Material.Ambient; }
  void SetAmbient(const TAlphaColorF& value) { FShaderData.Material.Ambient = value; }
  TAlphaColorF GetSpecular() const { return FShaderData.Material.Specular; }
  void SetSpecular(const TAlphaColorF& value) { FShaderData.Material.Specular = value; }
  float GetShininess() const { return FShaderData.Material.Shininess; }
  void SetShininess(float value);
  TAlphaColorF GetClippingColor() const;
  void SetClippingColor(const TAlphaColorF& value);

  bool GetUseLighting() const;
  void SetUseLighting(bool value);
  bool GetUseSpecular() const;
  void SetUseSpecular(bool value);
  bool GetUseTexturing() const;
  void SetUseTexturing(bool value);
  bool GetUseTexture0() const;
  void SetUseTexture0(bool value);
  bool GetUseDisplacementMapping() const;
  void SetUseDisplacementMapping(bool value);
  bool GetUseNormalMapping() const;
  void SetUseNormalMapping(bool value);
  bool GetUseSpecularMapping() const;
  void SetUseSpecularMapping(bool value);
  bool GetUseEmissiveTexture() const;
  void SetUseEmissiveTexture(bool value);
  bool GetUseDepthMap() const;
  void SetUseDepthMap(bool value);
  bool GetUseParallaxOcclusion() const;
  void SetUseParallaxOcclusion(bool value);
  bool GetUsePBRAlbedoTexture() const;
  void SetUsePBRAlbedoTexture(bool value);
  bool GetUsePBRMetallicTexture() const;
  void SetUsePBRMetallicTexture(bool value);
  bool GetUsePBRRoughnessTexture() const;
  void SetUsePBRRoughnessTexture(bool value);
  bool GetUsePBRAOTexture() const;
  void SetUsePBRAOTexture(bool value);
  bool GetUsePBREmissiveTexture() const;
  void SetUsePBREmissiveTexture(bool value);
  bool GetUsePBRSpecularTexture() const;
  void SetUsePBRSpecularTexture(bool value);
  bool GetUseVertexColor() const;
  void SetUseVertexColor(bool value);
  bool GetUseColorClipping() const;
  void SetUseColorClipping(bool value);

  float GetNormalIntensity() const { return FNormalIntensity; }
  void SetNormalIntensity(float value);
  bool GetInverseNormalMapping() const { return FInverseNormalMapping; }
  void SetInverseNormalMapping(bool value) { FInverseNormalMapping = value; }
  int GetParallaxLevels() const { return FShaderData.PassData.ParallaxLevels; }
  void SetParallaxLevels(int value);
  float GetAlphaCutoff() const { return FShaderData.Material.AlphaCutoff.Y; }
  void SetAlphaCutoff(float value) { FShaderData.Material.AlphaCutoff.Y = value; }
  bool GetUseAlphaCutoff() const;
  void SetUseAlphaCutoff(bool value);
  TKarvonaTonemapping GetTonemapping() const { return FTonemapping; }
  void SetTonemapping(TKarvonaTonemapping value);
  float GetTonemappingExposure() const { return FShaderData.Material.ToneMapExp; }
  void SetTonemappingExposure(float value);
  float GetMetallicBias() const { return FShaderData.PassData.PBRMetallic; }
  void SetMetallicBias(float value);
  float GetRoughnessBias() const { return FShaderData.PassData.PBRRoughness; }
  void SetRoughnessBias(float value);
  float GetAOBias() const { return FShaderData.PassData.PBRAO; }
  void SetAOBias(float value);
  float GetNearLimit() const { return FShaderData.ViewSize.Z; }
  void SetNearLimit(float value) { FShaderData.ViewSize.Z = value; }
  float GetFarLimit() const { return FShaderData.ViewSize.W; }
  void SetFarLimit(float value) { FShaderData.ViewSize.W = value; }

  bool Shadows() const { return FShadows; }
  void SetShadows(bool value);
  TKarvonaShadowMethod ShadowMethod() const { return FShadowMethod; }
  void SetShadowMethod(TKarvonaShadowMethod value);
  bool DepthMapping() const { return FDepthMapping; }
  void SetDepthMapping(bool value);
  bool Reflections() const { return FReflections; }
  void SetReflections(bool value);
  bool Refractions() const { return FRefractions; }
  void SetRefractions(bool value);
  bool Environment() const { return FEnvironment; }
  void SetEnvironment(bool value);
  float GetReflectionPower() const { return FShaderData.PassData.ReflectionPower; }
  void SetReflectionPower(float value) { FShaderData.PassData.ReflectionPower = value; }
  float GetRefractionPower() const { return FShaderData.PassData.RefractionPower; }
  void SetRefractionPower(float value) { FShaderData.PassData.RefractionPower = value; }

  // Which standard bitmap entries the source keeps.
  struct TAllowedTextures
  {
    bool Texture0 = false, NormalMap = false, DisplacementMap = false, Depth = false, Reflection = false,
         Refraction = false, Environment = false, ShadowMap = false;
  };
  const TAllowedTextures& Allowed() const { return FAllowed; }

  // Marks the shaders for registration and regenerates them.
  void UpdateShaderProgram();
  TKarvonaTexturePoolEntry* FindTexturePoolEntryByName(const std::string& name) const;
  virtual void UpdateAllowedTextures();
  virtual void ClearTextures();
  virtual void AssignTexturesFromBitmapPool(const TKarvonaBitmapPool* bitmaps);
  virtual std::unique_ptr<TKarvonaGLSLTextureUniformNode> CreateTextureUniformNode(TKarvonaNodeBuilder& builder,
                                                                                   const TKarvonaTexturePoolEntry* entry,
                                                                                   const std::string& name);
  virtual void DoRegisterUniformBuffers(TContext3D& context, TShaderProgram* program);

  // Per-draw steps, public so that tests and variants can run single ones.
  virtual void DoApplyTexturePool(TContext3D& context);
  virtual void DoApplyInputPassTextures(TContext3D& context);
  virtual void DoUpdateLights(TContext3D& context);
  virtual void DoApplyShadowMaps(TContext3D& context);
  virtual void DoApplyReflection(TContext3D& context);
  virtual void DoApplyRefraction(TContext3D& context);
  virtual void DoApplyDepthMap(TContext3D& context);
  virtual void DoApplyEnvironment(TContext3D& context);
  virtual void DoUpdateMatrices(TContext3D& context);
  virtual void DoUpdateTime(TContext3D& context);
  virtual void DoUpdateFog(TContext3D& context);
  virtual void DoApplyBehaviours(TContext3D& context);

protected:
  void DoInitialize() override;
  void AfterConstruction() override;
  void DoApply(TContext3D& context) override;
  // Regenerates both texts, then tells the users.
  void DoChange() override;

  virtual std::vector<TContextShaderVariable> DoGetTextureShaderVariables(TContextShaderKind kind, int& index);
  virtual void DoReleaseShaders();
  virtual void DoRegisterShaders();
  virtual void CreateVertexShaderNode();
  virtual void DoCreateVertexShader();
  virtual void RebuildVertexShader();
  virtual void CreateFragmentShaderNode();
  virtual void DoCreateFragmentShader();
  virtual void RebuildFragmentShader();

  // The vertex (V), fragment (F) or both builders.
  enum TStages : uint8_t
  {
    StageV = 1,
    StageF = 2,
    StageBoth = 3,
  };
  void SetDefine(TStages stages, const std::string& name, bool on);
  // Each name on, in the given builders.
  void EnableDefines(TStages stages, std::span<const char* const> names);
  bool IsDefined(TStages stages, const std::string& name) const;
  // The preset the lit, textured variants share: lighting, texturing with
  // the first texture, specular as given.
  void PresetLitTexturing(bool specular);
  // USE_TEXTURE in both builders when either lacks it.
  void EnsureTexturing();
  // A map feature: USE_TEXTURE as needed and name in both, or name removed.
  void SetMapFeature(const std::string& name, bool on);
  void CreateShaderSource(TKarvonaNodeBuilder& builder, TContextShaderKind kind, int& index,
                          TContextShaderSource& target);
  void PassesChanged();
  // A switch of an input pass and its define in both builders.
  struct TPassFeature
  {
    bool* Flag;
    const char* Define;
  };
  // Turning a pass on turns off the passes it excludes and ensures
  // texturing; either way the source's bitmaps follow.
  void SetPassFeature(TPassFeature feature, bool value, std::initializer_list<TPassFeature> excluded);

  TKarvonaDefaultMaterialSource* FSource;
  TKarvonaShaderData FShaderData;
  float FNormalIntensity = 1.0f;
  bool FInverseNormalMapping = false;
  std::unique_ptr<TKarvonaGLSLVertexShader> FVSNode;
  TContextShaderSource FVSShaderSource;
  int FVSVarIndex = 0;
  std::unique_ptr<TKarvonaGLSLFragmentShader> FFSNode;
  TContextShaderSource FFSShaderSource;
  int FFSVarIndex = 0;
  bool FErrorOnBuildingShader = false;
  bool FUpdateShaderProgram = false;
  // Open Changing runs, and whether a change waits to be told at their end.
  int FChangeRuns = 0;
  bool FChangePending = false;
  // The GPU session the blocks were registered in: a later one linked the
  // program anew, without them.
  uint64_t FUniformBuffersSession = 0;
  // The program they were registered in: shaders finalized (unregistered,
  // or registered again with other text) take their program with them, and
  // the program linked anew has none of the blocks.
  TGuarded<TShaderProgram> FUniformBuffersProgram;
  TAllowedTextures FAllowed;
  TStopwatch FStopWatch;
  bool FMeasureTime = false;
  std::unique_ptr<TKarvonaTexturePool> FTextures;
  std::unique_ptr<TKarvonaMaterialBehaviourCollection> FBehaviours;
  std::unique_ptr<TKarvonaDefaultMaterialRef> FRef;
  bool FShadows = false;
  TKarvonaShadowMethod FShadowMethod = TKarvonaShadowMethod::ShadowMapping;
  TKarvonaTonemapping FTonemapping = TKarvonaTonemapping::tmNone;
  bool FReflections = false, FRefractions = false, FDepthMapping = false, FEnvironment = false;
  std::string FVSName, FFSName;
};

template <class F>
void TKarvonaDefaultMaterial::Changing(F&& change)
{
  const TGuarded<TMaterial> self(this);
  // The end of the outermost run: the waiting change is told last.
  const auto end = [this] {
    if (--FChangeRuns == 0 && std::exchange(FChangePending, false))
      TCustomMaterial::DoChange();
  };
  ++FChangeRuns;
  try
  {
    change();
  }
  catch (...)
  {
    // Told too when the run raises; a raise of the telling replaces it.
    if (self)
      end();
    throw;
  }
  if (self)
    end();
}

// A number for shader names that no material of this process had before:
// a freed material's address may come back, and a name built from it would
// find the dead material's program in the context's cache.
uint64_t NextMaterialShaderSerial();

// Seconds since the first time stamp the process took, so that single
// precision keeps milliseconds after weeks of uptime.
double KarvonaProcessSeconds();
