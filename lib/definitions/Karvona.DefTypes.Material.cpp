/*
 * Keeps a material's settings together with its textures, shaders, behaviour references,
 * extensions and submaterials, and turns the whole into JSON and back. The lists are made when
 * first needed, so the methods here treat a null list as an empty one. Materials are handed out by
 * Create in shared pointers, because FromJSON registers the material with its model through
 * shared_from_this. The methods that add or look up submaterials raise unless Kind is mkLayered,
 * so Kind has to be set, or read from the file, before them.
 */
#include "lib/definitions/Karvona.DefTypes.Material.h"

#include "lib/definitions/Karvona.DefTypes.JsonArrays.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>

namespace
{
constexpr const char* AddSubmaterialError =
  "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
  "\"TMaterialDefKind.Layered\"";
constexpr const char* GetSubmaterialError =
  "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at first to "
  "\"TMaterialDefKind.Layered\"";

// Frees every item that matches, from the last to the first.
template <class List, class Match>
void RemoveAll(List* list, Match match)
{
  if (list == nullptr)
    return;
  // Going backwards keeps the positions still to be visited valid, since erase shifts only the
  // items behind i. With three items i runs 2, 1, 0; with none the body never runs.
  for (size_t i = list->size(); i-- > 0;)
    if (match(*(*list)[i]))
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
}

// The last item that matches, or null.
template <class List, class Match>
auto FindLast(const List* list, Match match) -> decltype((*list)[0].get())
{
  if (list == nullptr)
    return nullptr;
  // Searching from the end makes the newest of several matching entries win, in contrast to the
  // texture, shader and submaterial lookups, which return the oldest.
  for (size_t i = list->size(); i-- > 0;)
    if (match(*(*list)[i]))
      return (*list)[i].get();
  return nullptr;
}

// The fallback is chosen per call: some callers pass the field itself, which then keeps its value
// when the key is missing, others a fixed number.
void ReadFloat(const TJSONObject& value, std::string_view key, float& field, double fallback)
{
  field = static_cast<float>(TCustomDef::ReadJSONFloat(value, key, fallback));
}
} // namespace

std::shared_ptr<TMaterialDef> TMaterialDef::Create(TModelDef* model, const std::string& id)
{
  // The shared_ptr has to exist before FromJSON runs, as shared_from_this fails on an object that
  // no shared_ptr owns.
  auto material = std::shared_ptr<TMaterialDef>(new TMaterialDef(TCreateKey{}, model));
  material->SetId(id);
  // A material without an id is not registered here. FromJSON relies on this for submaterials,
  // which register themselves once their own id has been read.
  if (model != nullptr && !id.empty())
    model->AddMaterial(id, material);
  return material;
}

TMaterialDef::TMaterialDef(TCreateKey, TModelDef* model) : FModel(model)
{
}

// Releases the lists in a fixed order, whatever the order of the members in the class. A
// submaterial lives on while another shared_ptr holds it.
TMaterialDef::~TMaterialDef()
{
  FTextures.reset();
  FShaders.reset();
  FBehaviourRefs.reset();
  FExtensions.reset();
  FMaterials.reset();
}

// The list owns the texture. The pointer returned stays good until the texture is removed; adding
// more textures does not move it.
TTextureDef* TMaterialDef::AddTexture(std::unique_ptr<TTextureDef> texture)
{
  if (!FTextures)
    FTextures = std::make_unique<TOwnedList<TTextureDef>>();
  FTextures->push_back(std::move(texture));
  return FTextures->back().get();
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef channel, TKarvonaTextureAsset* asset, bool isAssetOwner)
{
  return AddTexture(std::make_unique<TTextureDef>(this, channel, asset, isAssetOwner));
}

// AddTexture does not check for duplicates, so with two textures on one channel the one added
// first is returned.
TTextureDef* TMaterialDef::GetTexture(TColorChannelDef channel) const
{
  if (FTextures)
    for (const auto& texture : *FTextures)
      if (texture->Channel == channel)
        return texture.get();
  return nullptr;
}

void TMaterialDef::ClearTextures()
{
  // Empties the list but keeps it, so ToJSON still writes "Textures" as an empty array, whereas a
  // list that was never made leaves the key out.
  if (FTextures)
    FTextures->clear();
}

// Neither id nor kind is checked for duplicates. After adding a second shader with the same id,
// GetShader(id) goes on returning the first, and RemoveShader(id) takes out both.
TShaderDef* TMaterialDef::AddShader(const std::string& id, TContextShaderKindEx kind, const std::string& sourceCode,
                                    TShaderLanguage language)
{
  auto shader = std::make_unique<TShaderDef>();
  shader->SetId(id);
  shader->Kind = kind;
  shader->Language = language;
  shader->SourceCode().SetText(sourceCode);
  if (!FShaders)
    FShaders = std::make_unique<TOwnedList<TShaderDef>>();
  FShaders->push_back(std::move(shader));
  return FShaders->back().get();
}

TShaderDef* TMaterialDef::GetShader(const std::string& id) const
{
  if (FShaders)
    for (const auto& shader : *FShaders)
      if (shader->Id() == id)
        return shader.get();
  return nullptr;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx kind) const
{
  if (FShaders)
    for (const auto& shader : *FShaders)
      if (shader->Kind == kind)
        return shader.get();
  return nullptr;
}

void TMaterialDef::RemoveShader(const std::string& id)
{
  // The capture by value matters: id may refer to the id of a shader that is being erased, and the
  // copy stays good for the comparisons that follow.
  RemoveAll(FShaders.get(), [id](const TShaderDef& shader) { return shader.Id() == id; });
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx kind)
{
  RemoveAll(FShaders.get(), [kind](const TShaderDef& shader) { return shader.Kind == kind; });
}

void TMaterialDef::ClearShaders()
{
  if (FShaders)
    FShaders->clear();
}

TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(const std::string& displayName, TBehaviourDef* behaviour)
{
  // Both are required; without a display name or a behaviour nothing is added and null comes back.
  if (displayName.empty() || behaviour == nullptr)
    return nullptr;
  auto ref = std::make_unique<TBehaviourRefDef>();
  // Taking over the behaviour's id lets the ref be found by that id as well as by behaviour or
  // display name.
  ref->SetId(behaviour->Id());
  ref->DisplayName = displayName;
  ref->SetReference(behaviour);
  if (!FBehaviourRefs)
    FBehaviourRefs = std::make_unique<TOwnedList<TBehaviourRefDef>>();
  FBehaviourRefs->push_back(std::move(ref));
  return FBehaviourRefs->back().get();
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const std::string& uniqueId) const
{
  return FindLast(FBehaviourRefs.get(), [&](const TBehaviourRefDef& ref) { return ref.Id() == uniqueId; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* behaviour) const
{
  // Compares pointers, not ids. Null matches a ref whose Reference() is null, and the last such
  // ref is returned.
  return FindLast(FBehaviourRefs.get(), [&](const TBehaviourRefDef& ref) { return ref.Reference() == behaviour; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(const std::string& displayName) const
{
  return FindLast(FBehaviourRefs.get(),
                  [&](const TBehaviourRefDef& ref) { return ref.DisplayName == displayName; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(const std::string& id)
{
  // Captured by value for the same reason as in RemoveShader.
  RemoveAll(FBehaviourRefs.get(), [id](const TBehaviourRefDef& ref) { return ref.Id() == id; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* behaviour)
{
  // Takes out the refs to this behaviour under whatever display name; null takes out those whose
  // Reference() is null.
  RemoveAll(FBehaviourRefs.get(), [behaviour](const TBehaviourRefDef& ref) { return ref.Reference() == behaviour; });
}

void TMaterialDef::ClearMaterialBehaviourRefs()
{
  if (FBehaviourRefs)
    FBehaviourRefs->clear();
}

// Appends even when the id is already taken; GetExtension then returns the new one, and
// RemoveExtension takes out both.
TExtensionDef* TMaterialDef::AddExtension(const std::string& id)
{
  if (!FExtensions)
    FExtensions = std::make_unique<TExtensionDefList>();
  FExtensions->push_back(std::make_unique<TExtensionDef>());
  FExtensions->back()->SetId(id);
  return FExtensions->back().get();
}

TExtensionDef* TMaterialDef::GetExtension(const std::string& id) const
{
  return FindLast(FExtensions.get(), [&id](const TExtensionDef& extension) { return extension.Id() == id; });
}

void TMaterialDef::RemoveExtension(const std::string& id)
{
  RemoveAll(FExtensions.get(), [id](const TExtensionDef& extension) { return extension.Id() == id; });
}

void TMaterialDef::ClearExtensions()
{
  if (FExtensions)
    FExtensions->clear();
}

// Called first in the submaterial methods, before a list is made or searched, so a call that
// raises leaves the material as it was.
void TMaterialDef::CheckLayered(const char* message) const
{
  if (Kind != TMaterialDefKind::mkLayered)
    throw Exception(message);
}

// Shares ownership with the caller. The material must not be null, since the lookup by id, GetSize
// and ToJSON dereference the entries without a test.
void TMaterialDef::AddLayeredMaterial(std::shared_ptr<TMaterialDef> material)
{
  CheckLayered(AddSubmaterialError);
  if (!FMaterials)
    FMaterials = std::make_unique<TMaterialList>();
  FMaterials->push_back(std::move(material));
}

TMaterialDef* TMaterialDef::GetLayeredMaterial(const std::string& id) const
{
  // A material of another kind raises, while an unknown id in a layered one just gives null.
  CheckLayered(GetSubmaterialError);
  if (FMaterials)
    for (const auto& material : *FMaterials)
      if (material->Id() == id)
        return material.get();
  return nullptr;
}

TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(int32_t index) const
{
  CheckLayered(GetSubmaterialError);
  // With two submaterials 0 and 1 are valid, and 2 or -1 gives null.
  if (!FMaterials || index < 0 || static_cast<size_t>(index) >= FMaterials->size())
    return nullptr;
  return (*FMaterials)[static_cast<size_t>(index)].get();
}

// For each list that exists, adds the size of the list object and the GetSize of its items.
// Submaterials count in full, so one shared by two layered materials is counted in both.
int64_t TMaterialDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize();
  const auto addList = [&size](const auto* list) {
    if (list == nullptr)
      return;
    size += static_cast<int64_t>(sizeof(*list));
    for (const auto& item : *list)
      size += item->GetSize();
  };
  addList(FTextures.get());
  addList(FShaders.get());
  addList(FBehaviourRefs.get());
  addList(FExtensions.get());
  addList(FMaterials.get());
  return size;
}

std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  const auto color = [](const TAlphaColorF& c) { return AlphaColorFToStr(c, true, ' '); };
  const auto number = [](float v) { return static_cast<double>(v); };
  const auto boolean = [](bool v) { return TJSONBool::Create(v); };
  // Has to follow the pairs of the base class, because FromJSON takes the last "Type" pair as
  // TypeName.
  json->AddPair("Type", TypeName);
  const TModelDef* model = FModel.Get();
  // Empty without a model. FromJSON does not read this pair itself: the model stays the one given
  // to Create.
  json->AddPair("Model", model ? model->Id() : std::string());
  json->AddPair("Kind", static_cast<int>(Kind));
  // FromJSON reads these six under the same condition, so for another kind their values are not
  // saved.
  if (Kind == TMaterialDefKind::mkCustom)
  {
    json->AddPair("ShadingModel", static_cast<int>(ShadingModel));
    json->AddPair("UseTexturing", boolean(UseTexturing));
    json->AddPair("UseTexture0", boolean(UseTexture0));
    json->AddPair("UseLighting", boolean(UseLighting));
    json->AddPair("UseVertexColor", boolean(UseVertexColor));
    json->AddPair("UseSpecular", boolean(UseSpecular));
  }
  json->AddPair("UseOpacity", boolean(UseOpacity));
  json->AddPair("Opacity", number(Opacity));
  json->AddPair("DoubleSided", boolean(DoubleSided));
  json->AddPair("Diffuse", color(Diffuse));
  json->AddPair("Ambient", color(Ambient));
  json->AddPair("Emissive", color(Emissive));
  json->AddPair("Specular", color(Specular));
  json->AddPair("SpecPow", number(SpecPow));
  json->AddPair("Brightness", number(Brightness));
  json->AddPair("ReflectionColor", color(ReflectionColor));
  json->AddPair("ReflectionPower", number(ReflectionPower));
  json->AddPair("UseReflection", boolean(UseReflection));
  json->AddPair("RefractionColor", color(RefractionColor));
  json->AddPair("RefractionPower", number(RefractionPower));
  json->AddPair("UseRefraction", boolean(UseRefraction));
  json->AddPair("Metallic", number(Metallic));
  json->AddPair("Roughness", number(Roughness));
  json->AddPair("AO", number(AO));
  json->AddPair("UseClipping", boolean(UseClipping));
  json->AddPair("Clipping", color(Clipping));
  json->AddPair("UseAlphaCutoff", boolean(UseAlphaCutoff));
  json->AddPair("AlphaCutoff", number(AlphaCutoff));
  json->AddPair("ParallaxOcclusionMapping", boolean(ParallaxOcclusionMapping));
  json->AddPair("ParallaxLevels", ParallaxLevels);
  json->AddPair("NormalIntensity", number(NormalIntensity));
  json->AddPair("Tonemapping", static_cast<int>(Tonemapping));
  json->AddPair("TonemappingExposure", number(TonemappingExposure));
  AppendArray(*json, "Textures", FTextures.get());
  AppendArray(*json, "Shaders", FShaders.get());
  AppendArray(*json, "BehaviourRefs", FBehaviourRefs.get());
  AppendArray(*json, "Extensions", FExtensions.get());
  // Submaterials write themselves through this same method, so nested layers come out nested. A
  // material must not contain itself, directly or through a layer, or the recursion would not end.
  AppendArray(*json, "Materials", FMaterials.get());
  return json;
}

void TMaterialDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  const TJSONValue* lastType = nullptr;
  for (const TJSONPair& pair : value)
    if (pair.JsonString() == "Type")
      lastType = &pair.JsonValue();
  const auto* typeText = lastType ? lastType->TryAs<TJSONString>() : nullptr;
  // A last "Type" that is missing or not a string clears the name instead of keeping the old one.
  TypeName = typeText ? typeText->Value() : std::string();

  // Needs the id that the base class has just read. Without an id or a model the material stays
  // unregistered.
  if (TModelDef* owner = FModel.Get(); owner != nullptr && !Id().empty())
    owner->AddMaterial(Id(), shared_from_this());

  // Read ahead of the rest because both the mkCustom block and the submaterials at the end depend
  // on it.
  Kind = static_cast<TMaterialDefKind>(ReadJSONOrdinal(value, "Kind", 0, MaterialDefKindCount));
  if (Kind == TMaterialDefKind::mkCustom)
  {
    ShadingModel =
      static_cast<TKarvonaShadingModel>(ReadJSONOrdinal(value, "ShadingModel", 0, KarvonaShadingModelCount));
    UseTexturing = ReadJSONBoolean(value, "UseTexturing", false);
    UseTexture0 = ReadJSONBoolean(value, "UseTexture0", false);
    UseLighting = ReadJSONBoolean(value, "UseLighting", false);
    UseVertexColor = ReadJSONBoolean(value, "UseVertexColor", false);
    UseSpecular = ReadJSONBoolean(value, "UseSpecular", false);
  }
  // A missing flag becomes false, whatever the field held before; the colours below keep their
  // present value instead.
  UseOpacity = ReadJSONBoolean(value, "UseOpacity", false);
  // A missing "Opacity" gives 1.0 even if the field held something else, unlike "SpecPow" below,
  // which keeps its value.
  ReadFloat(value, "Opacity", Opacity, 1.0);
  DoubleSided = ReadJSONBoolean(value, "DoubleSided", false);
  Diffuse = ReadJSONAlphaColorF(value, "Diffuse", Diffuse);
  Ambient = ReadJSONAlphaColorF(value, "Ambient", Ambient);
  Emissive = ReadJSONAlphaColorF(value, "Emissive", Emissive);
  Specular = ReadJSONAlphaColorF(value, "Specular", Specular);
  ReadFloat(value, "SpecPow", SpecPow, SpecPow);
  ReadFloat(value, "Brightness", Brightness, Brightness);
  ReflectionColor = ReadJSONAlphaColorF(value, "ReflectionColor", ReflectionColor);
  ReadFloat(value, "ReflectionPower", ReflectionPower, ReflectionPower);
  UseReflection = ReadJSONBoolean(value, "UseReflection", false);
  RefractionColor = ReadJSONAlphaColorF(value, "RefractionColor", RefractionColor);
  ReadFloat(value, "RefractionPower", RefractionPower, RefractionPower);
  UseRefraction = ReadJSONBoolean(value, "UseRefraction", false);
  ReadFloat(value, "Metallic", Metallic, Metallic);
  ReadFloat(value, "Roughness", Roughness, Roughness);
  ReadFloat(value, "AO", AO, AO);
  Clipping = ReadJSONAlphaColorF(value, "Clipping", Clipping);
  // Files without the flag get it from the clipping colour, so Clipping has to be read first. An
  // alpha of 0.5 switches clipping on, an alpha of 0 leaves it off; a flag in the file wins over
  // both.
  UseClipping = JSONKeyExists(value, "UseClipping") ? ReadJSONBoolean(value, "UseClipping", false) : Clipping.A > 0;
  ReadFloat(value, "AlphaCutoff", AlphaCutoff, 0.0);
  UseAlphaCutoff = ReadJSONBoolean(value, "UseAlphaCutoff", false);
  ParallaxOcclusionMapping = ReadJSONBoolean(value, "ParallaxOcclusionMapping", false);
  ParallaxLevels = ReadJSONInteger(value, "ParallaxLevels", 16);
  ReadFloat(value, "NormalIntensity", NormalIntensity, 0.0);
  Tonemapping = static_cast<TKarvonaTonemapping>(ReadJSONOrdinal(value, "Tonemapping", 0, KarvonaTonemappingCount));
  ReadFloat(value, "TonemappingExposure", TonemappingExposure, 0.0);

  // Makes the list even for an empty array, so "Textures": [] is written back as an empty array.
  // The cast comes first and raises for a value of another kind before a list is made.
  if (const TJSONValue* textures = value.GetValue("Textures"))
  {
    textures->As<TJSONArray>();
    if (!FTextures)
      FTextures = std::make_unique<TOwnedList<TTextureDef>>();
  }
  ForEachObject(value, "Textures", [&](const TJSONObject& element) {
    // The channel and the null asset are just starting values for the FromJSON call that follows.
    auto texture = std::make_unique<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false);
    texture->FromJSON(model, element);
    AddTexture(std::move(texture));
  });
  // A shader is read in full before it is appended, so one that raises is not stored, while those
  // before it stay. The list is made with the first element, so an empty array leaves a null list
  // null. Elements are added to what the list already holds, so reading twice into one material
  // doubles them. The behaviour refs and extensions below work the same way.
  ForEachObject(value, "Shaders", [&](const TJSONObject& element) {
    auto shader = std::make_unique<TShaderDef>();
    shader->FromJSON(model, element);
    if (!FShaders)
      FShaders = std::make_unique<TOwnedList<TShaderDef>>();
    FShaders->push_back(std::move(shader));
  });
  ForEachObject(value, "BehaviourRefs", [&](const TJSONObject& element) {
    auto ref = std::make_unique<TBehaviourRefDef>();
    ref->FromJSON(model, element);
    if (!FBehaviourRefs)
      FBehaviourRefs = std::make_unique<TOwnedList<TBehaviourRefDef>>();
    FBehaviourRefs->push_back(std::move(ref));
  });
  ForEachObject(value, "Extensions", [&](const TJSONObject& element) {
    auto extension = std::make_unique<TExtensionDef>();
    extension->FromJSON(model, element);
    if (!FExtensions)
      FExtensions = std::make_unique<TExtensionDefList>();
    FExtensions->push_back(std::move(extension));
  });
  ForEachObject(value, "Materials", [&](const TJSONObject& element) {
    // Starts without an id; its own FromJSON reads the id and registers it with the model of this
    // material.
    std::shared_ptr<TMaterialDef> material = Create(FModel.Get(), "");
    material->FromJSON(model, element);
    // Raises when the Kind read above is not mkLayered, so a file with submaterials has to name
    // that kind.
    AddLayeredMaterial(std::move(material));
  });
}
