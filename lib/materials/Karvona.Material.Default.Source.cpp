/*
 * Keeps a material's texture pool in step with a named bitmap pool, and passes properties, render
 * passes and behaviours on to that material. Control runs from the material's switches to its
 * allowed textures, from those to the bitmap entries, and from the entries to the texture pool,
 * which is refilled before the shaders are updated. Work of several steps is wrapped in one change
 * of the material, because its users hear of it at the end and one of them may free the source.
 * Render passes are kept apart from the bitmaps, by sampler name, and are forgotten when the pass
 * is destroyed.
 */
#include "lib/materials/Karvona.Material.Default.Source.h"

#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/materials/Karvona.Material.Default.Nodes.h"
#include "platform/fmx/MessageManager.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <optional>
#include <string>
#include <vector>

namespace
{
// A function-local static is built on first use, so a reporter may be installed even from another
// unit's static initialiser.
TMaterialErrorReporter& ErrorReporter()
{
  static TMaterialErrorReporter reporter;
  return reporter;
}

// One sampler whose bitmap entry exists while a flag of the material's allowed textures is on.
// UpdateDefaultBitmapEntries hands the other fields to AddBitmap.
struct TStandardEntry
{
  const char* Name;
  // A pointer to member rather than a value: it is applied to the flags of whichever material is
  // being updated, so one constant table serves them all.
  bool TKarvonaDefaultMaterial::TAllowedTextures::*Allowed;
  TPixelFormatEx Format;
  bool IsDynamic;
  bool IgnoreInArray;
  bool Protect;
  TContextShaderKind Kind;
  TKarvonaTextureKind TextureKind;
};

using TAllowed = TKarvonaDefaultMaterial::TAllowedTextures;
constexpr auto Pixel = TContextShaderKind::PixelShader;
constexpr auto Tex2D = TKarvonaTextureKind::Texture2D;

// The names are keys shared with the bitmap getters and the pass inputs: "DepthTexture" here is
// also the input that SetDepthPass writes. Renaming one side alone breaks the match. Shadow maps
// are not listed, since their names carry an index and are made in a loop.
const TStandardEntry StandardEntries[] = {
  {"Texture0", &TAllowed::Texture0, TPixelFormatEx::BGRA, false, true, false, Pixel, Tex2D},
  {"NormalMapTexture", &TAllowed::NormalMap, TPixelFormatEx::RGBA, false, true, true, Pixel, Tex2D},
  {"DisplacementMapTexture", &TAllowed::DisplacementMap, TPixelFormatEx::RGBA, false, true, true,
   TContextShaderKind::VertexShader, Tex2D},
  {"DepthTexture", &TAllowed::Depth, TPixelFormatEx::BGRA, true, false, true, Pixel, Tex2D},
  {"ReflectionTexture", &TAllowed::Reflection, TPixelFormatEx::RGBA, true, false, true, Pixel, Tex2D},
  {"RefractionTexture", &TAllowed::Refraction, TPixelFormatEx::RGBA, true, false, true, Pixel, Tex2D},
  {"EnvironmentTexture", &TAllowed::Environment, TPixelFormatEx::RGBA, true, false, true, Pixel,
   TKarvonaTextureKind::CubeMap},
};
// Runs change as one change of material, which its users hear of once, at
// the end (TKarvonaDefaultMaterial::Changing); the entries a run adds each
// tell the pool, which syncs the material, which would otherwise tell the
// users in the middle of the run.
template <class F>
void AsOneChange(TMaterial* material, F&& change)
{
  // The cast also gives null when there is no material yet; the change then simply runs unwrapped.
  // These calls nest: the change made by RebuildMaterial contains those of
  // UpdateDefaultBitmapEntries and AddBitmap.
  if (auto* defaultMaterial = dynamic_cast<TKarvonaDefaultMaterial*>(material))
    defaultMaterial->Changing(std::forward<F>(change));
  else
    change();
}
} // namespace

// Installing an empty reporter brings back the plain log output.
void SetMaterialErrorReporter(TMaterialErrorReporter reporter) { ErrorReporter() = std::move(reporter); }

void ReportMaterialError(const std::string& title, const std::string& message, bool reuse)
{
  if (!ErrorReporter())
    Log.d(title + ": " + message);
  else if (!FireEvent({}, ErrorReporter(), title, message, reuse))
    return;
}

// --- life cycle -----------------------------------------------------------

TKarvonaDefaultMaterialSource::TKarvonaDefaultMaterialSource(TComponent* owner)
  : TKarvonaDefaultMaterialSource(owner, &MakeMaterial<TKarvonaDefaultMaterial>)
{
}

// FMaker is set before the body runs, because making the material there goes through
// CreateMaterial, which calls it.
TKarvonaDefaultMaterialSource::TKarvonaDefaultMaterialSource(TComponent* owner, TMaterialMaker maker)
  : TMaterialSource(owner), FMaker(maker)
{
  // The first build tells the material's change (the source's own handler,
  // which has no user to tell yet), a call out: a free of the source or its
  // owner there fails the making, as one during the owner's insert does.
  CallOutWhileCreating([this] {
    // The material comes first, as RebuildMaterial does nothing without one. Virtual calls made
    // from here reach this class's versions, not the overrides of a derived source.
    Material();
    CreateBitmaps();
    // While the source is being loaded its switches may still change, so the standard entries are
    // left to Loaded.
    if (!IsLoading())
      RebuildMaterial();
  });
  // Subscribing comes last: if a step above throws, the destructor does not run, and a handler
  // holding this pointer would stay subscribed.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
    [this](TObject*, const TMessage&) { DoContextReset(); });
}

TKarvonaDefaultMaterialSource::~TKarvonaDefaultMaterialSource()
{
  // Done first, so that a context reset can no longer reach a source that is partly torn down.
  TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
  // The material's texture pool points at the bitmaps' textures: forget them
  // before the bitmaps go.
  if (auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial()))
    material->ClearTextures();
  FBitmaps.reset();
}

TMaterial* TKarvonaDefaultMaterialSource::CreateMaterial() { return FMaker(this); }


// Builds the entries that the constructor put off, now that the loaded switches are in place.
void TKarvonaDefaultMaterialSource::Loaded()
{
  TMaterialSource::Loaded();
  RebuildMaterial();
}

void TKarvonaDefaultMaterialSource::Notification(TComponent* component, TOperation operation)
{
  TMaterialSource::Notification(component, operation);
  // Only removals matter below; an insert has nothing to clear.
  if (operation != opRemove || component == nullptr)
    return;
  auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial());
  if (material && material->Behaviours())
    material->Behaviours()->Notification(component, operation);
  // A pass only moved to another owner (opRemove too) stays an input.
  auto* controller = dynamic_cast<IRenderPassController*>(component);
  if (controller == nullptr || !component->IsDestroying())
    return;
  // Every input that holds the pass forgets it: each shadow-map slot and
  // every named one; the depth input turns depth mapping off too. The users
  // hear of it once, last: one may free this source.
  AsOneChange(CurrentMaterial(), [&] {
    // SetDepthPass empties the "DepthTexture" input as well, so the search below finds the pass
    // only under its other names.
    if (controller == GetDepthPass())
      SetDepthPass(nullptr);
    // The names are copied out first because SetInput writes to FInputs, which must not change
    // while it is walked. A pass held as ShadowMapTexture0 and ReflectionTexture gives two names,
    // and each is cleared in turn.
    std::vector<std::string> holding;
    for (const auto& [name, input] : FInputs)
      if (input == controller)
        holding.push_back(name);
    for (const std::string& name : holding)
      SetInput(name, nullptr);
  });
}

// A full refill makes each bitmap drop its texture reference and be assigned to the texture pool
// anew after the context was reset.
void TKarvonaDefaultMaterialSource::DoContextReset() { SyncTexturePool(); }

// --- bitmap pool ----------------------------------------------------------

void TKarvonaDefaultMaterialSource::CreateBitmaps()
{
  // May be called any number of times: the pool is made once and kept, while the handler below is
  // set on each call.
  if (!FBitmaps)
    FBitmaps = std::make_unique<TKarvonaBitmapPool>(this);
  FBitmaps->OnUpdate = [this](TObject*) { SyncTexturePool(); };
}

void TKarvonaDefaultMaterialSource::SetBitmaps(const TKarvonaBitmapPool* value)
{
  // The pool object stays and only its content is assigned, so pointers got from Bitmaps() remain
  // good and the update handler stays attached.
  AsOneChange(CurrentMaterial(), [&] {
    CreateBitmaps();
    FBitmaps->Assign(value);
  });
}

TKarvonaBitmapPoolEntry* TKarvonaDefaultMaterialSource::FindBitmapEntryByName(const std::string& name) const
{
  if (!FBitmaps)
    return nullptr;
  // The comparison is exact and the first match wins: "texture0" does not find "Texture0".
  for (int i = 0; i < FBitmaps->Count(); ++i)
    if (FBitmaps->Items(i)->Name() == name)
      return FBitmaps->Items(i);
  return nullptr;
}

TKarvonaTextureBitmap* TKarvonaDefaultMaterialSource::FindBitmapByName(const std::string& name) const
{
  TKarvonaBitmapPoolEntry* entry = FindBitmapEntryByName(name);
  return entry ? entry->Bitmap() : nullptr;
}

TKarvonaBitmapPoolEntry* TKarvonaDefaultMaterialSource::AddBitmap(const std::string& name, TPixelFormatEx comps,
                                                                  TPixelFormatEx format,
                                                                  TKarvonaTextureDataType dataType, bool isDynamic,
                                                                  bool ignoreInArray, bool protectFormatSettings,
                                                                  TContextShaderKind shaderKind,
                                                                  TKarvonaTextureKind textureKind)
{
  // The users, told at the end, may free this source with the entry.
  const TGuarded<TMaterialSource> self(this);
  TKarvonaBitmapPoolEntry* entry = nullptr;
  AsOneChange(CurrentMaterial(), [&] {
    CreateBitmaps();
    // The pool's handler is this source's sync (CreateBitmaps set it): it
    // runs once, after the entry is whole, not from each of its setters.
    std::optional<TKarvonaBitmapPool::TQuiet> quiet(std::in_place, *FBitmaps);
    // The count is tested before the name is looked up: with 15 entries a call may add the
    // sixteenth, with 16 it raises whether or not the name exists. Both checks stand ahead of the
    // first change to an entry.
    if (FBitmaps->Count() >= MaxBitmapPoolEntries)
      throw Exception(Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d",
                             {MaxBitmapPoolEntries}));
    if (name.empty())
      throw Exception("failed to add bitmap to pool - no entry name supplied!");
    entry = FindBitmapEntryByName(name);
    // An entry cannot go from one texture kind to another here: a 2D entry asked for as a cube map
    // is removed and made again, and its old bitmap goes with it. The pointer is reset because
    // RemoveBitmap deleted what it named.
    if (entry && entry->GetTextureKind() != textureKind)
    {
      RemoveBitmap(name);
      entry = nullptr;
    }
    if (entry == nullptr)
    {
      entry = FBitmaps->Add();
      entry->SetName(name);
    }
    // These setters run for a found entry as well as a new one, so a repeated call overwrites the
    // entry's settings.
    entry->SetIsDynamic(isDynamic);
    entry->SetIgnoreInArray(ignoreInArray);
    entry->SetShaderKind(shaderKind);
    entry->SetPixelFormat(textureKind, comps, format, dataType, protectFormatSettings);
    // Ended by hand, ahead of the single sync; left to its scope, the quiet would outlast it. If
    // something above throws, the optional's destructor ends it instead.
    quiet.reset();
    SyncTexturePool();
  });
  // If a user freed the source, the entry went with the pool, so null is returned rather than a
  // dangling pointer.
  return self ? entry : nullptr;
}

// An unknown name is ignored, which lets UpdateDefaultBitmapEntries call this for each standard
// entry that is switched off.
void TKarvonaDefaultMaterialSource::RemoveBitmap(const std::string& name)
{
  AsOneChange(CurrentMaterial(), [&] {
    TKarvonaBitmapPoolEntry* entry = FindBitmapEntryByName(name);
    if (entry == nullptr)
      return;
    auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial());
    if (material && material->Textures())
    {
      // The material's pool points at the texture of this bitmap, so it must let go before the
      // entry is deleted below. The index is negative when the texture was not in that pool.
      const int index = material->Textures()->IndexOfTexture(entry->Bitmap()->Texture());
      if (index >= 0)
        material->Textures()->Delete(index);
    }
    FBitmaps->Delete(entry->Index());
  });
}

void TKarvonaDefaultMaterialSource::RebuildMaterial()
{
  AsOneChange(CurrentMaterial(), [&] {
    auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial());
    if (material == nullptr)
      return;
    // The flags are worked out from the switches first, since the entries are then added or
    // removed by them.
    material->UpdateAllowedTextures();
    UpdateDefaultBitmapEntries();
  });
}

void TKarvonaDefaultMaterialSource::UpdateDefaultBitmapEntries()
{
  auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial());
  if (material == nullptr)
    return;
  // One change, told to the users last: each entry's add or removal would
  // tell them, and one may free this source with the material walked here.
  material->Changing([&] {
    const TAllowed& allowed = material->Allowed();
    auto keep = [this](bool on, const std::string& name, TPixelFormatEx format, bool isDynamic, bool ignoreInArray,
                       bool protect, TContextShaderKind kind, TKarvonaTextureKind textureKind) {
      // An entry that is allowed and already there still goes through AddBitmap, which puts its
      // settings back to the values given here.
      if (on)
        AddBitmap(name, TPixelFormatEx::RGBA8, format, TKarvonaTextureDataType::dtUnsignedByte, isDynamic,
                  ignoreInArray, protect, kind, textureKind);
      else
        RemoveBitmap(name);
    };
    for (const TStandardEntry& e : StandardEntries)
      keep(allowed.*e.Allowed, e.Name, e.Format, e.IsDynamic, e.IgnoreInArray, e.Protect, e.Kind, e.TextureKind);
    // One flag governs the whole row of shadow maps. Index 2 makes "ShadowMapTexture2", the same
    // name GetShadowMapPass(2) looks up among the inputs.
    for (int i = 0; i < MaxShadowMapMatrices; ++i)
      keep(allowed.ShadowMap, Format("%s%d", {"ShadowMapTexture", i}), TPixelFormatEx::RGBA, true, false, true, Pixel,
           Tex2D);
    // Specular and parallax maps are sampled by the shaders whenever their
    // features are on, so their entries must exist then; they are never
    // removed, which keeps the variants' own settings.
    TKarvonaNodeBuilder* fs = material->FragmentShaderNode();
    // Unlike keep, this leaves an existing entry untouched, as AddBitmap would overwrite its
    // settings.
    if (fs && (fs->Defined("SPECULARMAP") || fs->Defined("SpecularMapTexture")) &&
        !FindBitmapEntryByName("SpecularMapTexture"))
      AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                TKarvonaTextureDataType::dtUnsignedByte, false, true, true, Pixel, Tex2D);
    if (fs && fs->Defined("POM") && !FindBitmapEntryByName("POMTexture"))
      AddBitmap("POMTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TKarvonaTextureDataType::dtUnsignedByte,
                false, true, true, Pixel, Tex2D);
    // Runs even when no entry was added or removed, so that each rebuild also reaches
    // UpdateShaderProgram.
    SyncTexturePool();
  });
}

void TKarvonaDefaultMaterialSource::SyncTexturePool()
{
  auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial());
  if (material == nullptr)
    return;
  if (material->Textures())
  {
    // The texture pool is emptied and filled again in the order of the bitmap pool, not compared
    // entry by entry; whatever was put into it by other means is lost.
    material->Textures()->Clear();
    CreateBitmaps();
    for (int i = 0; i < FBitmaps->Count(); ++i)
    {
      TKarvonaBitmapPoolEntry* entry = FBitmaps->Items(i);
      entry->Bitmap()->UnsetTextureReference();
      material->Textures()->Add()->Assign(entry);
    }
  }
  // Stands outside the test above, so the shaders are updated even for a material without a
  // texture pool, and after the refill when there is one.
  material->UpdateShaderProgram();
}

// --- standard bitmaps -----------------------------------------------------

TBitmap* TKarvonaDefaultMaterialSource::EntryBitmap(const std::string& entryName, const std::string& feature) const
{
  // This is the entry's own bitmap, not a copy, so drawing on it changes the entry.
  if (TKarvonaTextureBitmap* bitmap = FindBitmapByName(entryName))
    return bitmap;
  if (IsDesigning())
    return nullptr;
  throw Exception(feature + " not activated in material");
}

void TKarvonaDefaultMaterialSource::SetEntryBitmap(const std::string& entryName, const std::string& feature,
                                                   const TBitmap* value)
{
  AsOneChange(CurrentMaterial(), [&] {
    // Called for its check: a missing entry raises at run time and skips the assignment while
    // designing. Past it, the lookup by name cannot give null.
    if (EntryBitmap(entryName, feature))
      FindBitmapEntryByName(entryName)->SetBitmap(value);
  });
}

TBitmap* TKarvonaDefaultMaterialSource::GetTexture() const { return EntryBitmap("Texture0", "Texture0"); }
TBitmap* TKarvonaDefaultMaterialSource::GetNormalMap() const
{
  return EntryBitmap("NormalMapTexture", "NormalMapTexture");
}
TBitmap* TKarvonaDefaultMaterialSource::GetDisplacementMap() const
{
  return EntryBitmap("DisplacementMapTexture", "DisplacementMapTexture");
}

void TKarvonaDefaultMaterialSource::SetTexture(const TBitmap* value)
{
  AsOneChange(CurrentMaterial(), [&] {
    // At run time a missing entry raises inside GetTexture, so the steps after this block are
    // reached only while designing.
    if (GetTexture())
    {
      FindBitmapEntryByName("Texture0")->SetBitmap(value);
      return;
    }
    if (value == nullptr)
      return;
    // Tries to bring the entry into being. The material may still not allow Texture0, which is why
    // the lookup below is tested again.
    DefaultMaterial()->UpdateAllowedTextures();
    UpdateDefaultBitmapEntries();
    if (TKarvonaBitmapPoolEntry* entry = FindBitmapEntryByName("Texture0"))
      entry->SetBitmap(value);
  });
}

void TKarvonaDefaultMaterialSource::SetNormalMap(const TBitmap* value)
{
  SetEntryBitmap("NormalMapTexture", "NormalMapTexture", value);
}

void TKarvonaDefaultMaterialSource::SetDisplacementMap(const TBitmap* value)
{
  SetEntryBitmap("DisplacementMapTexture", "DisplacementMapTexture", value);
}

TPointF TKarvonaDefaultMaterialSource::GetTextureTiling(int index) const
{
  // The index is a position in the pool, handed on unchecked; without a pool the tiling reads as
  // 0, 0.
  if (!FBitmaps)
    return {0, 0};
  return FBitmaps->Items(index)->Tiling();
}

void TKarvonaDefaultMaterialSource::SetTextureTiling(int index, const TPointF& value)
{
  // The pool's handler, told of the entry's change, may free this source.
  const TGuarded<TMaterialSource> self(this);
  AsOneChange(CurrentMaterial(), [&] {
    CreateBitmaps();
    FBitmaps->Items(index)->SetTiling(value);
    // Changing the tiling may already have freed the source, so the guard is asked before any
    // member is used.
    if (self)
      SyncTexturePool();
  });
}

// --- inputs ---------------------------------------------------------------

IRenderPassController* TKarvonaDefaultMaterialSource::GetInput(const std::string& name) const
{
  // Starts empty, so a name never set reads as null, just like an input whose pass is gone.
  TGuarded<IRenderPassController> value;
  FInputs.TryGetValue(name, value);
  return value.Get();
}

void TKarvonaDefaultMaterialSource::SetInput(const std::string& name, IRenderPassController* value)
{
  // One counted link per input that holds a pass: its free clears the input
  // (Notification), and dropping it keeps the links of the other inputs.
  if (auto* old = dynamic_cast<TComponent*>(GetInput(name)))
    RemoveFreeNotification(old);
  // Null is stored under the name; the key itself stays in the dictionary. Setting the pass an
  // input already holds drops one link and adds one, so the count is unchanged.
  FInputs.AddOrSetValue(name, value);
  if (auto* component = dynamic_cast<TComponent*>(value))
    FreeNotification(component);
}

IRenderPassController* TKarvonaDefaultMaterialSource::GetShadowMapPass(int index) const
{
  // Any index forms a name, but only those below MaxShadowMapMatrices get a standard bitmap entry.
  return GetInput(Format("ShadowMapTexture%d", {index}));
}

void TKarvonaDefaultMaterialSource::SetShadowMapPass(int index, IRenderPassController* value)
{
  SetInput(Format("ShadowMapTexture%d", {index}), value);
}

void TKarvonaDefaultMaterialSource::SetDepthPass(IRenderPassController* value)
{
  SetInput("DepthTexture", value);
  // Depth mapping follows the pass. Calling SetInput with "DepthTexture" directly would change the
  // input and leave the switch as it was.
  DefaultMaterial()->SetDepthMapping(value != nullptr);
}

// --- material properties --------------------------------------------------

void TKarvonaDefaultMaterialSource::SetShadows(bool value)
{
  // The switch is set before the refresh, which reads it to decide the entries; the outer change
  // joins both into one notice. SetShadowMethod and SetUseTexture0 work the same way.
  DefaultMaterial()->Changing([&] {
    DefaultMaterial()->SetShadows(value);
    UpdateDefaultBitmaps();
  });
}

void TKarvonaDefaultMaterialSource::SetShadowMethod(TKarvonaShadowMethod value)
{
  DefaultMaterial()->Changing([&] {
    DefaultMaterial()->SetShadowMethod(value);
    UpdateDefaultBitmaps();
  });
}

void TKarvonaDefaultMaterialSource::SetUseTexture0(bool value)
{
  DefaultMaterial()->Changing([&] {
    DefaultMaterial()->SetUseTexture0(value);
    UpdateDefaultBitmaps();
  });
}

TAlphaColorF TKarvonaDefaultMaterialSource::GetDisplacement()
{
  // The colour is only a carrier for four numbers: x, y, z, w travel as R, G, B, A with no
  // conversion.
  const TVector3D& d = DefaultMaterial()->ShaderData().Material.Displacement;
  return {d.X, d.Y, d.Z, d.W};
}

void TKarvonaDefaultMaterialSource::SetDisplacement(const TAlphaColorF& value)
{
  // Written straight into the shader data, without a change or a rebuild around it.
  DefaultMaterial()->ShaderData().Material.Displacement = {value.R, value.G, value.B, value.A};
}

float TKarvonaDefaultMaterialSource::GetIndexedDisplacement(int index)
{
  const TAlphaColorF d = GetDisplacement();
  return index == 0 ? d.R : index == 1 ? d.G : index == 2 ? d.B : d.A;
}

void TKarvonaDefaultMaterialSource::SetIndexedDisplacement(int index, float value)
{
  // The whole vector is read, altered in one place and written back: with 1, 2, 3, 4, setting
  // index 1 to 9 gives 1, 9, 3, 4.
  TAlphaColorF d = GetDisplacement();
  (index == 0 ? d.R : index == 1 ? d.G : index == 2 ? d.B : d.A) = value;
  SetDisplacement(d);
}

namespace
{
// Finds the user function by its node type among the builder's global functions and gives null if
// a link on the way is missing. The result points into the node, so edits change the node at once,
// but the shaders follow only after UpdateShaderProgram.
template <class TFunc>
TStringList* UserLines(TKarvonaNodeBuilder* builder)
{
  if (builder == nullptr || builder->Globals() == nullptr || builder->Globals()->Functions() == nullptr)
    return nullptr;
  TFunc* node = builder->Globals()->Functions()->FindNode<TFunc>();
  return node ? &node->SourceCode() : nullptr;
}
} // namespace

TStringList* TKarvonaDefaultMaterialSource::GetVertexShader() const
{
  auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial());
  return material ? UserLines<TKarvonaVertexShaderFuncNode>(material->VertexShaderNode()) : nullptr;
}

TStringList* TKarvonaDefaultMaterialSource::GetSurfaceShader() const
{
  // The surface function lives in the fragment shader's builder, hence FragmentShaderNode here.
  auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(CurrentMaterial());
  return material ? UserLines<TKarvonaSurfaceShaderFuncNode>(material->FragmentShaderNode()) : nullptr;
}

void TKarvonaDefaultMaterialSource::SetVertexShader(const TStringList* value)
{
  // Without a user node, or with a null value, nothing is copied and the shaders are not updated.
  if (TStringList* lines = GetVertexShader(); lines && value)
  {
    *lines = *value;
    DefaultMaterial()->UpdateShaderProgram();
  }
}

void TKarvonaDefaultMaterialSource::SetSurfaceShader(const TStringList* value)
{
  if (TStringList* lines = GetSurfaceShader(); lines && value)
  {
    *lines = *value;
    DefaultMaterial()->UpdateShaderProgram();
  }
}

// --- behaviours -----------------------------------------------------------

TKarvonaMaterialBehaviourCollection* TKarvonaDefaultMaterialSource::GetBehaviours()
{
  // Tested before DefaultMaterial, so that the material is not asked for during destruction.
  return IsDestroying() ? nullptr : DefaultMaterial()->Behaviours();
}

void TKarvonaDefaultMaterialSource::SetBehaviours(const TKarvonaMaterialBehaviourCollection* value)
{
  if (!IsDestroying())
    DefaultMaterial()->SetBehaviours(value);
}

int TKarvonaDefaultMaterialSource::IndexOfMaterialBehaviour(const TKarvonaMaterialBehaviour* behaviour)
{
  // A missing collection gives -1, like a behaviour that is not found. A null argument matches the
  // first item that has no behaviour set.
  TKarvonaMaterialBehaviourCollection* items = DefaultMaterial()->Behaviours();
  for (int i = 0; items && i < items->Count(); ++i)
    if (items->Items(i)->Behaviour() == behaviour)
      return i;
  return -1;
}

void TKarvonaDefaultMaterialSource::AttachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour)
{
  TKarvonaMaterialBehaviourCollection* items = DefaultMaterial()->Behaviours();
  // A behaviour already in the collection is not added a second time.
  if (items == nullptr || MaterialBehaviourAttached(behaviour))
    return;
  TKarvonaMaterialBehaviourItem* item = items->Add();
  // A source named Mat1 and a behaviour named Wave1 give "Mat1_Wave1"; a null behaviour gives
  // "Mat1_".
  item->SetDisplayName(Format("%s_%s", {Name(), behaviour ? behaviour->Name() : std::string()}));
  item->SetBehaviour(behaviour);
}

void TKarvonaDefaultMaterialSource::DetachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour)
{
  const int index = IndexOfMaterialBehaviour(behaviour);
  // An index of 0 or more means the collection was there to be searched, so it needs no null test
  // of its own.
  if (index >= 0)
    DefaultMaterial()->Behaviours()->Delete(index);
}

void TKarvonaDefaultMaterialSource::ClearMaterialsBehaviours()
{
  if (TKarvonaMaterialBehaviourCollection* items = DefaultMaterial()->Behaviours())
    items->Clear();
}
