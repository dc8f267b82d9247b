#include "lib/scene/Karvona.Model.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/loader/Karvona.Loader.ModelSeam.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Model.Animation.h"
#include "lib/scene/Karvona.Segment.h"
#include "platform/fmx/FieldTable.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/TextFormat.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace
{
IKarvonaModelAnimationServices* GAnimationServices = nullptr;

constexpr TAlphaColor WireframeYellow = 0xFFFFFF00;

// Def of the control and of every mesh below it through the sub-mesh lists.
void ForgetDefinitions(TKarvonaMesh& mesh)
{
  mesh.SetDef(nullptr);
  for (TKarvonaMesh* sub : mesh.Meshes())
    ForgetDefinitions(*sub);
}
} // namespace

IKarvonaModelAnimationServices* SetModelAnimationServices(IKarvonaModelAnimationServices* services)
{
  return std::exchange(GAnimationServices, services);
}

IKarvonaModelAnimationServices* ModelAnimationServices()
{
  return GAnimationServices;
}

// Tells the model when its assets manager or package goes away.
class TKarvonaModelAssetsWatch : public IKarvonaAssetsManagerUser
{
public:
  explicit TKarvonaModelAssetsWatch(TKarvonaModel& model) : FModel(model) {}

  void AssetsPackageRemoved(TKarvonaAssetsPackage& package) override
  {
    // The shared definition must not keep naming a freed package either.
    if (auto* def = dynamic_cast<TModelDef*>(FModel.Def()); def && def->Package() == &package)
      def->SetPackage(nullptr);
    if (FModel.FPackage.Get() == &package)
      FModel.FPackage.Reset();
  }

  void AssetsManagerFreed(TKarvonaAssetsManager&) override
  {
    // The manager's lifetime has ended already: the model lets go of it
    // here, as SetAssetsManager(nullptr) would of a live one.
    FModel.FAssetsManager.Reset();
    FModel.FPackage.Reset();
    FModel.FPackageName.clear();
    (void)FModel.Clear();
  }

private:
  TKarvonaModel& FModel;
};

void TKarvonaModel::WatchAssetsManager(TKarvonaAssetsManager* value)
{
  if (FAssetsManager == value)
    return;
  if (FAssetsManager)
    FAssetsManager->RemoveUser(FAssetsWatch.get());
  FAssetsManager = value;
  if (!value)
    return;
  if (!FAssetsWatch)
    FAssetsWatch = std::make_unique<TKarvonaModelAssetsWatch>(*this);
  value->AddUser(FAssetsWatch.get());
}

// --- Life ---------------------------------------------------------------------

TKarvonaModel::TKarvonaModel(TComponent* owner) : TKarvonaMesh(owner)
{
  FWireframe = false;
  CreateInternals();
  SetHitTest(false);
}

TKarvonaModel::~TKarvonaModel()
{
  WatchAssetsManager(nullptr);
  FBinaryData.reset();
  FTextureCache.reset();
  FInterpolators.Clear();
  DestroyWireframeMat();
  // The definition's hold goes with the control base's shared handle; the
  // definition itself goes with its last holder (a copy, a package asset).
}

void TKarvonaModel::CreateInternals()
{
  FInterpolators.Clear();
  CreateAnimationManager();
  CreateWireframeMat();
}

void TKarvonaModel::CreateAnimationManager()
{
  if (FAnimationManager)
  {
    if (GAnimationServices)
      GAnimationServices->ClearAnimationManager(*FAnimationManager);
    return;
  }
  if (!GAnimationServices)
    return;
  FAnimationManager = GAnimationServices->CreateAnimationManager(*this);
  if (FAnimationManager)
    FAnimationManager->SetSubComponent(true);
}

void TKarvonaModel::DestroyAnimationManager()
{
  if (TComponent* manager = FAnimationManager.Get())
  {
    FAnimationManager.Reset();
    manager->Free();
  }
}

void TKarvonaModel::CreateWireframeMat()
{
  if (FWireframeMat)
    return;
  auto* material = new TColorMaterialSource(nullptr);
  material->SetStored(false);
  material->SetColor(WireframeYellow);
  FWireframeMat = material;
}

void TKarvonaModel::DestroyWireframeMat()
{
  if (TMaterialSource* material = FWireframeMat.Get())
  {
    FWireframeMat.Reset();
    material->Free();
  }
}

std::shared_ptr<TModelDef> TKarvonaModel::ModelDef() const
{
  return std::dynamic_pointer_cast<TModelDef>(OwnedDef());
}

TModelMetaDef* TKarvonaModel::MetaData() const
{
  const auto* def = dynamic_cast<TModelDef*>(Def());
  return def ? def->MetaData() : nullptr;
}

TKarvonaMesh* TKarvonaModel::MeshAt(int index) const
{
  if (index < 0 || index >= static_cast<int>(Meshes().size()))
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return Meshes()[static_cast<size_t>(index)];
}

// --- Clear and build ------------------------------------------------------------

bool TKarvonaModel::Clear()
{
  if (Def())
  {
    ForgetDefinitions(*this);
    SetOwnedDef(nullptr);
  }
  if (FAnimationManager && GAnimationServices)
    GAnimationServices->ClearAnimationManager(*FAnimationManager);
  FInterpolators.Clear();
  if (!FreeSubtree())
    return false;
  CreateInternals();
  return true;
}

bool TKarvonaModel::FreeSubtree()
{
  // Children first (they may be owned elsewhere), then what the model owns,
  // except the animation manager and its animations. A freed material
  // source tells its users (a game's code), which may free this model.
  const TGuarded<TKarvonaModel> self(this);
  while (self && ChildrenCount() > 0)
  {
    TFmxObject* child = Children().back();
    if (child == FWireframeMat)
      child->SetParent(nullptr);
    else
      child->Free();
  }
  if (!self)
    return false;
  const TClassInfo* manager = GAnimationServices ? GAnimationServices->AnimationManagerClass() : nullptr;
  const TClassInfo* animation = GAnimationServices ? GAnimationServices->AnimationClass() : nullptr;
  if (FWireframeMat && FWireframeMat->Owner() == this)
    DestroyWireframeMat();
  DestroyComponentsButIgnoreClass({manager, animation});
  return static_cast<bool>(self);
}

void TKarvonaModel::LoadFromDefinition(std::shared_ptr<TModelDef> def)
{
  if (!def)
    return;
  // Taken before Clear releases the old one, which may be the same.
  std::shared_ptr<TModelDef> hold = std::move(def);
  if ((Def() || ChildrenCount() > 0 || !Meshes().empty()) && !Clear())
    return;
  TModelDef& modelDef = *hold;
  SetOwnedDef(std::move(hold));
  if (QualifiedName().empty())
    SetQualifiedName(modelDef.Id());
  if (Name().empty())
    SetName(modelDef.GetQualifiedComponentName());
  modelDef.IncCopyCount();

  // The build runs a game's code (the material factory), which may free
  // this model or what it made, clear it or load it anew: the build then
  // stops, the newer request wins. A raise leaves the model empty (as a
  // failed load does) unless a newer load is in place.
  const TGuarded<TKarvonaModel> self(this);
  const TGuarded<TCustomDef> built(&modelDef);
  const auto building = [&] { return self && built && Def() == built.Get(); };
  try
  {
    BuildFromDefinition(modelDef, building);
  }
  catch (...)
  {
    if (building())
      Clear();
    throw;
  }
}

void TKarvonaModel::BuildFromDefinition(TModelDef& modelDef, const std::function<bool()>& building)
{
  // A camera's or light's load fires its position's change events, whose
  // handler may free the node, this model or the definition: the node is
  // guarded before it loads, and the walk stops once the build does not go
  // on. The lists are read anew after each load.
  std::vector<std::pair<TGuarded<TControl3D>, TTransformDef*>> madeNodes;
  // One node per definition of the list; false once the build stops.
  const auto makeEach = [&](const auto& list, const auto& make) {
    for (size_t i = 0; list() && i < list()->size(); ++i)
    {
      auto* def = (*list())[i].get();
      auto* node = make();
      node->SetStored(false);
      node->SetParent(this);
      const TGuarded<TControl3D> made(node);
      node->LoadFromDefinition(def);
      if (!building())
        return false;
      madeNodes.emplace_back(made, def);
    }
    return true;
  };
  if (!makeEach([&] { return modelDef.Cameras(); }, [this] { return new TKarvonaCamera(this); }) ||
      !makeEach([&] { return modelDef.Lights(); }, [this] { return new TKarvonaLight(this); }))
    return;
  LoadChildrenFromDefinition(&modelDef);
  if (!building())
    return;
  if (GAnimationServices && modelDef.Armatures())
    GAnimationServices->BuildArmatures(*this, modelDef);
  for (const auto& [node, nodeDef] : madeNodes)
    if (node)
      MoveToOwnerNode(*node, *nodeDef, modelDef);
  if (const auto* animations = modelDef.Animations(); animations && FAnimationManager && GAnimationServices)
    for (const auto& animation : *animations)
      GAnimationServices->AddAnimation(*this, *FAnimationManager, *animation);
  LoadPropertiesFromDefinition(&modelDef);
}

void TKarvonaModel::MoveToOwnerNode(TControl3D& node, TTransformDef& nodeDef, TModelDef& modelDef)
{
  TCustomDef* owner = nodeDef.GetOwnerRef();
  if (!owner || owner == &modelDef)
    return;
  // The model's own nodes first: the global lookup sees only top-level
  // components and would never find a segment of this model.
  TComponent* found = FindControlByDeepSearch(owner->Id());
  if (!dynamic_cast<TControl3D*>(found))
    found = FindGlobalComponent(owner->Id());
  if (auto* target = dynamic_cast<TControl3D*>(found); target && target != &node)
    node.SetParent(target);
}

// --- Keys -------------------------------------------------------------------------

void TKarvonaModel::LoadPropertiesFromDefinition(TTransformDef* def)
{
  const TLoading loading(this, def);
  TKarvonaMesh::LoadPropertiesFromDefinition(def);
  if (!loading.GoesOn())
    return;
  DestroyWireframeMat();
  const TProperties& properties = def->Properties();
  TValue value;
  if (properties.TryGetValue("Wireframe", value))
    FWireframe = value.AsBoolean();
  if (FWireframe && properties.TryGetValue("WireframeMaterial", value))
  {
    const std::string kind = value.AsString();
    TValue color;
    const bool hasColor = properties.TryGetValue("WireframeColor", color);
    if (kind == "Color")
    {
      CreateWireframeMat();
      if (hasColor)
        static_cast<TColorMaterialSource*>(FWireframeMat.Get())->SetColor(color.AsType<TAlphaColorF>().ToAlphaColor());
    }
    else if (kind == "Default")
    {
      auto* material = new TKarvonaDefaultMaterialSource(this);
      material->SetParent(this);
      FWireframeMat = material;
      if (hasColor)
        material->SetDiffuse(color.AsType<TAlphaColorF>().ToAlphaColor());
    }
  }
  if (properties.TryGetValue("ShowJoints", value))
    SetShowJoints(value.AsBoolean());
  if (properties.TryGetValue("JointsColor", value))
    SetJointsColor(value.AsType<TAlphaColorF>().ToAlphaColor());
  // "AssetsManager" names a component; the assets manager here is no
  // component and has no name to find, so the key is not read.
  if (properties.TryGetValue("PackageName", value))
    FPackageName = value.AsString();
  if (properties.TryGetValue("Source", value))
    FSource = value.AsString();
  if (properties.TryGetValue("CurrentAnimation", value) && FAnimationManager && GAnimationServices &&
      GAnimationServices->HasAnimations(*FAnimationManager))
    GAnimationServices->PlayAnimation(*FAnimationManager, value.AsString());
}

// --- Loading through the registry ---------------------------------------------------

void TKarvonaModel::LoadFromFile(TKarvonaAssetsPackage* package, const std::string& fileName,
                                 TAnimationCachingFlags caching)
{
  TKarvonaLoader::LoadUndefinedExistingModelFromFile(*this, package, fileName, caching);
}

void TKarvonaModel::LoadFromFile(const TKarvonaLoadOptions& options)
{
  TKarvonaLoader::LoadUndefinedExistingModelFromFile(*this, options);
}

void TKarvonaModel::LoadFromStream(TKarvonaAssetsPackage* package, TStream& stream, const std::string& path,
                                   TAnimationCachingFlags caching)
{
  TKarvonaLoader::LoadUndefinedExistingModelFromStream(*this, package, stream, path, caching);
}

void TKarvonaModel::LoadFromStream(TStream& stream, const TKarvonaLoadOptions& options)
{
  TKarvonaLoader::LoadUndefinedExistingModelFromStream(*this, stream, options);
}

TKarvonaModel* TKarvonaModel::LoadNewModelFromFile(TComponent* owner, TKarvonaAssetsPackage* package,
                                                   const std::string& fileName, TAnimationCachingFlags caching)
{
  return TKarvonaLoader::LoadUndefinedModelFromFile(owner, package, fileName, caching);
}

TKarvonaModel* TKarvonaModel::LoadNewModelFromFile(TComponent* owner, const TKarvonaLoadOptions& options)
{
  return TKarvonaLoader::LoadUndefinedModelFromFile(owner, options);
}

TKarvonaModel* TKarvonaModel::LoadNewModelFromStream(TComponent* owner, TKarvonaAssetsPackage* package,
                                                     TStream& stream, const std::string& path,
                                                     TAnimationCachingFlags caching)
{
  return TKarvonaLoader::LoadUndefinedModelFromStream(owner, package, stream, path, caching);
}

TKarvonaModel* TKarvonaModel::LoadNewModelFromStream(TComponent* owner, TStream& stream,
                                                     const TKarvonaLoadOptions& options)
{
  return TKarvonaLoader::LoadUndefinedModelFromStream(owner, stream, options);
}

TKarvonaModel* TKarvonaModel::LoadNewModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                                  TAnimationCachingFlags caching)
{
  return TKarvonaLoader::LoadModelFromDef(owner, std::move(def), caching);
}

TKarvonaModel* TKarvonaModel::LoadNewModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                                  const TKarvonaLoadOptions& options)
{
  return TKarvonaLoader::LoadModelFromDef(owner, std::move(def), options);
}

// --- Animations -----------------------------------------------------------------------

namespace
{
TModelDef& ModelDefOf(TKarvonaModel& model)
{
  auto* def = dynamic_cast<TModelDef*>(model.Def());
  if (!def)
    throw EInvalidCast("Invalid class typecast: the model holds no TModelDef");
  return *def;
}

} // namespace

// The loader adds the animation it reads to the definition, which owns it.
TAnimationDef* AddAnimationDefFromFile(TModelDef& model, const std::string& fileName)
{
  return TKarvonaLoader::LoadUndefinedAnimationDefFromFile(&model, fileName);
}

TAnimationDef* AddAnimationDefFromStream(TModelDef& model, TStream& stream, const std::string& fileName)
{
  return TKarvonaLoader::LoadUndefinedAnimationDefFromStream(&model, stream, fileName);
}

TComponent* TKarvonaModel::AddLoadedAnimation(TAnimationDef* def, TAnimationCachingFlags caching)
{
  if (!def || !FAnimationManager || !GAnimationServices)
    return nullptr;
  TComponent* animation = GAnimationServices->AddAnimation(*this, *FAnimationManager, *def);
  if (!caching.IsEmpty() && def->BufferingState() == TAnimationBufferingState::None)
    ModelDefOf(*this).CacheAnimations({TValue(def->Id())}, caching, this);
  return animation;
}

TComponent* TKarvonaModel::AddAnimationFromFile(const std::string& fileName, TAnimationCachingFlags caching)
{
  return AddLoadedAnimation(AddAnimationDefFromFile(ModelDefOf(*this), fileName), caching);
}

TComponent* TKarvonaModel::AddAnimationFromStream(TStream& stream, const std::string& fileName,
                                                  TAnimationCachingFlags caching)
{
  return AddLoadedAnimation(AddAnimationDefFromStream(ModelDefOf(*this), stream, fileName), caching);
}

bool TKarvonaModel::ShowJoints()
{
  return GAnimationServices && GAnimationServices->GetShowJoints(*this);
}

void TKarvonaModel::SetShowJoints(bool value)
{
  if (GAnimationServices)
    GAnimationServices->SetShowJoints(*this, value);
}

TAlphaColor TKarvonaModel::JointsColor()
{
  return GAnimationServices ? GAnimationServices->GetJointsColor(*this) : 0;
}

void TKarvonaModel::SetJointsColor(TAlphaColor value)
{
  if (GAnimationServices)
    GAnimationServices->SetJointsColor(*this, value);
}

TComponent* TKarvonaModel::GetFirstArmature()
{
  return GAnimationServices ? GAnimationServices->GetFirstArmature(*this) : nullptr;
}

bool TKarvonaModel::GetCurrentCachedFrame(TCustomDef* def, TMeshBufferObject*& frame)
{
  frame = nullptr;
  return FAnimationManager && GAnimationServices &&
         GAnimationServices->GetCurrentCachedFrame(*FAnimationManager, def, frame);
}

// --- Interpolators and searches -------------------------------------------------------

void TKarvonaModel::AddInterpolator(const std::string& name, TComponent* interpolator)
{
  if (FInterpolators.ContainsKey(name))
    throw Exception(Format("interpolator %s already exists in %s", {name, QualifiedName()}));
  FInterpolators.Add(name, interpolator);
}

TComponent* TKarvonaModel::FindInterpolator(const std::string& name) const
{
  TGuarded<TComponent> found;
  return FInterpolators.TryGetValue(name, found) ? found.Get() : nullptr;
}

TComponent* TKarvonaModel::FindInterpolatorByDef(TCustomDef* def) const
{
  if (!GAnimationServices)
    return nullptr;
  for (const auto& pair : FInterpolators)
    if (pair.Value && GAnimationServices->InterpolatorDefinition(*pair.Value) == def)
      return pair.Value.Get();
  return nullptr;
}

TComponent* TKarvonaModel::FindControlByDeepSearch(const std::string& name)
{
  if (TComponent* interpolator = FindInterpolator(name))
    return interpolator;
  return TKarvonaMesh::FindControlByDeepSearch(name);
}

TComponent* TKarvonaModel::FindControlByDefDeepSearch(TCustomDef* def)
{
  if (TComponent* interpolator = FindInterpolatorByDef(def))
    return interpolator;
  return TKarvonaMesh::FindControlByDefDeepSearch(def);
}

void TKarvonaModel::FindControlsByDeepSearch(const std::string& name, TDictionary<TComponent*, bool>* result)
{
  if (name.empty())
    return;
  if (!result)
    throw Exception("result list not assigned");
  if (TComponent* interpolator = FindInterpolator(name))
    result->AddOrSetValue(interpolator, false);
  TKarvonaMesh::FindControlsByDeepSearch(name, result);
}

// --- Segments and the debug dump -------------------------------------------------------

void TKarvonaModel::ResolvingSegment(const std::string& id, TKarvonaTransform* obj)
{
  auto* segment = dynamic_cast<TKarvonaSegment*>(FindControlByDeepSearch(Format("%s_Seg", {id})));
  if (!segment || !obj)
    return;
  for (int i = segment->ComponentCount() - 1; i >= 0; --i)
  {
    TComponent* component = segment->Components(i);
    if (auto* control = dynamic_cast<TKarvonaControl*>(component))
      segment->MoveControlTo(control, obj);
    else
    {
      obj->InsertComponent(component);
      if (auto* object = dynamic_cast<TFmxObject*>(component))
        object->SetParent(obj);
    }
  }
  if (auto* parent = dynamic_cast<TKarvonaControl*>(segment->Parent()))
    parent->RemoveControl(static_cast<TKarvonaControl*>(segment));
  segment->Free();
}

namespace
{
std::string AddressText(const void* object)
{
  return std::to_string(reinterpret_cast<uintptr_t>(object));
}

// The log's sink is a game's code: it may free the node just written, or
// any other. Each level writes its line, then walks a guarded copy of its
// list, skipping what went.
void DumpOwned(TComponent& component, const std::string& indent)
{
  const TGuarded<TComponent> self(&component);
  Log.d(Format("%s[%s]%s (%s)", {indent, AddressText(&component), component.Name(), component.ClassName()}));
  if (!self)
    return;
  std::vector<TGuarded<TComponent>> owned;
  for (int i = 0; i < component.ComponentCount(); ++i)
    owned.emplace_back(component.Components(i));
  for (const TGuarded<TComponent>& next : owned)
    if (next)
      DumpOwned(*next, indent + "    ");
}

void DumpChildren(TFmxObject& object, const std::string& indent)
{
  const TGuarded<TFmxObject> self(&object);
  if (auto* control = dynamic_cast<TControl3D*>(&object))
  {
    std::string matrix;
    Matrix3DToStr(control->AbsoluteMatrix(), &matrix, ' ');
    Log.d(Format("%s[%s]%s (%s) [%s]",
                 {indent, AddressText(&object), object.Name(), object.ClassName(), matrix}));
  }
  else
    Log.d(Format("%s[%s]%s (%s)", {indent, AddressText(&object), object.Name(), object.ClassName()}));
  if (!self)
    return;
  for (const TGuarded<TFmxObject>& child : GuardEach(object.Children()))
    if (child)
      DumpChildren(*child, indent + "    ");
}
} // namespace

void TKarvonaModel::DebugOut(bool compHierarchy)
{
  if (compHierarchy)
    DumpOwned(*this, "");
  else
    DumpChildren(*this, "");
}

// --- Duplication and notifications ---------------------------------------------------------

void TKarvonaModel::DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator)
{
  TKarvonaMesh::DoDuplicate(source, duplicator);
  auto* sourceModel = dynamic_cast<TKarvonaModel*>(source);
  if (!sourceModel)
    return;
  WatchAssetsManager(sourceModel->FAssetsManager.Get());
  FPackage = sourceModel->FPackage;
  TKarvonaAssetsPackage* package = FPackage.Get();
  FPackageName = package ? package->DisplayName() : std::string();
  // Everything the model owns is copied by now, so the copied animations
  // can be bound to the copied joints and nodes.
  if (GAnimationServices && duplicator)
    GAnimationServices->FinishCopy(*sourceModel, *duplicator);
}

// --- Registration ---------------------------------------------------------------------------

namespace
{
TMaterialSource* MakeMeshMaterial(TKarvonaControl* owner, TModelDef* model, TMaterialRefDef* ref)
{
  return MaterialFactoryEntry(owner, model, ref);
}

// Meshes share sources within their model, so the search starts at the
// nearest model above the owner (segments and groups included).
TFmxObject* MaterialSearchRoot(TFmxObject* owner)
{
  for (TFmxObject* node = owner; node; node = node->Parent())
    if (auto* model = dynamic_cast<TKarvonaModel*>(node))
      return model;
  return owner;
}
} // namespace

void RegisterModelServices()
{
  TKarvonaModelSeam seam;
  seam.Create = [](TComponent* owner) { return new TKarvonaModel(owner); };
  seam.LoadFromDefinition = [](TKarvonaModel& model, std::shared_ptr<TModelDef> def) {
    model.LoadFromDefinition(std::move(def));
  };
  seam.AsComponent = [](TKarvonaModel& model) -> TComponent* { return &model; };
  SetKarvonaModelSeam(seam);
  SetMeshMaterialFactory(MakeMeshMaterial);
  SetMaterialSearchRootQuery(MaterialSearchRoot);
}

void UnregisterModelServices()
{
  SetMaterialSearchRootQuery(nullptr);
  SetMeshMaterialFactory(nullptr);
  SetKarvonaModelSeam({});
}

KARVONA_FIELDS(TKarvonaModel)
{
  // The copy's constructor made its own animation manager: it stands for
  // the source's one instead of a second copy.
  fields.Value("FWireframe", &TKarvonaModel::FWireframe)
    .Object("FAnimationManager", &TKarvonaModel::FAnimationManager, ffReference)
    .Value("FSource", &TKarvonaModel::FSource);
}
