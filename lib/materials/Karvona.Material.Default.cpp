/*
 * Turns a set of named defines into GLSL text for a vertex and a pixel shader and registers the
 * two as a pair. Feature setters add or remove defines in the two builders and end in DoChange,
 * which regenerates the text of each builder that exists and marks the program for registration.
 * Setters such as the one for brightness only store a clamped value in the record that is bound as
 * the "ShaderData" uniform block. Textures come from a bitmap pool into FTextures, and each
 * rebuild declares them in the builder and lists them as shader variables. The builders have to
 * exist before a define can be kept, and DoInitialize makes them.
 */
#include "lib/materials/Karvona.Material.Default.h"

#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/materials/Karvona.Material.Default.GLSL.Shaders.h"
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "platform/fmx/ContextManager.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <atomic>

namespace
{
// Pads to 16 hex digits, the full width of the 64-bit serial, so serial 1 becomes fifteen zeros
// and a 1 and names have one length.
std::string NextShaderSerial() { return IntToHex(static_cast<int64_t>(NextMaterialShaderSerial()), 16); }
} // namespace

uint64_t NextMaterialShaderSerial()
{
  // The atomic increment gives threads that build materials at the same time different numbers.
  // Counting starts at 1, because the value after the increment is returned.
  static std::atomic<uint64_t> serial{0};
  return ++serial;
}

double KarvonaProcessSeconds()
{
  // Set by the first call only. It is taken before the second time stamp is read below, so the
  // first result is close to zero and later calls measure from the same origin.
  static const int64_t first = TStopwatch::GetTimeStamp();
  // The tick difference is made a double before the division to keep the fraction: at 1000 ticks a
  // second, 1500 ticks give 1.5 and not 1.
  return static_cast<double>(TStopwatch::GetTimeStamp() - first) / TStopwatch::Frequency;
}

bool IsRenderPassOfClass(const IRenderPassController* controller, const char* qualifiedName)
{
  // The interface is not a TObject by its static type, so the object behind it is looked up at run
  // time. The result is null for a null controller as well as for one that is no TObject, and both
  // count as no match.
  const auto* object = dynamic_cast<const TObject*>(controller);
  if (object == nullptr)
    return false;
  const TClassInfo* info = FindClass(qualifiedName);
  return info != nullptr && object->ClassInfo().InheritsFrom(*info);
}

// --- construction ---------------------------------------------------------

TKarvonaDefaultMaterial::TKarvonaDefaultMaterial(TKarvonaDefaultMaterialSource* source)
  : FSource(source), FShaderData(TKarvonaShaderData::Create())
{
  // Both names share one serial and differ in their extension. They are set once here, so
  // DoRegisterShaders registers changed text under the same names each time.
  const std::string serial = NextShaderSerial();
  FVSName = "default-" + serial + ".fvs";
  FFSName = "default-" + serial + ".fps";
}

// Defined here because the header only forward-declares the two shader node classes, and
// unique_ptr needs the complete types to destroy them.
TKarvonaDefaultMaterial::~TKarvonaDefaultMaterial() = default;

// The order matters. The texture pool and the behaviours come first because the rebuilds read
// them, and each builder is made before its rebuild, which dereferences it.
void TKarvonaDefaultMaterial::DoInitialize()
{
  ClearTextures();
  // AfterConstruction makes the collection too, and whichever runs first does it. A collection
  // that is already there is kept, so initializing again does not lose its behaviours.
  if (!FBehaviours)
    FBehaviours = std::make_unique<TKarvonaMaterialBehaviourCollection>(this);
  CreateVertexShaderNode();
  RebuildVertexShader();
  CreateFragmentShaderNode();
  RebuildFragmentShader();
}

void TKarvonaDefaultMaterial::AfterConstruction()
{
  TCustomMaterial::AfterConstruction();
  FRef = std::make_unique<TKarvonaDefaultMaterialRef>(this);
  FStopWatch = TStopwatch::StartNew();
  const auto t = static_cast<float>(KarvonaProcessSeconds());
  // Start, render and last time all begin at the present moment with a delta of zero, so the time
  // the process ran before this material existed does not show up as a first step.
  FShaderData.TimeInfo = {t, t, t, 0};
  FNormalIntensity = 1.0f;
  FInverseNormalMapping = false;
  // The block holds its own copy of the intensity. SetNormalIntensity writes only the
  // FNormalIntensity field.
  FShaderData.PassData.NormalIntensity = 1.0f;
  FShaderData.PassData.ParallaxLevels = 16;
  FShaderData.PassData.PBRMetallic = 0.25f;
  FShaderData.PassData.PBRRoughness = 0.75f;
  FShaderData.PassData.PBRAO = 1.0f;
  if (!FBehaviours)
    FBehaviours = std::make_unique<TKarvonaMaterialBehaviourCollection>(this);
}

TKarvonaNodeBuilder* TKarvonaDefaultMaterial::VertexShaderNode() const { return FVSNode.get(); }
TKarvonaNodeBuilder* TKarvonaDefaultMaterial::FragmentShaderNode() const { return FFSNode.get(); }

void TKarvonaDefaultMaterial::SetBehaviours(const TKarvonaMaterialBehaviourCollection* value)
{
  // Assigns into the existing collection instead of swapping the pointer, so a pointer obtained
  // from Behaviours() stays valid. Without a collection the call does nothing.
  if (FBehaviours)
    FBehaviours->Assign(value);
}

// --- defines --------------------------------------------------------------

void TKarvonaDefaultMaterial::SetDefine(TStages stages, const std::string& name, bool on)
{
  for (TKarvonaNodeBuilder* builder : {(stages & StageV) ? VertexShaderNode() : nullptr,
                                       (stages & StageF) ? FragmentShaderNode() : nullptr})
  {
    // A stage that was not asked for and a builder that does not exist yet both arrive as null. In
    // the second case the request is dropped, not stored for later.
    if (builder == nullptr)
      continue;
    if (on)
      builder->AddDefine(name);
    else
      builder->RemoveDefine(name);
  }
}

// Touches the builders only. The texts stay as they were until a caller runs DoChange or a
// rebuild.
void TKarvonaDefaultMaterial::EnableDefines(TStages stages, std::span<const char* const> names)
{
  for (const char* name : names)
    SetDefine(stages, name, true);
}

// True only when every requested stage has the define: with StageBoth, a name found only in the
// vertex builder gives false. A missing builder counts as not having it.
bool TKarvonaDefaultMaterial::IsDefined(TStages stages, const std::string& name) const
{
  if ((stages & StageV) && !(FVSNode && VertexShaderNode()->Defined(name)))
    return false;
  if ((stages & StageF) && !(FFSNode && FragmentShaderNode()->Defined(name)))
    return false;
  return true;
}

void TKarvonaDefaultMaterial::EnsureTexturing()
{
  if (!IsDefined(StageBoth, "USE_TEXTURE"))
    SetDefine(StageBoth, "USE_TEXTURE", true);
}

// Turning a map off leaves USE_TEXTURE in place, since other maps may still rely on it. DoChange
// comes after the define edits so that both texts are regenerated once, from the final set.
void TKarvonaDefaultMaterial::SetMapFeature(const std::string& name, bool on)
{
  if (on)
    EnsureTexturing();
  SetDefine(StageBoth, name, on);
  DoChange();
}

TKarvonaShadingModel TKarvonaDefaultMaterial::GetShadingModel() const
{
  return static_cast<TKarvonaShadingModel>(FShaderData.ShadingModel);
}

// The number goes into the block, but the text depends on it as well: CreateShaderSource turns the
// model into the PHONG, BLINNPHONG or PBR define. That is why this setter needs DoChange.
void TKarvonaDefaultMaterial::SetShadingModel(TKarvonaShadingModel value)
{
  FShaderData.ShadingModel = static_cast<int32_t>(value);
  DoChange();
}

// The setters from here to SetAOBias pull a value outside the range to the nearest limit without
// an error, so 12 is stored as 10 here and a parallax level of 0 becomes 4. They do not call
// DoChange: no text is regenerated and no user is told.
void TKarvonaDefaultMaterial::SetShadingIntensity(float value) { FShaderData.ShadingIntensity = std::clamp(value, 0.0f, 10.0f); }
void TKarvonaDefaultMaterial::SetBrightness(float value) { FShaderData.Brightness = std::clamp(value, 0.0f, 10.0f); }
void TKarvonaDefaultMaterial::SetShininess(float value) { FShaderData.Material.Shininess = std::clamp(value, 0.0f, 100.0f); }
void TKarvonaDefaultMaterial::SetNormalIntensity(float value) { FNormalIntensity = std::clamp(value, 0.0f, 10.0f); }
void TKarvonaDefaultMaterial::SetParallaxLevels(int value) { FShaderData.PassData.ParallaxLevels = std::clamp(value, 4, 256); }
void TKarvonaDefaultMaterial::SetTonemappingExposure(float value) { FShaderData.Material.ToneMapExp = std::clamp(value, 0.0f, 10.0f); }
void TKarvonaDefaultMaterial::SetMetallicBias(float value) { FShaderData.PassData.PBRMetallic = std::clamp(value, 0.0f, 1.0f); }
void TKarvonaDefaultMaterial::SetRoughnessBias(float value) { FShaderData.PassData.PBRRoughness = std::clamp(value, 0.0f, 1.0f); }
void TKarvonaDefaultMaterial::SetAOBias(float value) { FShaderData.PassData.PBRAO = std::clamp(value, 0.0f, 1.0f); }

TAlphaColorF TKarvonaDefaultMaterial::GetClippingColor() const
{
  const TVector3D& c = FShaderData.Material.Clipping;
  return {c.X, c.Y, c.Z, c.W};
}

void TKarvonaDefaultMaterial::SetClippingColor(const TAlphaColorF& value)
{
  FShaderData.Material.Clipping = {value.R, value.G, value.B, value.A};
}

void TKarvonaDefaultMaterial::SetMeasureTime(bool value)
{
  FMeasureTime = value;
  // Switching on restarts the clock with a zero delta, so the time spent switched off is not
  // counted as one long step. Switching off leaves the stored times alone.
  if (value)
  {
    const auto t = static_cast<float>(KarvonaProcessSeconds());
    FShaderData.TimeInfo = {t, t, t, 0};
  }
}

bool TKarvonaDefaultMaterial::GetUseLighting() const { return IsDefined(StageBoth, "LIGHTING"); }
void TKarvonaDefaultMaterial::SetUseLighting(bool value)
{
  SetDefine(StageBoth, "LIGHTING", value);
  DoChange();
}

bool TKarvonaDefaultMaterial::GetUseSpecular() const { return IsDefined(StageBoth, "USE_SPECULAR"); }
void TKarvonaDefaultMaterial::SetUseSpecular(bool value)
{
  SetDefine(StageBoth, "USE_SPECULAR", value);
  DoChange();
}

bool TKarvonaDefaultMaterial::GetUseTexturing() const { return IsDefined(StageBoth, "USE_TEXTURE"); }
// Turning texturing off removes USE_TEXTURE0 too, but map defines such as NORMALMAP stay in the
// builders. Their getters check texturing first, so they report false until it is on again, and
// then true without being set anew.
void TKarvonaDefaultMaterial::SetUseTexturing(bool value)
{
  SetDefine(StageBoth, "USE_TEXTURE", value);
  if (!value)
    SetDefine(StageF, "USE_TEXTURE0", false);
  DoChange();
}

bool TKarvonaDefaultMaterial::GetUseTexture0() const
{
  return GetUseTexturing() && IsDefined(StageF, "USE_TEXTURE0");
}

void TKarvonaDefaultMaterial::SetUseTexture0(bool value)
{
  if (value)
    EnsureTexturing();
  SetDefine(StageF, "USE_TEXTURE0", value);
  DoChange();
}

void TKarvonaDefaultMaterial::PresetLitTexturing(bool specular)
{
  // Each of the four setters still regenerates both texts. The run only folds their four notices
  // to the users into one.
  Changing([&] {
    SetUseLighting(true);
    SetUseSpecular(specular);
    SetUseTexturing(true);
    SetUseTexture0(true);
  });
}

// The setter writes the define to both builders, while the getter needs it only in the fragment
// builder, together with USE_TEXTURE in both.
#define KARVONA_MAP_FEATURE(Prop, Define)                                                                \
  bool TKarvonaDefaultMaterial::GetUse##Prop() const { return GetUseTexturing() && IsDefined(StageF, Define); } \
  void TKarvonaDefaultMaterial::SetUse##Prop(bool value) { SetMapFeature(Define, value); }

KARVONA_MAP_FEATURE(DisplacementMapping, "DISPLACEMENT")
KARVONA_MAP_FEATURE(SpecularMapping, "SPECULARMAP")
KARVONA_MAP_FEATURE(EmissiveTexture, "EMISSIVEMAP")
KARVONA_MAP_FEATURE(DepthMap, "DEPTH")
#undef KARVONA_MAP_FEATURE

bool TKarvonaDefaultMaterial::GetUseNormalMapping() const { return GetUseTexturing() && IsDefined(StageF, "NORMALMAP"); }
// NORMALMAP and BUMP are switched as a pair in both builders. The getter looks at NORMALMAP only,
// so code that edits one define directly has to keep the other in step.
void TKarvonaDefaultMaterial::SetUseNormalMapping(bool value)
{
  if (value)
    EnsureTexturing();
  SetDefine(StageBoth, "NORMALMAP", value);
  SetDefine(StageBoth, "BUMP", value);
  DoChange();
}

// Stages applies to the setter alone; the getter asks the fragment builder, so a stage set passed
// here has to include StageF. Unlike the map features, these do not turn on USE_TEXTURE.
#define KARVONA_DEFINE_FEATURE(Prop, Stages, Define)                                          \
  bool TKarvonaDefaultMaterial::Get##Prop() const { return IsDefined(StageF, Define); }      \
  void TKarvonaDefaultMaterial::Set##Prop(bool value)                                          \
  {                                                                                            \
    SetDefine(Stages, Define, value);                                                          \
    DoChange();                                                                                \
  }

KARVONA_DEFINE_FEATURE(UseParallaxOcclusion, StageBoth, "POM")
KARVONA_DEFINE_FEATURE(UsePBRAlbedoTexture, StageF, "PBR_TEX_ALBEDO")
KARVONA_DEFINE_FEATURE(UsePBRMetallicTexture, StageF, "PBR_TEX_METALLIC")
KARVONA_DEFINE_FEATURE(UsePBRRoughnessTexture, StageF, "PBR_TEX_ROUGHNESS")
KARVONA_DEFINE_FEATURE(UsePBRAOTexture, StageF, "PBR_TEX_AO")
KARVONA_DEFINE_FEATURE(UsePBREmissiveTexture, StageF, "PBR_TEX_EMISSIVE")
KARVONA_DEFINE_FEATURE(UsePBRSpecularTexture, StageF, "SpecularMapTexture")
KARVONA_DEFINE_FEATURE(UseColorClipping, StageF, "USE_COLORCLIP")
#undef KARVONA_DEFINE_FEATURE

bool TKarvonaDefaultMaterial::GetUseVertexColor() const { return IsDefined(StageBoth, "USE_VERTEXCOLOR"); }
void TKarvonaDefaultMaterial::SetUseVertexColor(bool value)
{
  SetDefine(StageBoth, "USE_VERTEXCOLOR", value);
  DoChange();
}

bool TKarvonaDefaultMaterial::GetUseAlphaCutoff() const { return IsDefined(StageF, "USE_ALPHACUTOFF"); }
void TKarvonaDefaultMaterial::SetUseAlphaCutoff(bool value)
{
  SetDefine(StageF, "USE_ALPHACUTOFF", value);
  // X is the on/off flag in the block and follows the define. The threshold in Y is left alone, so
  // it survives switching the cutoff off and on.
  FShaderData.Material.AlphaCutoff.X = value ? 1.0f : 0.0f;
  DoChange();
}

void TKarvonaDefaultMaterial::SetTonemapping(TKarvonaTonemapping value)
{
  const std::span<const char* const> defines = KarvonaGLSLText::ToneMapDefines();
  // The table is indexed by the enum value, and a null entry is a mode without a define. All of
  // them are removed first so that at most one stays on; a value past the end of the table leaves
  // none.
  for (const char* define : defines)
    if (define)
      SetDefine(StageF, define, false);
  FTonemapping = value;
  const auto index = static_cast<size_t>(value);
  if (index < defines.size() && defines[index])
    SetDefine(StageF, defines[index], true);
  DoChange();
}

void TKarvonaDefaultMaterial::SetShadows(bool value)
{
  FShadows = value;
  if (value)
  {
    SetDefine(StageBoth, "SHADOW", true);
    if (!GetUseTexturing())
      SetDefine(StageBoth, "USE_TEXTURE", true);
    // The define of the method not chosen is removed before the chosen one is added, so the two
    // never stand together. With variance shadows, SHADOWMAPPING goes and VARIANCESHADOWMAPPING
    // comes.
    const bool variance = FShadowMethod == TKarvonaShadowMethod::VarianceShadowMapping;
    SetDefine(StageBoth, variance ? "SHADOWMAPPING" : "VARIANCESHADOWMAPPING", false);
    SetDefine(StageBoth, variance ? "VARIANCESHADOWMAPPING" : "SHADOWMAPPING", true);
  }
  else
  {
    SetDefine(StageBoth, "SHADOW", false);
    SetDefine(StageBoth, "SHADOWMAPPING", false);
    SetDefine(StageBoth, "VARIANCESHADOWMAPPING", false);
  }
  DoChange();
}

void TKarvonaDefaultMaterial::SetShadowMethod(TKarvonaShadowMethod value)
{
  FShadowMethod = value;
  // Runs the shadow setter again with its present state to swap the method defines. While shadows
  // are off this only stores the choice for the next time they are turned on, though the texts are
  // still regenerated.
  SetShadows(FShadows);
}

void TKarvonaDefaultMaterial::SetDepthMapping(bool value)
{
  // SetUseDepthMap edits the same DEPTH define, but only this setter records the flag that
  // DepthMapping() returns.
  FDepthMapping = value;
  if (value)
    EnsureTexturing();
  SetDefine(StageBoth, "DEPTH", value);
  DoChange();
}

void TKarvonaDefaultMaterial::SetPassFeature(TPassFeature feature, bool value,
                                             std::initializer_list<TPassFeature> excluded)
{
  if (value)
  {
    // Flag and define have to change together, because the public getters read the flag and
    // UpdateAllowedTextures reads the define. With reflections and refractions both on, turning
    // the environment on clears both; turning it off again does not bring them back.
    for (const TPassFeature& other : excluded)
      if (*other.Flag)
      {
        *other.Flag = false;
        SetDefine(StageBoth, other.Define, false);
      }
    EnsureTexturing();
  }
  *feature.Flag = value;
  SetDefine(StageBoth, feature.Define, value);
  PassesChanged();
}

void TKarvonaDefaultMaterial::SetReflections(bool value)
{
  SetPassFeature({&FReflections, "REFLECTION"}, value, {{&FEnvironment, "ENVIRONMENT"}});
}

void TKarvonaDefaultMaterial::SetRefractions(bool value)
{
  SetPassFeature({&FRefractions, "REFRACTION"}, value, {{&FEnvironment, "ENVIRONMENT"}});
}

void TKarvonaDefaultMaterial::SetEnvironment(bool value)
{
  SetPassFeature({&FEnvironment, "ENVIRONMENT"}, value,
                 {{&FReflections, "REFLECTION"}, {&FRefractions, "REFRACTION"}});
}

void TKarvonaDefaultMaterial::PassesChanged()
{
  // The source updates its bitmaps before the texts are regenerated, and the run holds back the
  // notice to the users until both steps are done. A material without a source skips the first
  // step.
  Changing([this] {
    if (FSource)
      FSource->UpdateDefaultBitmaps();
    DoChange();
  });
}

// --- textures -------------------------------------------------------------

TKarvonaTexturePoolEntry* TKarvonaDefaultMaterial::FindTexturePoolEntryByName(const std::string& name) const
{
  if (!FTextures)
    return nullptr;
  // With duplicate names the first entry wins. The entry belongs to the pool, so do not hold it
  // across ClearTextures or AssignTexturesFromBitmapPool, which empty the pool.
  for (int i = 0; i < FTextures->Count(); ++i)
    if (FTextures->Items(i)->DisplayName() == name)
      return FTextures->Items(i);
  return nullptr;
}

// A group of flags is refreshed only when its builder exists; otherwise the old values stay. The
// displacement map is judged by the vertex builder, the rest by the fragment builder.
void TKarvonaDefaultMaterial::UpdateAllowedTextures()
{
  if (FVSNode)
    FAllowed.DisplacementMap = IsDefined(StageV, "DISPLACEMENT");
  if (FFSNode)
  {
    FAllowed.Texture0 = IsDefined(StageF, "USE_TEXTURE0");
    FAllowed.NormalMap = IsDefined(StageF, "NORMALMAP");
    FAllowed.Depth = IsDefined(StageF, "DEPTH");
    FAllowed.Reflection = IsDefined(StageF, "REFLECTION");
    FAllowed.Refraction = IsDefined(StageF, "REFRACTION");
    FAllowed.Environment = IsDefined(StageF, "ENVIRONMENT");
    FAllowed.ShadowMap = IsDefined(StageF, "SHADOW") &&
                         (IsDefined(StageF, "SHADOWMAPPING") || IsDefined(StageF, "VARIANCESHADOWMAPPING"));
  }
}

void TKarvonaDefaultMaterial::ClearTextures()
{
  if (!FTextures)
    FTextures = std::make_unique<TKarvonaTexturePool>(nullptr);
  FTextures->Clear();
}

void TKarvonaDefaultMaterial::AssignTexturesFromBitmapPool(const TKarvonaBitmapPool* bitmaps)
{
  // A null argument leaves the present textures untouched; it does not clear them. After a real
  // assignment the shader texts still list the old textures until the next rebuild.
  if (bitmaps == nullptr || !FTextures)
    return;
  FTextures->Clear();
  for (int i = 0; i < bitmaps->Count(); ++i)
    FTextures->Add()->Assign(bitmaps->Items(i));
}

std::unique_ptr<TKarvonaGLSLTextureUniformNode> TKarvonaDefaultMaterial::CreateTextureUniformNode(
  TKarvonaNodeBuilder& builder, const TKarvonaTexturePoolEntry* entry, const std::string& name)
{
  auto node = std::make_unique<TKarvonaGLSLTextureUniformNode>(builder);
  if (entry)
    node->SetTextureKind(entry->TextureKind());
  // An empty name falls back to the display name of the entry. The array declaration passes a name
  // and no entry, and then the node keeps its default texture kind.
  node->SetId(name.empty() && entry ? entry->DisplayName() : name);
  return node;
}

// --- shader generation ----------------------------------------------------

std::vector<TContextShaderVariable> TKarvonaDefaultMaterial::DoGetTextureShaderVariables(TContextShaderKind kind,
                                                                                         int& index)
{
  TKarvonaNodeBuilder* builder = kind == TContextShaderKind::VertexShader  ? VertexShaderNode()
                                 : kind == TContextShaderKind::PixelShader ? FragmentShaderNode()
                                                                           : nullptr;
  if (builder == nullptr)
    throw Exception("TKarvonaDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
  TKarvonaCompositeNode* section =
    builder->Globals() && builder->Globals()->Uniforms() ? builder->Globals()->Uniforms()->Textures() : nullptr;
  if (section == nullptr)
    throw Exception("texture node not found in uniform globals");
  // Emptied on each rebuild, since the builder lives on between rebuilds and would otherwise
  // declare the same textures twice. This comes before the pool check, so without a pool no old
  // declaration remains.
  section->Clear();

  std::vector<TContextShaderVariable> variables;
  if (!FTextures)
    return variables;
  int arrayCount = 0;
  auto variable = [&](const std::string& name) {
    TContextShaderVariable v;
    v.Name = name;
    v.Kind = TContextShaderVariableKind::Texture;
    v.Index = index++;
    v.Size = 0;
    v.ShaderKind = kind;
    variables.push_back(std::move(v));
  };
  // Suppose the pool is declared as an array and holds two static entries and a dynamic one named
  // C, all of this kind. The variables are PoolTexture[0], PoolTexture[1] and C with indices 0, 1
  // and 2 when index starts at 0. The section gets a uniform for C and then one PoolTexture[2] for
  // the array. An entry that is neither in the array nor named is skipped.
  for (int i = 0; i < FTextures->Count(); ++i)
  {
    const TKarvonaTexturePoolEntry* entry = FTextures->Items(i);
    if (entry->ShaderKind() != kind)
      continue;
    if (FTextures->DeclareAsArray && !entry->IsDynamic() && !entry->IgnoreInArray())
      variable(Format("PoolTexture[%d]", {arrayCount++}));
    else if (!entry->DisplayName().empty())
    {
      section->Add(CreateTextureUniformNode(*builder, entry, {}));
      variable(entry->DisplayName());
    }
  }
  if (FTextures->DeclareAsArray)
  {
    // Here the number is the array size, not a position. GLSL has no arrays of size zero, so a
    // pixel shader without array entries still declares one element; a vertex shader declares
    // nothing.
    if (arrayCount > 0)
      section->Add(CreateTextureUniformNode(*builder, nullptr, Format("PoolTexture[%d]", {arrayCount})));
    else if (kind == TContextShaderKind::PixelShader)
      section->Add(CreateTextureUniformNode(*builder, nullptr, "PoolTexture[1]"));
    // Both stages write this one count, so the stage built last decides it. DoInitialize and
    // DoChange build the fragment text after the vertex text, which leaves the fragment count in
    // the block.
    FShaderData.Material.PoolTextures = arrayCount;
  }
  else
    FShaderData.Material.PoolTextures = 0;
  return variables;
}

void TKarvonaDefaultMaterial::CreateShaderSource(TKarvonaNodeBuilder& builder, TContextShaderKind kind, int& index,
                                                 TContextShaderSource& target)
{
  builder.AddDefine("CLIPPINGPLANE");
  const TKarvonaShadingModel model = GetShadingModel();
  // Adds or removes each model define, so a change of model leaves no old one behind. A model
  // other than the three ends with none of them.
  auto set = [&](const char* name, bool on) {
    if (on)
      builder.AddDefine(name);
    else
      builder.RemoveDefine(name);
  };
  set("PHONG", model == TKarvonaShadingModel::smPhong);
  set("BLINNPHONG", model == TKarvonaShadingModel::smBlinnPhong);
  set("PBR", model == TKarvonaShadingModel::smPBR);
  // The texture step has to run before ToString, because it writes the sampler declarations into
  // the builder that the text is made from. The index starts at 0 for each stage, and the
  // variables are added last because the assignment replaces the whole source.
  index = 0;
  std::vector<TContextShaderVariable> variables = DoGetTextureShaderVariables(kind, index);
  target = TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(builder.ToString()));
  target.AddVariables(variables);
}

void TKarvonaDefaultMaterial::CreateVertexShaderNode()
{
  FUpdateShaderProgram = true;
  FVSNode = TKarvonaNodeBuilder::Create<TKarvonaGLSLVertexShader>(this);
}

void TKarvonaDefaultMaterial::CreateFragmentShaderNode()
{
  FUpdateShaderProgram = true;
  FFSNode = TKarvonaNodeBuilder::Create<TKarvonaGLSLFragmentShader>(this);
}

void TKarvonaDefaultMaterial::DoCreateVertexShader()
{
  CreateShaderSource(*VertexShaderNode(), TContextShaderKind::VertexShader, FVSVarIndex, FVSShaderSource);
}

void TKarvonaDefaultMaterial::DoCreateFragmentShader()
{
  CreateShaderSource(*FragmentShaderNode(), TContextShaderKind::PixelShader, FFSVarIndex, FFSShaderSource);
}

// Needs an existing vertex builder, which callers create or check first. Only the source is
// prepared here; the flag leaves the registration to DoRegisterShaders.
void TKarvonaDefaultMaterial::RebuildVertexShader()
{
  DoCreateVertexShader();
  for (int i = 0; FBehaviours && i < FBehaviours->Count(); ++i)
    FBehaviours->Items(i)->OnUpdateShader(*VertexShaderNode(), TContextShaderKind::VertexShader);
  FUpdateShaderProgram = true;
}

void TKarvonaDefaultMaterial::RebuildFragmentShader()
{
  DoCreateFragmentShader();
  for (int i = 0; FBehaviours && i < FBehaviours->Count(); ++i)
    FBehaviours->Items(i)->OnUpdateShader(*FragmentShaderNode(), TContextShaderKind::PixelShader);
  FUpdateShaderProgram = true;
}

// Before the builders exist there is no text to make and only the users are told. Inside a
// Changing run the texts are still regenerated at once; just the notice waits.
void TKarvonaDefaultMaterial::DoChange()
{
  if (FVSNode)
    RebuildVertexShader();
  if (FFSNode)
    RebuildFragmentShader();
  // Within a run of setters the users are told once, at its end.
  if (FChangeRuns > 0)
  {
    FChangePending = true;
    return;
  }
  // Keep this as the last step: a user told of the change may free the material, so no member may
  // be touched after it.
  TCustomMaterial::DoChange();
}

void TKarvonaDefaultMaterial::UpdateShaderProgram()
{
  // Set here as well because DoChange reaches the flag only through a rebuild, which does not
  // happen while there are no builders.
  FUpdateShaderProgram = true;
  DoChange();
}

void TKarvonaDefaultMaterial::DoReleaseShaders()
{
  auto* context = dynamic_cast<TKarvonaContext*>(TContextManager::CurrentContext());
  // The program is removed through the current context. If that is not a TKarvonaContext, both
  // shader references are kept as they are.
  if (context == nullptr)
    return;
  context->RemoveProgram(FVertexShader, FPixelShader);
  FVertexShader = nullptr;
  FPixelShader = nullptr;
}

void TKarvonaDefaultMaterial::DoRegisterShaders()
{
  FErrorOnBuildingShader = false;
  // The old program has to go while the two fields still name its shaders, since RemoveProgram
  // finds it by that pair.
  DoReleaseShaders();
  FVertexShader =
    TShaderManager::RegisterShaderFromData(FVSName, TContextShaderKind::VertexShader, {}, {FVSShaderSource});
  FPixelShader =
    TShaderManager::RegisterShaderFromData(FFSName, TContextShaderKind::PixelShader, {}, {FFSShaderSource});
  // Cleared only after both registrations, so if one raises, a pending program stays pending.
  FUpdateShaderProgram = false;
}

void TKarvonaDefaultMaterial::DoRegisterUniformBuffers(TContext3D& context, TShaderProgram* program)
{
  if (program == nullptr)
    return;
  // Watched: the program stays in the context's cache after this material
  // is freed, and must not push the freed block.
  program->RegisterUniformBuffer("ShaderData", &FShaderData, sizeof(FShaderData), Lifetime());
  // Behaviours are asked after the material's own block is registered and can add blocks to the
  // same program. With a null program they are not asked.
  for (int i = 0; FBehaviours && i < FBehaviours->Count(); ++i)
    FBehaviours->Items(i)->OnRegisterUniformBuffer(*this, context, program);
}
