/*
 * Builds material sources from material definitions. The entry that takes a mesh's reference first
 * searches for a source already tied to the same definition and builds one only on a miss.
 * MakeSource picks the source class from the definition's kind and hands a set-up function to
 * MakeVariant, or goes to MakeLayered, which calls back into the factory for each layer. The
 * set-up functions share a TSettings, whose handles are checked at each access because a setter
 * can call out and free the source or the definition. The search root query is shared by the whole
 * program, the list of layered builds belongs to one thread.
 */
#include "lib/materials/Karvona.Material.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Refs.h"
#include "lib/materials/Karvona.Material.Blinn.h"
#include "lib/materials/Karvona.Material.BumpMap.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/materials/Karvona.Material.DefTag.h"
#include "lib/materials/Karvona.Material.Layered.h"
#include "lib/materials/Karvona.Material.PBR.h"
#include "lib/materials/Karvona.Material.Phong.h"
#include "lib/materials/Karvona.Material.VertexColor.h"
#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
TMaterialSearchRootQuery SearchRootQuery = nullptr;

// The layered definitions being built on this thread, so that one that
// contains itself fails instead of recursing without end.
thread_local std::vector<const TMaterialDef*> LayeredInProgress;

// The bitmap of the definition's texture of the channel; null without one
// (hasTexture tells the two apart).
struct TChannelTexture
{
  // Follows the texture's presence, not the bitmap's: a texture without a bitmap still turns its
  // feature on, and the setter then gets null.
  bool Present = false;
  // Holding a share keeps the bitmap alive through the setter calls, even if one of them frees the
  // definition it came from.
  std::shared_ptr<TBitmap> Bitmap;
};

TChannelTexture Texture(const TMaterialDef& def, TColorChannelDef channel)
{
  TTextureDef* texture = def.GetTexture(channel);
  if (texture == nullptr)
    return {};
  return {true, texture->GetAssetBitmapInstance(false)};
}

// A specular power below 1 is a fraction of the shininess range.
float ShininessOfSpecPow(float specPow) { return std::ceil(specPow < 1 ? specPow * 100.0f : specPow); }

// What a set-up writes (the new source) or reads (its definition), reached
// through a check: a step's call out (a material's, a bitmap's or a pool's
// change event) may free the source, or its owner with it, or the model
// holding the definition; the next step then raises instead of touching it.
template <class T>
class TBeingSetUp
{
public:
  TBeingSetUp(T& object, std::string goneMessage) : FObject(&object), FGoneMessage(std::move(goneMessage)) {}
  explicit operator bool() const { return static_cast<bool>(FObject); }
  // Checks on every use, so a step such as S->SetAmbientF(D->Ambient) tests the source and the
  // definition anew, whatever the step before it did.
  T* operator->() const { return &Get(); }
  T& Get() const
  {
    if (!FObject)
      throw EComponentError(FGoneMessage);
    // The reference is good only until the next call that can free the object. Keep the handle
    // across such calls, not the reference.
    return *FObject.Get();
  }

private:
  TGuarded<T> FObject;
  std::string FGoneMessage;
};

constexpr const char* SourceGone = "The material source was freed while it was being set up";
constexpr const char* DefinitionGone = "The material definition was freed while a source was being set up from it";

// The settings groups every kind copies, named as in their tables.
class TSettings
{
public:
  // Takes the source as the default base class, so one set of steps serves all the classes
  // MakeVariant builds. Set-ups that need a variant's own setters get its typed handle besides.
  TSettings(TKarvonaDefaultMaterialSource& source, const TBeingSetUp<TMaterialDef>& def)
    : S(source, SourceGone), D(def)
  {
  }

  // Clipping, alpha cut-off and tone mapping.
  void ClipAndTone()
  {
    S->SetUseColorClipping(D->UseClipping);
    S->SetClippingColorF(D->Clipping);
    S->SetUseAlphaCutoff(D->UseAlphaCutoff);
    S->SetAlphaCutoff(D->AlphaCutoff);
    S->SetTonemapping(D->Tonemapping);
  }
  // Without withEmissive the source keeps the emissive colour it was constructed with; the normal
  // map set-up and the textured default one ask for that.
  void Colours(bool withEmissive = true)
  {
    S->SetDiffuseF(D->Diffuse);
    S->SetAmbientF(D->Ambient);
    if (withEmissive)
      S->SetEmissiveF(D->Emissive);
    S->SetSpecularF(D->Specular);
  }
  // A SpecPow of 0.255 gives 26 (25.5 rounded up) and 32.2 gives 33, while exactly 1 counts as a
  // power and stays 1.
  void Shininess() { S->SetShininess(ShininessOfSpecPow(D->SpecPow)); }
  void BrightnessAndPasses()
  {
    S->SetBrightness(D->Brightness);
    S->SetReflectionPower(D->ReflectionPower);
    S->SetReflections(D->UseReflection);
    S->SetRefractionPower(D->RefractionPower);
    S->SetRefractions(D->UseRefraction);
  }
  void All()
  {
    ClipAndTone();
    Colours();
    Shininess();
    BrightnessAndPasses();
  }
  // Texturing on with the diffuse texture as Texture0, or off.
  void DiffuseTexture()
  {
    // The texture stays in scope for the whole statement, so its bitmap outlives the setters that
    // run before it is handed over.
    if (const TChannelTexture diffuse = Texture(D.Get(), TColorChannelDef::Diffuse); diffuse.Present)
    {
      S->SetUseTexturing(true);
      S->SetUseTexture0(true);
      S->SetTexture(diffuse.Bitmap.get());
      S->UpdateDefaultBitmaps();
    }
    else
    {
      S->SetUseTexturing(false);
      S->SetUseTexture0(false);
    }
  }

  TBeingSetUp<TKarvonaDefaultMaterialSource> S;
  TBeingSetUp<TMaterialDef> D;
};

// A plain lit colour: a diffuse texture in the definition is ignored.
void SetUpColor(TSettings& s)
{
  s.S->SetUseTexturing(false);
  s.S->SetUseTexture0(false);
  s.S->SetUseVertexColor(false);
  s.S->SetUseLighting(true);
  s.All();
}

// Shared by the Lambert, Phong and Blinn-Phong kinds, which differ only in the source class built.
// The definition's own ShadingModel and UseLighting are not read here.
void SetUpLit(TSettings& s)
{
  s.S->SetUseLighting(true);
  s.All();
  s.DiffuseTexture();
}

// A missing diffuse texture turns off Texture0 alone and leaves texturing on, unlike in the bump
// map set-up. The emissive colour is not copied, and without a normal texture the source keeps the
// normal map it has.
void SetUpNormalMap(TSettings& s, const TBeingSetUp<TKarvonaNormalMapMaterialSource>& source)
{
  s.S->SetUseTexturing(true);
  s.S->SetUseLighting(true);
  s.ClipAndTone();
  s.Colours(false);
  s.Shininess();
  s.BrightnessAndPasses();
  if (const TChannelTexture diffuse = Texture(s.D.Get(), TColorChannelDef::Diffuse); diffuse.Present)
  {
    source->SetUseTexture0(true);
    source->SetTexture(diffuse.Bitmap.get());
  }
  else
    source->SetUseTexture0(false);
  if (const TChannelTexture normal = Texture(s.D.Get(), TColorChannelDef::Normal); normal.Present)
    source->SetNormalMap(normal.Bitmap.get());
  source->UpdateDefaultBitmaps();
}

// A missing diffuse texture turns texturing off as a whole here, yet the normal and specular
// bitmaps are still handed over when the definition has them.
void SetUpBumpMap(TSettings& s, const TBeingSetUp<TKarvonaBumpMapMaterialSource>& source)
{
  s.S->SetUseTexturing(true);
  s.S->SetUseLighting(true);
  s.All();
  if (const TChannelTexture diffuse = Texture(s.D.Get(), TColorChannelDef::Diffuse); diffuse.Present)
  {
    source->SetUseTexture0(true);
    source->SetTexture(diffuse.Bitmap.get());
  }
  else
    s.S->SetUseTexturing(false);
  if (const TChannelTexture normal = Texture(s.D.Get(), TColorChannelDef::Normal); normal.Present)
    source->SetNormalMap(normal.Bitmap.get());
  if (const TChannelTexture specular = Texture(s.D.Get(), TColorChannelDef::Specular); specular.Present)
    source->SetSpecularMap(specular.Bitmap.get());
  source->UpdateDefaultBitmaps();
}

// The shading model and the feature switches come from the definition as given. A diffuse texture
// then forces texturing and Texture0 on, even where the definition has them off, so this step must
// follow the copied switches; without a texture those stand.
void SetUpCustom(TSettings& s)
{
  s.S->SetShadingModel(s.D->ShadingModel);
  s.S->SetUseTexturing(s.D->UseTexturing);
  s.S->SetUseTexture0(s.D->UseTexture0);
  s.S->SetUseLighting(s.D->UseLighting);
  s.S->SetUseVertexColor(s.D->UseVertexColor);
  s.S->SetUseSpecular(s.D->UseSpecular);
  s.All();
  if (const TChannelTexture diffuse = Texture(s.D.Get(), TColorChannelDef::Diffuse); diffuse.Present)
  {
    s.S->SetUseTexturing(true);
    s.S->SetUseTexture0(true);
    s.S->SetTexture(diffuse.Bitmap.get());
    s.S->UpdateDefaultBitmaps();
  }
}

// Starts from fixed features (texturing and Texture0 on, parallax occlusion off, normal intensity
// 1), copies the scalar settings, then goes through the channels, which set their own switches.
// UseLighting is taken from the definition, UseTexturing and UseTexture0 are not.
void SetUpPBR(TSettings& s, const TBeingSetUp<TKarvonaPBRMaterialSource>& source)
{
  source->SetUseTexturing(true);
  source->SetUseTexture0(true);
  source->SetUseLighting(s.D->UseLighting);
  s.ClipAndTone();
  source->SetUseParallaxOcclusion(false);
  source->SetNormalIntensity(1.0f);
  s.Colours();
  s.Shininess();
  s.BrightnessAndPasses();
  // The biases are copied whether or not the matching channel has a texture.
  source->SetMetallicBias(s.D->Metallic);
  source->SetRoughnessBias(s.D->Roughness);
  source->SetAOBias(s.D->AO);

  using TSwitch = void (TKarvonaDefaultMaterialSource::*)(bool);
  using TBitmapSetter = void (TKarvonaPBRMaterialSource::*)(const TBitmap*);
  // A texture of the channel switches its feature on and fills its bitmap;
  // none switches the feature off.
  auto channel = [&](TColorChannelDef which, TSwitch feature, TBitmapSetter setter) {
    const TChannelTexture texture = Texture(s.D.Get(), which);
    // Normal and displacement come with a null feature, so a missing texture there changes nothing
    // on the source. The source is fetched again for the setter below, because the switch may have
    // called out and freed it.
    if (feature)
      (source.Get().*feature)(texture.Present);
    if (texture.Present)
      (source.Get().*setter)(texture.Bitmap.get());
    return texture.Present;
  };
  channel(TColorChannelDef::Diffuse, &TKarvonaDefaultMaterialSource::SetUsePBRAlbedoTexture,
          &TKarvonaPBRMaterialSource::SetTexture);
  channel(TColorChannelDef::Normal, nullptr, &TKarvonaPBRMaterialSource::SetNormalMap);
  channel(TColorChannelDef::Metalness, &TKarvonaDefaultMaterialSource::SetUsePBRMetallicTexture,
          &TKarvonaPBRMaterialSource::SetMetalnessTexture);
  channel(TColorChannelDef::Roughness, &TKarvonaDefaultMaterialSource::SetUsePBRRoughnessTexture,
          &TKarvonaPBRMaterialSource::SetRoughnessTexture);
  channel(TColorChannelDef::AO, &TKarvonaDefaultMaterialSource::SetUsePBRAOTexture,
          &TKarvonaPBRMaterialSource::SetAmbientOcclusionTexture);
  // A texture replaces the emissive colour that Colours() copied with white, so this must stay
  // after that call: a definition with a dark red emissive colour and an emissive texture ends at
  // (1, 1, 1, 1).
  if (channel(TColorChannelDef::Emissive, &TKarvonaDefaultMaterialSource::SetUsePBREmissiveTexture,
              &TKarvonaPBRMaterialSource::SetEmissiveTexture))
    source->SetEmissiveF({1, 1, 1, 1});
  channel(TColorChannelDef::Specular, &TKarvonaDefaultMaterialSource::SetUsePBRSpecularTexture,
          &TKarvonaPBRMaterialSource::SetSpecularMap);
  channel(TColorChannelDef::Displacement, nullptr, &TKarvonaPBRMaterialSource::SetDisplacementMap);
  source->UpdateDefaultBitmaps();
}

// With a diffuse texture the emissive colour is left as constructed and the bitmap goes in last.
// Without one the same settings are made as in SetUpColor, emissive included.
void SetUpDefault(TSettings& s)
{
  if (const TChannelTexture diffuse = Texture(s.D.Get(), TColorChannelDef::Diffuse); diffuse.Present)
  {
    s.S->SetUseTexturing(true);
    s.S->SetUseTexture0(true);
    s.S->SetUseLighting(true);
    s.S->SetUseVertexColor(false);
    s.ClipAndTone();
    s.Colours(false);
    s.Shininess();
    s.BrightnessAndPasses();
    s.S->SetTexture(diffuse.Bitmap.get());
  }
  else
  {
    s.S->SetUseLighting(true);
    s.S->SetUseVertexColor(false);
    s.S->SetUseTexturing(false);
    s.S->SetUseTexture0(false);
    s.All();
  }
}

// A variant source of class T owned by owner, set up by setUp; freed again
// when setting up fails. One freed by a step's call out fails the making.
template <class T, class TSetUp>
TMaterialSource* MakeVariant(TFmxObject* owner, TMaterialDef& def, TSetUp&& setUp)
{
  // Guarded before the source's constructor, whose changes call out too.
  const TBeingSetUp<TMaterialDef> given(def, DefinitionGone);
  auto* made = new T(owner);
  const TBeingSetUp<T> source(*made, SourceGone);
  try
  {
    // Ties the source to the definition, so a later reference to the same definition can find this
    // source instead of building another.
    source->SetTagDefinition(&given.Get());
    TSettings settings(source.Get(), given);
    setUp(settings, source);
    // Get() checks once more: a source freed by the very last step raises here and is not returned
    // as a dangling pointer.
    return &source.Get();
  }
  catch (...)
  {
    // The source may be gone already, which is itself one of the ways to get here, and must not be
    // freed twice.
    if (source)
      source->Free();
    throw;
  }
}

TMaterialSource* MakeLayered(TFmxObject* owner, TMaterialDef& def)
{
  // Compares addresses along the current chain of builds, not against all builds so far. A layered
  // definition A with layers B and B builds, since B is popped after each use; A holding B while B
  // holds A raises when A comes up again.
  if (std::find(LayeredInProgress.begin(), LayeredInProgress.end(), &def) != LayeredInProgress.end())
    throw Exception(Format("failed to create layered material \"%s\" - it is one of its own layers", {def.Id()}));
  // A layer's making calls out: it may free the model holding the definition
  // (its list of layers with it), or the owner with the sources made so far.
  // The walk holds the layers it was given, stops where either went, and
  // frees again nothing that went.
  const TBeingSetUp<TMaterialDef> liveDef(def, DefinitionGone);
  const TBeingSetUp<TKarvonaLayeredMaterialSource> source(*new TKarvonaLayeredMaterialSource(owner), SourceGone);
  std::vector<TGuarded<TMaterialSource>> layers;
  TMaterialSource* made = nullptr;
  LayeredInProgress.push_back(&def);
  try
  {
    source->SetTagDefinition(&liveDef.Get());
    std::vector<std::shared_ptr<TMaterialDef>> given;
    if (const TMaterialDef::TMaterialList* materials = liveDef->Materials())
      given.assign(materials->begin(), materials->end());
    for (const std::shared_ptr<TMaterialDef>& layer : given)
    {
      TMaterialSource* layerMade = TKarvonaMaterial::CreateMaterial(owner, layer.get());
      // A null entry in the list yields no source to track, yet a slot without a material is still
      // added below, so the slots keep the numbering of the definition's list.
      if (layerMade)
        layers.emplace_back(layerMade);
      (void)liveDef.Get();
      // Reached only if the definition survived the making of the layer; source-> then makes the
      // same check for the layered source.
      source->Materials()->Add()->SetMaterial(layerMade);
    }
    made = &source.Get();
  }
  catch (...)
  {
    // The entry has to go on failure too, or this thread would refuse the definition from then on
    // as one of its own layers.
    LayeredInProgress.pop_back();
    if (source)
      source->Free();
    // The layer sources belong to owner, not to the layered source, so they are freed one by one.
    // The layer whose making raised is not among them: its own call has already cleaned up.
    for (const TGuarded<TMaterialSource>& layer : layers)
      if (layer)
        layer->Free();
    throw;
  }
  LayeredInProgress.pop_back();
  return made;
}

TMaterialSource* MakeSource(TFmxObject* owner, TMaterialDef& def)
{
  // MakeVariant passes each set-up the shared settings and a typed handle. The lambdas ignore the
  // handle and take it as auto& because its type changes with the variant.
  auto plain = [](TSettings& s, auto&) { SetUpLit(s); };
  switch (def.Kind)
  {
  case TMaterialDefKind::mkColor:
    return MakeVariant<TKarvonaLambertMaterialSource>(owner, def, [](TSettings& s, auto&) { SetUpColor(s); });
  case TMaterialDefKind::mkLambert: return MakeVariant<TKarvonaLambertMaterialSource>(owner, def, plain);
  case TMaterialDefKind::mkPhong: return MakeVariant<TKarvonaPhongMaterialSource>(owner, def, plain);
  case TMaterialDefKind::mkBlinnPhong: return MakeVariant<TKarvonaBlinnMaterialSource>(owner, def, plain);
  case TMaterialDefKind::mkNormalMap: return MakeVariant<TKarvonaNormalMapMaterialSource>(owner, def, SetUpNormalMap);
  case TMaterialDefKind::mkBumpMap: return MakeVariant<TKarvonaBumpMapMaterialSource>(owner, def, SetUpBumpMap);
  // Only the layers are built: the colours and switches of the layered definition itself are not
  // copied.
  case TMaterialDefKind::mkLayered: return MakeLayered(owner, def);
  case TMaterialDefKind::mkVertexColor:
    return MakeVariant<TKarvonaVertexColorMaterialSource>(owner, def, [](TSettings& s, auto&) {
      s.S->SetUseTexturing(false);
      s.S->SetUseTexture0(false);
      s.S->SetUseVertexColor(true);
      s.S->SetUseLighting(true);
      s.All();
    });
  case TMaterialDefKind::mkCustom:
    return MakeVariant<TKarvonaDefaultMaterialSource>(owner, def, [](TSettings& s, auto&) { SetUpCustom(s); });
  case TMaterialDefKind::mkPBR: return MakeVariant<TKarvonaPBRMaterialSource>(owner, def, SetUpPBR);
  case TMaterialDefKind::mkDefault:
  default:
    return MakeVariant<TKarvonaLambertMaterialSource>(owner, def, [](TSettings& s, auto&) { SetUpDefault(s); });
  }
}
} // namespace

void SetMaterialSearchRootQuery(TMaterialSearchRootQuery query) { SearchRootQuery = query; }

// A bound reference is searched for first and built on a miss. An unbound one skips the search, so
// each call that resolves its Id builds another source; so does a bound one without an owner.
TMaterialSource* TKarvonaMaterial::CreateMaterial(TFmxObject* owner, TModelDef* model, TMaterialRefDef* ref)
{
  if (model == nullptr || ref == nullptr)
    return nullptr;
  TMaterialDef* def = ref->Reference();
  if (def != nullptr)
  {
    if (owner != nullptr)
    {
      TFmxObject* root = SearchRootQuery ? SearchRootQuery(owner) : owner;
      // The search calls out: it may free the owner, or the model holding
      // the definition.
      const TGuarded<TFmxObject> liveOwner(owner);
      const TGuarded<TMaterialDef> liveDef(def);
      // A query may return null, and the search then starts at the owner.
      TComponent* found = FindComponentDeepSearchByFilter(root ? root : owner, [def](TComponent* c) {
        auto* source = dynamic_cast<TMaterialSource*>(c);
        return source != nullptr && MaterialSourceDefinition(source) == def;
      });
      // The filter accepts only material sources, so the downcast needs no check of its own.
      if (found != nullptr)
        return static_cast<TMaterialSource*>(found);
      // During the search def was only compared as an address. Building reads it and uses the
      // owner, so both must still be there; a hit needs neither and returns before this test.
      if (!liveOwner || !liveDef)
        return nullptr;
    }
  }
  else
    def = model->GetMaterial(ref->Id());
  return CreateMaterial(owner, def);
}

// Layers come through here as well, from MakeLayered, so they are parented to the same owner and
// marked as not stored just like the layered source.
TMaterialSource* TKarvonaMaterial::CreateMaterial(TFmxObject* owner, TMaterialDef* def)
{
  if (def == nullptr)
    return nullptr;
  TMaterialSource* source = MakeSource(owner, *def);
  source->SetStored(false);
  source->SetParent(owner);
  return source;
}

namespace
{
// Registering and unregistering walk this one table, so a class added here is covered by both. The
// layered source, which MakeLayered builds, is not in it.
const TClassInfo* const MaterialClasses[] = {
  &TKarvonaDefaultMaterialSource::StaticClassInfo(),   &TKarvonaVertexColorMaterialSource::StaticClassInfo(),
  &TKarvonaLambertMaterialSource::StaticClassInfo(),   &TKarvonaPhongMaterialSource::StaticClassInfo(),
  &TKarvonaBlinnMaterialSource::StaticClassInfo(),     &TKarvonaNormalMapMaterialSource::StaticClassInfo(),
  &TKarvonaBumpMapMaterialSource::StaticClassInfo(),   &TKarvonaPOMMaterialSource::StaticClassInfo(),
  &TKarvonaPBRMaterialSource::StaticClassInfo(),
};
} // namespace

void RegisterMaterialClasses()
{
  for (const TClassInfo* info : MaterialClasses)
    RegisterClass(*info);
}

void UnregisterMaterialClasses()
{
  for (const TClassInfo* info : MaterialClasses)
    UnregisterClass(*info);
}
