/*
 * Holds what belongs to a model beside its mesh tree, such as materials, behaviours, lights,
 * cameras, armatures, controllers, animations and texture assets, finds these by id and stores the
 * model as JSON. Reading works in two steps: FromJSON creates the definitions and queues them with
 * their JSON through AddLateResolve, then resolves the queue once the sections are read, so a
 * definition can refer to one that comes later. The queue exists only during that call. The lists
 * own their items, whereas texture assets are held by guards that notice when an asset is freed
 * elsewhere.
 */
#include "lib/definitions/Karvona.DefTypes.Model.h"

#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.JsonArrays.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Meta.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Stopwatch.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/UrlCoding.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace
{
// Takes any index: a negative one, one past the end or a list that was not created gives null.
template <class T>
T* ItemAt(const std::unique_ptr<std::vector<std::unique_ptr<T>>>& list, int32_t index)
{
  if (!list || index < 0 || static_cast<size_t>(index) >= list->size())
    return nullptr;
  return (*list)[static_cast<size_t>(index)].get();
}

// A linear search with an exact, case-sensitive comparison; of several items with the same id the
// first wins.
template <class T>
T* FindById(const std::unique_ptr<std::vector<std::unique_ptr<T>>>& list, const std::string& id)
{
  if (list)
    for (const auto& item : *list)
      if (item->Id() == id)
        return item.get();
  return nullptr;
}

// Takes ownership of item. The list is created with its first item, so the functions here treat a
// null list as an empty one.
template <class T>
void Append(std::unique_ptr<std::vector<std::unique_ptr<T>>>& list, T* item)
{
  if (!list)
    list = std::make_unique<std::vector<std::unique_ptr<T>>>();
  list->emplace_back(item);
}

// "/" for "\", then each "//" pair, scanning once from the left, as one "/".
std::string NormalizePath(const std::string& path)
{
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string result;
  result.reserve(slashed.size());
  // The second slash of a pair is skipped without being looked at again, so "a///b" comes out as
  // "a//b".
  for (size_t i = 0; i < slashed.size(); ++i)
  {
    result += slashed[i];
    if (slashed[i] == '/' && i + 1 < slashed.size() && slashed[i + 1] == '/')
      ++i;
  }
  return result;
}

const TKarvonaTextureAsset* AsTextureAsset(const TKarvonaAsset* asset)
{
  return dynamic_cast<const TKarvonaTextureAsset*>(asset);
}

// Frees the list at scope exit, whatever happens while it is used.
class TLateResolveScope
{
public:
  // While the scope lives, slot points at its own list, which turns AddLateResolve on, and folder
  // is what AssetFolder returns.
  TLateResolveScope(TDictionary<TCustomDef*, TLateResolveEntry>*& slot, std::string& folder, std::string value)
    : FSlot(slot), FFolder(folder)
  {
    FSlot = &FList;
    FFolder = std::move(value);
  }
  ~TLateResolveScope()
  {
    FSlot = nullptr;
    FFolder.clear();
  }
  // A copy would carry a list of its own while the slot kept pointing at the first one.
  TLateResolveScope(const TLateResolveScope&) = delete;
  TLateResolveScope& operator=(const TLateResolveScope&) = delete;

private:
  TDictionary<TCustomDef*, TLateResolveEntry> FList;
  TDictionary<TCustomDef*, TLateResolveEntry>*& FSlot;
  std::string& FFolder;
};
} // namespace

TModelDef::TModelDef(TCustomDef* owner, TKarvonaAssetsPackage* package)
  : TMeshDef(owner), FPackage(package), FMetaData(std::make_unique<TModelMetaDef>())
{
  SetId("Model_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
}

TModelDef::~TModelDef()
{
  FMetaData.reset();
  FBehaviours.clear();
  FMaterials.Clear();
  // Needs an explicit call: FTextureAssets holds guards, and dropping those does not free the
  // standalone textures.
  ClearTextureAssets();
  FControllers.reset();
  FArmatures.reset();
  FAnimations.reset();
  FLights.reset();
  FCameras.reset();
}

void TModelDef::BeforeDestruction()
{
  TCustomDef::BeforeDestruction();
  // The lists stay: an engine call up the stack may still look at them.
  FCurrentAnimation = nullptr;
  FBehaviours.clear();
  if (FControllers)
    FControllers->clear();
  if (FArmatures)
    FArmatures->clear();
  if (FAnimations)
    FAnimations->clear();
  if (FLights)
    FLights->clear();
  if (FCameras)
    FCameras->clear();
}

void TModelDef::SetPackage(TKarvonaAssetsPackage* value)
{
  FPackage = value;
}

void TModelDef::SetAsset(TKarvonaAsset* value)
{
  FAsset = value;
}

std::string TModelDef::AssetFolder() const
{
  // During a read FFilename may already hold the name from the JSON, so the folder saved at the
  // start is used.
  return FLateResolveList != nullptr ? FReadFolder : ExtractFilePath(FFilename);
}

void TModelDef::AddMaterial(const std::string& id, std::shared_ptr<TMaterialDef> material)
{
  FMaterials.Add(id, std::move(material));
}

// The result is borrowed: the local shared pointer ends with the call, and FMaterials keeps the
// material alive.
TMaterialDef* TModelDef::FindMaterialById(const std::string& id) const
{
  std::shared_ptr<TMaterialDef> material;
  return FMaterials.TryGetValue(id, material) ? material.get() : nullptr;
}

void TModelDef::AddBehaviour(std::unique_ptr<TBehaviourDef> behaviour)
{
  FBehaviours.push_back(std::move(behaviour));
}

TMaterialBehaviourDef* TModelDef::AddNewMaterialBehaviour()
{
  auto behaviour = std::make_unique<TMaterialBehaviourDef>();
  TMaterialBehaviourDef* added = behaviour.get();
  AddBehaviour(std::move(behaviour));
  return added;
}

TBehaviourDef* TModelDef::GetBehaviour(const TBehaviourRefDef* ref) const
{
  return ref ? FindBehaviourById(ref->Id()) : nullptr;
}

TBehaviourDef* TModelDef::FindBehaviourById(const std::string& uniqueId) const
{
  const int32_t index = IndexOfBehaviourById(uniqueId);
  return index >= 0 ? FBehaviours[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TModelDef::IndexOfBehaviourById(const std::string& uniqueId) const
{
  for (size_t i = 0; i < FBehaviours.size(); ++i)
    if (FBehaviours[i]->Id() == uniqueId)
      return static_cast<int32_t>(i);
  return -1;
}

void TModelDef::RemoveBehaviour(const TBehaviourRefDef* ref)
{
  if (ref != nullptr)
    RemoveBehaviourById(ref->Id());
}

// Removes the first match only and destroys it, so pointers to it from FindBehaviourById become
// invalid. An unknown id is ignored.
void TModelDef::RemoveBehaviourById(const std::string& uniqueId)
{
  const int32_t index = IndexOfBehaviourById(uniqueId);
  if (index >= 0)
    FBehaviours.erase(FBehaviours.begin() + index);
}

void TModelDef::ClearBehaviours()
{
  FBehaviours.clear();
}

void TModelDef::AddLight(std::unique_ptr<TLightDef> light)
{
  Append(FLights, light.release());
}

void TModelDef::AddCamera(std::unique_ptr<TCameraDef> camera)
{
  Append(FCameras, camera.release());
}

TLightDef* TModelDef::GetLight(int32_t index) const
{
  return ItemAt(FLights, index);
}

TCameraDef* TModelDef::GetCamera(int32_t index) const
{
  return ItemAt(FCameras, index);
}

TLightDef* TModelDef::FindLightById(const std::string& id) const
{
  return FindById(FLights, id);
}

TCameraDef* TModelDef::FindCameraById(const std::string& id) const
{
  return FindById(FCameras, id);
}

void TModelDef::AddArmature(TArmatureDef* armature)
{
  // The same armature listed twice would be owned twice and freed twice.
  if (FArmatures)
    for (const auto& item : *FArmatures)
      if (item.get() == armature)
        return;
  Append(FArmatures, armature);
}

// The joint's own link comes first. The search through the list is for a joint without one, and it
// succeeds only when that joint is the root of an armature.
TArmatureDef* TModelDef::GetArmatureBySkeleton(TJointDef* skeletonJoint) const
{
  if (skeletonJoint == nullptr)
    return nullptr;
  if (skeletonJoint->Armature() != nullptr)
    return skeletonJoint->Armature();
  if (FArmatures)
    for (const auto& armature : *FArmatures)
      if (armature->Root() == skeletonJoint)
        return armature.get();
  return nullptr;
}

TArmatureDef* TModelDef::FindArmatureById(const std::string& id) const
{
  // An empty id would otherwise match the first armature that has none.
  return id.empty() ? nullptr : FindById(FArmatures, id);
}

void TModelDef::AddController(TControllerDef* controller)
{
  Append(FControllers, controller);
  // FIndex is the position in FControllers: the third controller gets 2. Code that inserts or
  // removes in the middle of the list would have to renumber.
  controller->FIndex = static_cast<int32_t>(FControllers->size() - 1);
}

TControllerDef* TModelDef::FindControllerById(const std::string& name, bool throwException) const
{
  // Unlike FindById, this search ignores case and accepts a leading "#": "#arm" finds the
  // controller with the id "Arm".
  if (FControllers)
    for (const auto& controller : *FControllers)
      if (SameText("#" + controller->Id(), name) || SameText(controller->Id(), name))
        return controller.get();
  if (throwException)
    throw Exception(Format("controller with id \"%s\" not found", {name}));
  return nullptr;
}

TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* transform, bool throwException) const
{
  if (FControllers)
    for (const auto& controller : *FControllers)
      if (controller->Target() == transform)
        return controller.get();
  if (!throwException)
    return nullptr;
  // The message tells two cases apart: a list exists but no controller in it targets the
  // transform, or there is no list at all.
  const std::string id = transform ? transform->Id() : std::string();
  if (FControllers)
    throw Exception(Format("controller for mesh \"%s\" not found", {id}));
  throw Exception(Format("controller for transform \"%s\" not found", {id}));
}

TJointDef* TModelDef::FindJointById(const std::string& name) const
{
  if (FArmatures)
    for (const auto& armature : *FArmatures)
      if (TJointDef* joint = armature->FindJointById(name))
        return joint;
  return nullptr;
}

void TModelDef::AddAnimation(TAnimationDef* animation)
{
  Append(FAnimations, animation);
}

TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& id)
{
  auto* animation = new TAnimationDef(this);
  animation->SetId(id);
  AddAnimation(animation);
  return animation;
}

TAnimationDef* TModelDef::FindAnimationById(const std::string& name) const
{
  return FindById(FAnimations, name);
}

// Starts at the child meshes and goes down from each, so buffers of the model itself are left as
// they are. CalcSmoothNormals and CalcTangentBinormals below do the same.
void TModelDef::CalcFaceNormals(bool propagateFaceNormalsToVertices)
{
  if (Children() != nullptr)
    for (const auto& child : *Children())
      if (auto* mesh = dynamic_cast<TMeshDef*>(child.get()))
        mesh->CalcFaceNormals(propagateFaceNormalsToVertices, true);
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon)
{
  if (Children() != nullptr)
    for (const auto& child : *Children())
      if (auto* mesh = dynamic_cast<TMeshDef*>(child.get()))
        mesh->CalcSmoothNormals(method, weldEpsilon, true);
}

void TModelDef::CalcTangentBinormals()
{
  if (Children() != nullptr)
    for (const auto& child : *Children())
      if (auto* mesh = dynamic_cast<TMeshDef*>(child.get()))
        mesh->CalcTangentBinormals(true);
}

// The order decides between definitions that share an id: the model itself, then transforms,
// lights, cameras, animations, controllers, armatures and joints. Materials and behaviours are not
// searched. The controller step goes by the looser comparison of FindControllerById.
TCustomDef* TModelDef::FindDefById(const std::string& id)
{
  if (Id() == id)
    return this;
  if (TCustomDef* found = FindChildById(id, false))
    return found;
  if (TCustomDef* found = FindLightById(id))
    return found;
  if (TCustomDef* found = FindCameraById(id))
    return found;
  if (TCustomDef* found = FindAnimationById(id))
    return found;
  if (TCustomDef* found = FindControllerById(id, false))
    return found;
  if (TCustomDef* found = FindArmatureById(id))
    return found;
  return FindJointById(id);
}

// Assets freed elsewhere leave an empty guard behind, and those are left out.
std::vector<TKarvonaAsset*> TModelDef::TextureAssets() const
{
  std::vector<TKarvonaAsset*> assets;
  for (const TGuarded<TKarvonaAsset>& asset : FTextureAssets)
    if (asset)
      assets.push_back(asset);
  return assets;
}

TKarvonaAsset* TModelDef::TryGetTextureAsset(const TKarvonaAsset* asset) const
{
  const TKarvonaTextureAsset* texture = AsTextureAsset(asset);
  if (texture == nullptr)
    return nullptr;
  // Three passes go from strict to loose: the object itself, the whole original name, the bare
  // file name. Each pass covers the full list before the next begins, so a loose match never wins
  // over a stricter one. The files "img\wood.png" and "textures/wood.png" meet only in the last
  // pass.
  const std::vector<TKarvonaAsset*> assets = TextureAssets();
  for (TKarvonaAsset* item : assets)
    if (item == asset)
      return item;
  const std::string original = NormalizePath(texture->OriginalFilename());
  for (TKarvonaAsset* item : assets)
    if (const auto* other = AsTextureAsset(item); other && NormalizePath(other->OriginalFilename()) == original)
      return item;
  const std::string name = ExtractFileName(NormalizePath(texture->Filename()));
  for (TKarvonaAsset* item : assets)
    if (const auto* other = AsTextureAsset(item); other && ExtractFileName(NormalizePath(other->Filename())) == name)
      return item;
  return nullptr;
}

// Names are compared as written here, without NormalizePath, and either of the two is enough for a
// match.
bool TModelDef::TextureAssetExists(const TKarvonaAsset* asset) const
{
  const TKarvonaTextureAsset* texture = AsTextureAsset(asset);
  if (texture == nullptr)
    return false;
  for (TKarvonaAsset* item : TextureAssets())
  {
    if (item == asset)
      return true;
    if (const auto* other = AsTextureAsset(item); other && (other->OriginalFilename() == texture->OriginalFilename() ||
                                                             other->Filename() == texture->Filename()))
      return true;
  }
  return false;
}

// True means that this very asset is in the list, whether added now or before; false means that
// another asset with one of its names is already there. Null fails the cast and raises as well.
bool TModelDef::RegisterTextureAsset(TKarvonaAsset* asset)
{
  if (AsTextureAsset(asset) == nullptr)
    throw EInvalidCast("RegisterTextureAsset: no texture asset given");
  const std::vector<TKarvonaAsset*> assets = TextureAssets();
  if (std::find(assets.begin(), assets.end(), asset) != assets.end())
    return true;
  if (TextureAssetExists(asset))
    return false;
  // Guards of freed assets are swept out here, so they do not pile up as new ones are registered.
  std::erase_if(FTextureAssets, [](const TGuarded<TKarvonaAsset>& item) { return !item; });
  FTextureAssets.emplace_back(asset);
  return true;
}

void TModelDef::ClearTextureAssets()
{
  for (TGuarded<TKarvonaAsset>& asset : FTextureAssets)
    if (TKarvonaAsset* standalone = asset; AsTextureAsset(standalone) != nullptr && standalone->IsStandalone())
    {
      // The guard is let go before the object it watches is freed. Assets that are not standalone
      // are only taken off the list.
      asset.Reset();
      standalone->Free();
    }
  FTextureAssets.clear();
}

void TModelDef::RequestBitmapCache(TKarvonaBitmapCache* cache)
{
  if (cache == nullptr)
    return;
  cache->Clear();
  // A missing image is told to the log's sink, a game's code, which may
  // free a texture still to come: one that went is passed over.
  for (const TGuarded<TKarvonaAsset>& asset : GuardEach(TextureAssets()))
    if (auto* texture = dynamic_cast<TKarvonaTextureAsset*>(asset.Get()))
    {
      auto* entry = static_cast<TKarvonaBitmapCacheEntry*>(cache->Add());
      entry->SetBitmapReference(texture->OriginalFilename(), texture->Bitmap());
    }
}

void TModelDef::ApplyBitmapCache(TKarvonaBitmapCache* cache)
{
  if (cache == nullptr)
    return;
  for (int i = 0; i < cache->Count(); ++i)
  {
    auto* entry = static_cast<TKarvonaBitmapCacheEntry*>(cache->Items(i));
    // The pointer holds the new asset until it is handed to the list, so a failing import frees
    // it.
    TObjectPtr<TKarvonaTextureAsset> asset(new TKarvonaTextureAsset(nullptr));
    asset->ImportFromCachedBitmap(entry->Filename(), entry->Bitmap());
    entry->SetIsOnlyRef(true);
    FTextureAssets.emplace_back(asset.release());
  }
}

void TModelDef::CacheAnimations(const std::vector<TValue>& selected, TAnimationCachingFlags flags, TComponent* model)
{
  const int64_t start = TStopwatch::GetTimeStamp();
  if (!FAnimations || FAnimations->empty())
    return;
  int count = 0;
  {
    TObjectPtr<TAnimationCaching> caching(new TAnimationCaching(this, flags, model));
    // The caching's events may free it, as they may any caching's: the loop
    // stops there, and what went is not freed again.
    const TGuarded<TAnimationCaching> live(caching.get());
    // The animations as they were: a run's handlers may add more.
    std::vector<TGuarded<TAnimationDef>> animations;
    for (const auto& owned : *FAnimations)
      animations.emplace_back(owned.get());
    for (const TGuarded<TAnimationDef>& listed : animations)
    {
      TAnimationDef* animation = listed.Get();
      if (!animation)
        continue;
      // An empty selection means all animations. Otherwise an entry has to be a string equal to
      // the id; entries of other kinds match nothing.
      bool isSelected = selected.empty();
      for (const TValue& entry : selected)
        if (entry.Kind() == TValueKind::String && entry.AsString() == animation->Id())
          isSelected = true;
      if (isSelected && animation->BufferingState() == TAnimationBufferingState::None)
      {
        animation->Cache(*caching);
        ++count;
        if (!live)
        {
          (void)caching.release();
          break;
        }
      }
    }
  }
  // Ticks become milliseconds: 25,000,000 ticks at a frequency of 10,000,000 per second are 2,500
  // ms. The caching went out of scope before this line, so the time to free it is counted too.
  const double elapsed =
    static_cast<double>(TStopwatch::GetTimeStamp() - start) * 1000.0 / static_cast<double>(TStopwatch::Frequency);
  Log.d(Format("Caching %d animations: elapsed time %n ms", {count, elapsed}));
}

void TModelDef::AddLateResolve(TCustomDef* def, const TJSONObject& value)
{
  // Outside FromJSON there is no list and the call does nothing. Only the address of value is
  // kept, so the JSON has to live until the read ends. A definition queued twice is resolved once,
  // with the JSON given last.
  if (FLateResolveList != nullptr && def != nullptr)
    FLateResolveList->AddOrSetValue(def, TLateResolveEntry{def, &value});
}

int64_t TModelDef::GetSize() const
{
  int64_t size = TMeshDef::GetSize() + GetStringSize(FFilename);
  size += static_cast<int64_t>(sizeof(FMaterials));
  for (const auto& pair : FMaterials)
    size += GetStringSize(pair.Key) + pair.Value->GetSize();
  const auto addList = [&size](const auto& list) {
    if (!list)
      return;
    size += static_cast<int64_t>(sizeof(*list));
    for (const auto& item : *list)
      size += item->GetSize();
  };
  addList(FArmatures);
  addList(FControllers);
  addList(FAnimations);
  return size;
}

std::unique_ptr<TJSONObject> TModelDef::ToJSON() const
{
  auto json = TMeshDef::ToJSON();
  json->AddPair("Filename", URLEncode(FFilename));
  AppendArray(*json, "Behaviours", &FBehaviours);
  // A sub-material is written inside its layered material, which registers
  // it again when read; written here as well it would be read twice and
  // refused as a duplicate.
  std::unordered_set<const TMaterialDef*> subMaterials;
  // The layered materials are looked through in a pass of their own, because a sub-material can
  // come before its parent in FMaterials.
  for (const auto& pair : FMaterials)
    if (const auto* layered = pair.Value->Materials())
      for (const auto& sub : *layered)
        subMaterials.insert(sub.get());
  auto materials = std::make_unique<TJSONArray>();
  for (const auto& pair : FMaterials)
    if (subMaterials.count(pair.Value.get()) == 0)
      materials->Add(pair.Value->ToJSON());
  json->AddPair("Materials", std::move(materials));
  AppendArray(*json, "Lights", FLights.get());
  AppendArray(*json, "Cameras", FCameras.get());
  AppendArray(*json, "Armatures", FArmatures.get());
  AppendArray(*json, "Controllers", FControllers.get());
  AppendArray(*json, "Animations", FAnimations.get());
  if (FMetaData)
    json->AddPair("MetaData", FMetaData->ToJSON());
  return json;
}

// The sections are read in the order of their needs: materials before the meshes that name them,
// and meshes before the controllers, whose targets are looked up at once. Links that cannot be
// made on the way wait in the late list, which is worked off at the end.
void TModelDef::FromJSON(const TJSONObject& value)
{
  // The folder is taken from FFilename before the next line replaces that with the name stored in
  // the JSON.
  TLateResolveScope scope(FLateResolveList, FReadFolder, ExtractFilePath(FFilename));
  FFilename = URLDecode(ReadJSONString(value, "Filename", ""));

  ForEachObject(value.GetValue("Behaviours"), [&](const TJSONObject& element) {
    // With several "Type" pairs the last one counts; with none the behaviour is a
    // TMaterialBehaviourDef, the one class accepted here.
    const TJSONValue* lastType = nullptr;
    for (const TJSONPair& pair : element)
      if (pair.JsonString() == "Type")
        lastType = &pair.JsonValue();
    const std::string className = lastType ? lastType->Value() : "TMaterialBehaviourDef";
    if (className != "TMaterialBehaviourDef")
      throw Exception(Format("reading model data failed - unsupported behaviour class \"%s\" found", {className}));
    // Added before it is read, so the model already owns it if reading fails.
    TMaterialBehaviourDef* behaviour = AddNewMaterialBehaviour();
    behaviour->FromJSON(this, element);
    AddLateResolve(behaviour, element);
  });

  ForEachObject(value.GetValue("Materials"), [&](const TJSONObject& element) {
    std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(this, "");
    // Reading is the step that can enter the material in FMaterials under its Id; the test below
    // asks whether that happened before the pointer is queued.
    material->FromJSON(this, element);
    // A material without Id belongs to nobody and goes with this scope.
    if (FindMaterialById(material->Id()) == material.get())
      AddLateResolve(material.get(), element);
  });

  TMeshDef::FromJSON(this, value);
  // Meshes name their material by Id; those read before their material
  // bind with the rest.
  const auto queueMaterial = [&](TTransformDef* node) {
    // Meshes whose material is already bound are left out. The JSON passed on is that of the whole
    // model, not the mesh's own object.
    if (auto* mesh = dynamic_cast<TCustomMeshDef*>(node); mesh && mesh->Material() && !mesh->Material()->Reference())
      AddLateResolve(mesh->Material(), value);
  };
  queueMaterial(this);
  ForEachDescendant([&](TTransformDef& child) { queueMaterial(&child); });

  ForEachObject(value.GetValue("Lights"), [&](const TJSONObject& element) {
    auto* light = new TLightDef(this);
    light->FromJSON(this, element);
    AddLateResolve(light, element);
  });
  ForEachObject(value.GetValue("Cameras"), [&](const TJSONObject& element) {
    auto* camera = new TCameraDef(this);
    camera->FromJSON(this, element);
    AddLateResolve(camera, element);
  });

  const TJSONValue* armatures = value.GetValue<TJSONArray>("Armatures");
  // "Humanoids" is read only when there is no "Armatures" array.
  if (armatures == nullptr)
    armatures = value.GetValue<TJSONArray>("Humanoids");
  ForEachObject(armatures, [&](const TJSONObject& element) {
    // The unique pointer frees the armature if reading fails. FArmatures takes it over only after
    // a full read, and release() then gives up the pointer's claim. Controllers and animations go
    // the same way.
    auto armature = std::make_unique<TArmatureDef>(this);
    armature->FromJSON(this, element);
    AddArmature(armature.get());
    AddLateResolve(armature.release(), element);
  });

  ForEachObject(value.GetValue("Controllers"), [&](const TJSONObject& element) {
    // "Target" has priority and "Mesh" is the fallback; with neither, the controller has nothing
    // to act on and the read stops.
    std::string targetId = ReadJSONString(element, "Target", "");
    if (targetId.empty())
      targetId = ReadJSONString(element, "Mesh", "");
    if (targetId.empty())
      throw Exception(
        Format("failed to load controller %s - mesh id not set", {ReadJSONValue(element, "Id", "")}));
    // Raises when the id is unknown, so the meshes have to be read before this section.
    TTransformDef* target = FindChildById(targetId, true);
    auto controller = std::make_unique<TControllerDef>(target);
    controller->FromJSON(this, element);
    AddController(controller.get());
    AddLateResolve(controller.release(), element);
  });

  ForEachObject(value.GetValue("Animations"), [&](const TJSONObject& element) {
    auto animation = std::make_unique<TAnimationDef>(this);
    animation->FromJSON(this, element);
    AddAnimation(animation.get());
    AddLateResolve(animation.release(), element);
  });

  if (!FMetaData)
    FMetaData = std::make_unique<TModelMetaDef>();
  if (const TJSONValue* meta = value.GetValue("MetaData"))
    FMetaData->FromJSON(this, meta->As<TJSONObject>());

  // What ran during the read (a walk's visitor) may have freed a definition
  // waiting here: one that went is passed over.
  for (const auto& pair : *FLateResolveList)
    if (TCustomDef* def = pair.Value.Def.Get())
      def->LateResolveFromJSON(this, *pair.Value.Value);
}

