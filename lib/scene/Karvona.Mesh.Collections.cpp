/*
 * Builds and refills the lists a mesh keeps of its tree's material sources, behaviours and direct
 * sub-meshes, and carries material changes down that tree. The mesh's update methods clear a list,
 * then a static Update walks the meshes and appends what a linear search does not find yet. The
 * FUpdating counters keep one such walk from starting inside another on the same list. The
 * material operations share one pattern: change the mesh's own default material source, if it has
 * one, then call themselves on the sub-meshes. Handlers run by those changes may free objects, so
 * guards are tested before going on.
 */
#include "lib/scene/Karvona.Mesh.Collections.h"

#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/materials/Karvona.Material.Behaviour.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "lib/scene/Karvona.Mesh.h"
#include "platform/rtl/Exceptions.h"

// --- Materials ----------------------------------------------------------------

std::string TKarvonaMeshMaterialCollectionItem::DisplayName() const
{
  return FMaterial ? FMaterial->Name() : std::string();
}

void TKarvonaMeshMaterialCollectionItem::SetMaterial(TMaterialSource* value)
{
  FMaterial = value;
}

void TKarvonaMeshMaterialCollectionItem::Assign(const TPersistent* source)
{
  // A null source, or one of another class, fails the cast and is left to the platform's Assign.
  if (const auto* item = dynamic_cast<const TKarvonaMeshMaterialCollectionItem*>(source))
    FMaterial = item->FMaterial;
  else
    TCollectionItem::Assign(source);
}

TKarvonaMeshMaterialCollection::TKarvonaMeshMaterialCollection(TPersistent* owner)
  : TKarvonaReadOnlyCollection(owner, TCollectionItemClass::Of<TKarvonaMeshMaterialCollectionItem>())
{
}

bool TKarvonaMeshMaterialCollection::BeginUpdate()
{
  // The platform's batch opens before the test, so a refused call has opened one as well. The
  // caller must then close it with TCollection::EndUpdate alone, because FUpdating was not raised
  // for it.
  TCollection::BeginUpdate();
  if (FUpdating > 0)
    return false;
  ++FUpdating;
  return true;
}

void TKarvonaMeshMaterialCollection::EndUpdate()
{
  // The counter drops first, so code reached from the platform's EndUpdate no longer finds a
  // rebuild running.
  --FUpdating;
  TCollection::EndUpdate();
}

// Neither clears nor opens a batch: Rebuild does both around the outermost call. A mesh's own
// source goes in before those of its sub-meshes, and a shared one is listed once: a root with
// source A over sub-meshes with A and B gives A, B.
void TKarvonaMeshMaterialCollection::Update(TKarvonaMeshMaterialCollection* collection, TKarvonaMesh* mesh)
{
  if (!collection || !mesh)
    return;
  TMaterialSource* source = mesh->GetMaterialSource();
  if (source && !collection->MaterialExists(source))
    static_cast<TKarvonaMeshMaterialCollectionItem*>(collection->Add())->SetMaterial(source);
  for (TKarvonaMesh* subMesh : mesh->Meshes())
    Update(collection, subMesh);
}

// Compares addresses, not names. An item whose source was freed reads null and would match a null
// argument, so Update tests for null before asking.
bool TKarvonaMeshMaterialCollection::MaterialExists(const TMaterialSource* material) const
{
  for (int i = 0; i < Count(); ++i)
    if (Item(i).Material() == material)
      return true;
  return false;
}

void TKarvonaMeshMaterialCollection::Notification(TComponent* component, TOperation operation)
{
  for (int i = 0; i < Count(); ++i)
    Item(i).Notification(component, operation);
}

// --- Sub-meshes ---------------------------------------------------------------

std::string TKarvonaMeshCollectionItem::DisplayName() const
{
  if (!FMesh)
    return {};
  return FMesh->Name().empty() ? FMesh->QualifiedName() : FMesh->Name();
}

void TKarvonaMeshCollectionItem::SetMesh(TKarvonaMesh* value)
{
  FMesh = value;
}

void TKarvonaMeshCollectionItem::Assign(const TPersistent* source)
{
  if (const auto* item = dynamic_cast<const TKarvonaMeshCollectionItem*>(source))
    FMesh = item->FMesh;
  else
    TCollectionItem::Assign(source);
}

TKarvonaMeshCollection::TKarvonaMeshCollection(TPersistent* owner)
  : TKarvonaReadOnlyCollection(owner, TCollectionItemClass::Of<TKarvonaMeshCollectionItem>())
{
}

// Unlike the other two lists, this one opens its batch without refusing. The test for a nested run
// is in Update, before it calls this.
void TKarvonaMeshCollection::BeginUpdate()
{
  TCollection::BeginUpdate();
  ++FUpdating;
}

void TKarvonaMeshCollection::EndUpdate()
{
  --FUpdating;
  TCollection::EndUpdate();
}

// Lists one level only and does not call itself, so deeper meshes are found in their own parent's
// list. It opens its own batch, which is why UpdateMeshCollection calls it directly and not
// through Rebuild.
void TKarvonaMeshCollection::Update(TKarvonaMeshCollection* collection, TKarvonaMesh* mesh)
{
  if (!collection || !mesh || collection->FUpdating >= 1)
    return;
  collection->BeginUpdate();
  try
  {
    for (TKarvonaMesh* subMesh : mesh->Meshes())
      if (!collection->MeshExists(subMesh))
        static_cast<TKarvonaMeshCollectionItem*>(collection->Add())->SetMesh(subMesh);
  }
  catch (...)
  {
    // Without this a raise would leave FUpdating at 1, and each later Update of this list would
    // return at its first test.
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

bool TKarvonaMeshCollection::MeshExists(const TKarvonaMesh* mesh) const
{
  for (int i = 0; i < Count(); ++i)
    if (Item(i).Mesh() == mesh)
      return true;
  return false;
}

void TKarvonaMeshCollection::Notification(TComponent* component, TOperation operation)
{
  for (int i = 0; i < Count(); ++i)
    Item(i).Notification(component, operation);
}

// --- Behaviours -------------------------------------------------------------------

std::string TKarvonaMeshBehaviourCollectionItem::DisplayName() const
{
  if (!FBehaviour)
    return {};
  return FBehaviour->Name().empty() ? FBehaviour->UniqueID() : FBehaviour->Name();
}

// Order matters here: the old behaviour is detached while FBehaviour still holds it, the new one
// is stored, and only then attached. Setting the behaviour already held detaches it and attaches
// it again.
void TKarvonaMeshBehaviourCollectionItem::SetBehaviour(TKarvonaMaterialBehaviour* value)
{
  // An item outside a collection has no owner, so it ends in the same EInvalidCast as one whose
  // owner is no mesh.
  TPersistent* owner = Collection() ? Collection()->GetOwner() : nullptr;
  auto* mesh = dynamic_cast<TKarvonaMesh*>(owner);
  if (!mesh)
    throw EInvalidCast("Invalid class typecast: the behaviour collection's owner is no TKarvonaMesh");
  // The detach and attach tell the behaviours' handlers, which may free
  // this item, the mesh or value: the setter stops where any went.
  const TGuarded<TKarvonaMeshBehaviourCollectionItem> self(this);
  const TGuarded<TKarvonaMesh> meshRef(mesh);
  const TGuarded<TKarvonaMaterialBehaviour> valueRef(value);
  if (TKarvonaMaterialBehaviour* old = FBehaviour.Get())
  {
    mesh->DetachMaterialBehaviour(old);
    if (!self || !meshRef)
      return;
    // The new behaviour was freed by the detach: the item ends up empty and nothing is attached.
    if (value && !valueRef)
      value = nullptr;
  }
  // Stored before the attach, whose handlers may free this item; no member is touched after that
  // call.
  FBehaviour = value;
  if (value)
    mesh->AttachMaterialBehaviour(value);
}

void TKarvonaMeshBehaviourCollectionItem::SetBehaviourReference(TKarvonaMaterialBehaviour* value)
{
  FBehaviour = value;
}

void TKarvonaMeshBehaviourCollectionItem::Assign(const TPersistent* source)
{
  // Copies the reference only: nothing is detached or attached, unlike in SetBehaviour.
  if (const auto* item = dynamic_cast<const TKarvonaMeshBehaviourCollectionItem*>(source))
    FBehaviour = item->FBehaviour;
  else
    TCollectionItem::Assign(source);
}

TKarvonaMeshBehaviourCollection::TKarvonaMeshBehaviourCollection(TPersistent* owner)
  : TKarvonaReadOnlyCollection(owner, TCollectionItemClass::Of<TKarvonaMeshBehaviourCollectionItem>())
{
}

bool TKarvonaMeshBehaviourCollection::BeginUpdate()
{
  TCollection::BeginUpdate();
  if (FUpdating > 0)
    return false;
  ++FUpdating;
  return true;
}

void TKarvonaMeshBehaviourCollection::EndUpdate()
{
  --FUpdating;
  TCollection::EndUpdate();
}

void TKarvonaMeshBehaviourCollection::Update(TKarvonaMeshBehaviourCollection* collection, TKarvonaMesh* mesh)
{
  if (!collection || !mesh)
    return;
  // A mesh with no source, or with one of another kind, adds nothing itself, but its sub-meshes
  // are still walked.
  if (auto* source = dynamic_cast<TKarvonaDefaultMaterialSource*>(mesh->GetMaterialSource()))
  {
    TKarvonaDefaultMaterial* material = source->DefaultMaterial();
    if (TKarvonaMaterialBehaviourCollection* behaviours = material ? material->Behaviours() : nullptr)
      for (int i = 0; i < behaviours->Count(); ++i)
      {
        TKarvonaMaterialBehaviour* behaviour = behaviours->Items(i)->Behaviour();
        // The behaviour already belongs to the material, so only the reference is stored.
        // SetBehaviour would attach it again through the owning mesh and run its handlers in the
        // middle of the walk.
        if (behaviour && !collection->BehaviourExists(behaviour))
          static_cast<TKarvonaMeshBehaviourCollectionItem*>(collection->Add())->SetBehaviourReference(behaviour);
      }
  }
  for (TKarvonaMesh* subMesh : mesh->Meshes())
    Update(collection, subMesh);
}

bool TKarvonaMeshBehaviourCollection::BehaviourExists(const TKarvonaMaterialBehaviour* behaviour) const
{
  for (int i = 0; i < Count(); ++i)
    if (Item(i).Behaviour() == behaviour)
      return true;
  return false;
}

void TKarvonaMeshBehaviourCollection::Notification(TComponent* component, TOperation operation)
{
  for (int i = 0; i < Count(); ++i)
    Item(i).Notification(component, operation);
}

// --- The mesh's side: rebuilding and material operations ---------------------------

namespace
{
// Rebuilds a collection whose BeginUpdate may refuse a nested rebuild.
template <class Collection>
void Rebuild(std::unique_ptr<Collection>& collection, TKarvonaMesh* mesh)
{
  // The mesh becomes the collection's owner, which SetBehaviour later casts back to find where to
  // attach.
  if (!collection)
    collection = std::make_unique<Collection>(mesh);
  else
    collection->Clear();
  // With a rebuild running FUpdating is 1 and stays 1 here. The collection's own EndUpdate would
  // take it to 0 under the outer rebuild, whose own call would then make it -1.
  if (!collection->BeginUpdate())
  {
    // A rebuild is running: balance only the platform's batch.
    collection->TCollection::EndUpdate();
    return;
  }
  try
  {
    Collection::Update(collection.get(), mesh);
  }
  catch (...)
  {
    // Closes the batch before the raise goes on; otherwise FUpdating would stay at 1 and later
    // rebuilds would be refused. Items appended up to then stay in the list.
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

TKarvonaDefaultMaterialSource* DefaultSource(TKarvonaMesh& mesh)
{
  // Null both for a mesh without a source and for a source of another class; callers then skip
  // their own step and go on to the sub-meshes.
  return dynamic_cast<TKarvonaDefaultMaterialSource*>(mesh.GetMaterialSource());
}

// The reset of UnsetEnvironmentMapping.
// The material's users hear of it once, at the end, and may free the source.
void ResetEnvironment(TKarvonaDefaultMaterialSource& source)
{
  // The source is used up before the material changes, since the end of Changing may free it.
  source.SetEnvironmentPass(nullptr);
  TKarvonaDefaultMaterial* material = source.DefaultMaterial();
  material->Changing([material] {
    material->SetEnvironment(false);
    material->SetReflectionPower(0);
    material->SetReflections(false);
    material->SetRefractionPower(0);
    material->SetRefractions(false);
  });
}
} // namespace

void TKarvonaMesh::UpdateMaterialCollection()
{
  Rebuild(FMaterials, this);
}

void TKarvonaMesh::UpdateBehaviourCollection()
{
  Rebuild(FBehaviours, this);
}

void TKarvonaMesh::UpdateMeshCollection()
{
  if (!FMeshCollection)
    FMeshCollection = std::make_unique<TKarvonaMeshCollection>(this);
  else
    FMeshCollection->Clear();
  TKarvonaMeshCollection::Update(FMeshCollection.get(), this);
}

void TKarvonaMesh::UpdateCollections()
{
  UpdateMaterialCollection();
  UpdateBehaviourCollection();
  UpdateMeshCollection();
}

// A null renderPass, or a component that is no IRenderPassController, changes nothing in the whole
// tree. Otherwise each mesh reached applies the same values to its own default material.
void TKarvonaMesh::SetEnvironmentMapping(TComponent* renderPass, float reflections, float refractions)
{
  auto* controller = dynamic_cast<IRenderPassController*>(renderPass);
  if (!controller)
    return;
  // The material's users, told of the change at its end, may free this mesh.
  const TGuarded<TKarvonaMesh> self(this);
  if (TKarvonaDefaultMaterialSource* source = DefaultSource(*this))
  {
    source->SetEnvironmentPass(controller);
    TKarvonaDefaultMaterial* material = source->DefaultMaterial();
    // Changing groups the setters, so the material's users are told once, after the last of them.
    material->Changing([&] {
      material->SetEnvironment(true);
      material->SetReflectionPower(reflections);
      material->SetReflections(false);
      material->SetRefractionPower(refractions);
      material->SetRefractions(false);
    });
  }
  if (self)
    ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetEnvironmentMapping(renderPass, reflections, refractions); });
}

void TKarvonaMesh::UnsetEnvironmentMapping(TComponent* renderPass)
{
  auto* controller = dynamic_cast<IRenderPassController*>(renderPass);
  if (!controller)
    return;
  const TGuarded<TKarvonaMesh> self(this);
  // Only a source that uses this very controller is reset. One mapped to another pass keeps its
  // settings, yet the walk still goes on below it.
  if (TKarvonaDefaultMaterialSource* source = DefaultSource(*this); source && source->GetEnvironmentPass() == controller)
    ResetEnvironment(*source);
  if (self)
    ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.UnsetEnvironmentMapping(renderPass); });
}

// Asks for no matching pass, so a default material that never had one is reset too: reflection and
// refraction powers given through SetPBRProperties also return to 0.
void TKarvonaMesh::UnsetAllEnvironmentMappings()
{
  const TGuarded<TKarvonaMesh> self(this);
  if (TKarvonaDefaultMaterialSource* source = DefaultSource(*this))
    ResetEnvironment(*source);
  if (self)
    ForEachSubMesh([](TKarvonaMesh& mesh) { mesh.UnsetAllEnvironmentMappings(); });
}

void TKarvonaMesh::SetPBRProperties(float reflections, float refractions, float aoBias, float roughness,
                                    float metalness)
{
  const TGuarded<TKarvonaMesh> self(this);
  if (TKarvonaDefaultMaterialSource* source = DefaultSource(*this))
  {
    TKarvonaDefaultMaterial* material = source->DefaultMaterial();
    material->Changing([&] {
      material->SetReflectionPower(reflections);
      material->SetReflections(false);
      material->SetRefractionPower(refractions);
      material->SetRefractions(false);
      material->SetAOBias(aoBias);
      material->SetRoughnessBias(roughness);
      material->SetMetallicBias(metalness);
    });
  }
  if (self)
    ForEachSubMesh([&](TKarvonaMesh& mesh) {
      mesh.SetPBRProperties(reflections, refractions, aoBias, roughness, metalness);
    });
}

// The behaviour's OnAttached and OnDetached are a game's: they may free
// this mesh, a sub-mesh or the behaviour. The hand-down stops where this
// mesh or the behaviour went; the sub-mesh walk passes over what went.
void TKarvonaMesh::AttachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour)
{
  const TGuarded<TKarvonaMesh> self(this);
  const TGuarded<TKarvonaMaterialBehaviour> guarded(behaviour);
  if (TKarvonaDefaultMaterialSource* source = DefaultSource(*this))
    source->AttachMaterialBehaviour(behaviour);
  // The guards are read only after the mesh's own source has run the handlers. Going on without
  // this mesh would walk the sub-meshes of a freed object.
  if (!self || !guarded)
    return;
  ForEachSubMesh([&](TKarvonaMesh& mesh) {
    // Tested again for each sub-mesh, because the handlers of an earlier one may have freed the
    // behaviour.
    if (guarded)
      mesh.AttachMaterialBehaviour(behaviour);
  });
}

void TKarvonaMesh::DetachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour)
{
  const TGuarded<TKarvonaMesh> self(this);
  const TGuarded<TKarvonaMaterialBehaviour> guarded(behaviour);
  // The mesh's own source lets go first, then the sub-meshes, in the same order as the attach.
  if (TKarvonaDefaultMaterialSource* source = DefaultSource(*this))
    source->DetachMaterialBehaviour(behaviour);
  if (!self || !guarded)
    return;
  ForEachSubMesh([&](TKarvonaMesh& mesh) {
    if (guarded)
      mesh.DetachMaterialBehaviour(behaviour);
  });
}

// True as soon as one mesh in the tree has the behaviour, so it does not show that all of them do.
// The search is depth first and asks the mesh's own source before its sub-meshes.
bool TKarvonaMesh::MaterialBehaviourAttached(TKarvonaMaterialBehaviour* behaviour)
{
  if (TKarvonaDefaultMaterialSource* source = DefaultSource(*this); source && source->MaterialBehaviourAttached(behaviour))
    return true;
  for (TKarvonaMesh* mesh : FMeshes)
    if (mesh->MaterialBehaviourAttached(behaviour))
      return true;
  return false;
}
