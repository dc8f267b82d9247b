#include "lib/scene/Karvona.Mesh.Instances.h"

#include "lib/scene/Karvona.Mesh.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/math/Scalars.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FirstRaise.h"

#include <cmath>

namespace
{
bool WithinOf(const TPoint3D& value, const TPoint3D& reference, float tolerance)
{
  return std::fabs(value.X - reference.X) <= tolerance && std::fabs(value.Y - reference.Y) <= tolerance &&
         std::fabs(value.Z - reference.Z) <= tolerance;
}

// Into [0, 360).
float WrapAngle(float degrees)
{
  float wrapped = std::fmod(degrees, 360.0f);
  if (wrapped < 0)
    wrapped += 360.0f;
  return wrapped >= 360.0f ? 0.0f : wrapped;
}

float Axis(const TPoint3D& p, int axis)
{
  return axis == 0 ? p.X : axis == 1 ? p.Y : p.Z;
}

float& Axis(TPoint3D& p, int axis)
{
  return axis == 0 ? p.X : axis == 1 ? p.Y : p.Z;
}
} // namespace

// --- Item ---------------------------------------------------------------------

TKarvonaMeshInstance::TKarvonaMeshInstance(TCollection* collection)
  : TCollectionItem(collection)
{
  for (TPosition3D* part : {&FPosition, &FScale, &FRotationCenter, &FRotationAngle})
    part->SetOwner(this);
  FPosition.OnChange = [this] { MatrixChanged(); };
  FScale.OnChange = [this] { MatrixChanged(); };
  FRotationCenter.OnChange = [this] { MatrixChanged(); };
  FRotationAngle.OnChange = [this] { RotationChanged(); };
  FRotationAngle.OnChangeX = [this] { RotationXChanged(); };
  FRotationAngle.OnChangeY = [this] { RotationYChanged(); };
  FRotationAngle.OnChangeZ = [this] { RotationZChanged(); };
  // The platform joined the collection before this constructor ran. The
  // report hands the cache down, which may free the item: that free waits
  // for the end of this constructor (the item leaves its collection at
  // once, and the collection's Add answers null), so a raise after it
  // frees the item once, with the raise.
  FJoining = true;
  try
  {
    ReportChange();
  }
  catch (...)
  {
    // The item leaves with the raise: its leave reports, so the meshes'
    // cache forgets it.
    if (Collection())
      SetCollection(nullptr);
    throw;
  }
  FJoining = false;
  if (FFreeWhenJoined)
    Free();
}

bool TKarvonaMeshInstance::DeferFree()
{
  if (!FJoining)
    return TCollectionItem::DeferFree();
  FFreeWhenJoined = true;
  SetCollection(nullptr);
  return true;
}

TKarvonaMeshInstance::~TKarvonaMeshInstance()
{
  EndLifetime();
  // A Free (and so a delete) has left the collection already
  // (BeforeDestruction); an item held by value leaves it here, while it can
  // still report.
  if (Collection())
    SetCollection(nullptr);
}

TKarvonaMeshInstances* TKarvonaMeshInstance::Instances() const
{
  return dynamic_cast<TKarvonaMeshInstances*>(Collection());
}

void TKarvonaMeshInstance::ReportChange() const
{
  if (TKarvonaMeshInstances* instances = Instances())
    instances->Changed();
}

void TKarvonaMeshInstance::SetCollection(TCollection* value)
{
  // The collections' Notify and Update, and each report (it hands the
  // cache down to the meshes), may free this item or either collection.
  const TGuarded<TKarvonaMeshInstances> left(Instances());
  const TGuarded<TKarvonaMeshInstance> self(this);
  // A collection's Notify that raises may still have let the item go (it
  // leaves by its free all the same): the leave is reported, then the raise
  // goes on.
  TFirstRaise raised;
  raised.Run([&] { TCollectionItem::SetCollection(value); });
  // A freed item reported its leave in its farewell.
  if (self)
  {
    // A collection that clears or frees all its items batches the reports.
    if (left && left != Instances() && left->UpdateCount() == 0)
      raised.Run([&] { left->Changed(); });
    if (self && value && left != Instances())
      raised.Run([&] { ReportChange(); });
  }
  raised.Rethrow();
}

void TKarvonaMeshInstance::BeforeDestruction()
{
  const TGuarded<TKarvonaMeshInstances> left(Instances());
  try
  {
    TCollectionItem::BeforeDestruction();
  }
  catch (...)
  {
    // A second raise from the report is dropped: the first goes on.
    try
    {
      if (left && left != Instances() && left->UpdateCount() == 0)
        left->Changed();
    }
    catch (...)
    {
    }
    throw;
  }
}

template <class F>
void TKarvonaMeshInstance::ChangeMatrixThen(F&& rest)
{
  const TGuarded<TKarvonaMeshInstance> self(this);
  try
  {
    MatrixChanged();
  }
  catch (...)
  {
    if (self)
      rest();
    throw;
  }
  if (self)
    rest();
}

void TKarvonaMeshInstance::MatrixChanged()
{
  if (FUpdating > 0)
    return;
  TMatrix3D m = TMatrix3D::Identity();
  if (!WithinOf(FScale.Point(), TPoint3D(1, 1, 1), 0.0001f))
    m = m * TMatrix3D::CreateScaling(FScale.Point());
  if (WithinOf(FRotationAngle.Point(), TPoint3D(0, 0, 0), 0.0001f))
  {
    FSavedRotationAngle = TPoint3D(0, 0, 0);
    FQuaternion = TQuaternion3D::Identity();
  }
  else
  {
    TMatrix3D r = static_cast<TMatrix3D>(FQuaternion);
    const TPoint3D center = FRotationCenter.Point();
    if (!WithinOf(center, TPoint3D(0, 0, 0), 0.001f))
      r = TMatrix3D::CreateTranslation(-center) * r * TMatrix3D::CreateTranslation(center);
    m = m * r;
  }
  if (!WithinOf(FPosition.Point(), TPoint3D(0, 0, 0), 0.001f))
    m = m * TMatrix3D::CreateTranslation(FPosition.Point());
  FTransform = m;
  ReportChange();
}

bool TKarvonaMeshInstance::FoldAxis(int axis)
{
  const float delta = WrapAngle(Axis(FRotationAngle.Point(), axis) - Axis(FSavedRotationAngle, axis));
  if (delta == 0)
    return false;
  TPoint3D unit;
  Axis(unit, axis) = 1;
  // The old rotation first, then the change.
  FQuaternion = FQuaternion * TQuaternion3D::Create(unit, DegToRad(delta));
  return true;
}

void TKarvonaMeshInstance::StoreWrappedAngles()
{
  const TPoint3D angles = FRotationAngle.Point();
  FRotationAngle.SetPointNoChange(TPoint3D(WrapAngle(angles.X), WrapAngle(angles.Y), WrapAngle(angles.Z)));
}

void TKarvonaMeshInstance::RotationChanged()
{
  if (FUpdating > 0)
    return;
  bool changed = false;
  for (int axis = 0; axis < 3; ++axis)
    changed = FoldAxis(axis) || changed;
  if (!changed)
    return;
  FSavedRotationAngle = FRotationAngle.Point();
  StoreWrappedAngles();
  MatrixChanged();
}

void TKarvonaMeshInstance::RotationXChanged()
{
  if (FUpdating > 0 || !FoldAxis(0))
    return;
  ChangeMatrixThen([this] {
    FSavedRotationAngle.X = FRotationAngle.X();
    StoreWrappedAngles();
  });
}

void TKarvonaMeshInstance::RotationYChanged()
{
  if (FUpdating > 0 || !FoldAxis(1))
    return;
  ChangeMatrixThen([this] {
    FSavedRotationAngle.Y = FRotationAngle.Y();
    StoreWrappedAngles();
  });
}

void TKarvonaMeshInstance::RotationZChanged()
{
  if (FUpdating > 0 || !FoldAxis(2))
    return;
  ChangeMatrixThen([this] {
    FSavedRotationAngle.Z = FRotationAngle.Z();
    StoreWrappedAngles();
  });
}

void TKarvonaMeshInstance::ResetRotationAngle()
{
  if (FUpdating > 0)
    return;
  FQuaternion = TQuaternion3D::Identity();
  ChangeMatrixThen([this] {
    FRotationAngle.SetPointNoChange(TPoint3D(0, 0, 0));
    FSavedRotationAngle = TPoint3D(0, 0, 0);
  });
}

void TKarvonaMeshInstance::SetTransform(const TMatrix3D& transform)
{
  FTransform = transform;
  FPosition.SetPointNoChange(GetMatrixTranslation(transform));
  FScale.SetPointNoChange(GetMatrixScale(transform));
  FRotationCenter.SetPointNoChange(TPoint3D(0, 0, 0));
  FQuaternion = GetMatrixRotation(transform);
  FRotationAngle.SetPointNoChange(QuaternionToEuler(FQuaternion, 0));
  FSavedRotationAngle = TPoint3D(0, 0, 0);
  ReportChange();
}

void TKarvonaMeshInstance::Assign(const TPersistent* source)
{
  const auto* item = dynamic_cast<const TKarvonaMeshInstance*>(source);
  if (!item)
  {
    TCollectionItem::Assign(source);
    return;
  }
  FName = item->FName;
  FTransform = item->FTransform;
  FPosition.SetPointNoChange(item->FPosition.Point());
  FQuaternion = item->FQuaternion;
  FRotationAngle.SetPointNoChange(item->FRotationAngle.Point());
  FSavedRotationAngle = item->FSavedRotationAngle;
  FScale.SetPointNoChange(item->FScale.Point());
  FRotationCenter.SetPointNoChange(item->FRotationCenter.Point());
}

// --- Collection ---------------------------------------------------------------

TKarvonaMeshInstances::TKarvonaMeshInstances(TPersistent* owner)
  : TOwnedCollection(owner, TCollectionItemClass::Of<TKarvonaMeshInstance>())
{
}

TKarvonaMeshInstances::~TKarvonaMeshInstances()
{
  EndLifetime();
  BeginUpdate(); // no rebuilds while going away
  Clear();
}

const TMatrix3D* TKarvonaMeshInstances::CachedInstancesPtr()
{
  if (FCachedInstances.empty())
    FCachedInstances.push_back(TMatrix3D::Identity());
  return FCachedInstances.data();
}

int TKarvonaMeshInstances::CachedInstancesCount()
{
  if (FCachedInstances.empty())
    FCachedInstances.push_back(TMatrix3D::Identity());
  return static_cast<int>(FCachedInstances.size());
}

void TKarvonaMeshInstances::Changed()
{
  FCacheUpdated = false;
  UpdateInstanceCache();
}

void TKarvonaMeshInstances::UpdateInstanceCache()
{
  if (FCacheUpdated)
    return;
  FCachedInstances.assign(static_cast<size_t>(Count()) + 1, TMatrix3D::Identity());
  for (int i = 0; i < Count(); ++i)
    FCachedInstances[static_cast<size_t>(i) + 1] = Item(i).Transform();
  FCacheUpdated = true;
  if (auto* mesh = dynamic_cast<TKarvonaMesh*>(GetOwner()))
    mesh->UpdateInstanceCaches(TMatrix3D::Identity(), FCachedInstances);
}

void TKarvonaMeshInstances::UpdateInstanceCache(const TMatrix3D& baseTransform,
                                                const std::vector<TMatrix3D>& instances)
{
  std::vector<TMatrix3D> cache;
  cache.reserve(instances.size());
  for (const TMatrix3D& instance : instances)
    cache.push_back(instance * baseTransform);
  FCachedInstances = std::move(cache);
  FCacheUpdated = true;
}

const std::vector<TMatrix3D>& TKarvonaMeshInstances::ToArray()
{
  UpdateInstanceCache();
  return FCachedInstances;
}

TMatrix3D TKarvonaMeshInstances::GetInstance(int index) const
{
  if (index < 0 || index >= static_cast<int>(FCachedInstances.size()))
    throw Exception("failed to get instance transformation - invalid instance index");
  return FCachedInstances[static_cast<size_t>(index)];
}

void TKarvonaMeshInstances::SetInstance(int index, const TMatrix3D& value)
{
  if (FCachedInstances.empty())
    FCachedInstances.push_back(TMatrix3D::Identity());
  if (index < 0 || index >= static_cast<int>(FCachedInstances.size()))
    throw Exception("failed to set instance transformation - invalid instance index");
  FCachedInstances[static_cast<size_t>(index)] = value;
}

int TKarvonaMeshInstances::AddInstance(const TMatrix3D& given, bool createItem, const std::string& name)
{
  // A copy: the matrix may be an entry of the cache, which the new item's
  // joining rebuilds.
  const TMatrix3D transform = given;
  if (createItem)
  {
    // The new item's joining hands the cache down, which may free it (Add
    // answers null then) or this collection.
    auto* item = static_cast<TKarvonaMeshInstance*>(Add());
    if (!item)
      return -1;
    item->SetDisplayName(name);
    // The report of the transform may free the item: no index then.
    const TGuarded<TKarvonaMeshInstance> live(item);
    item->SetTransform(transform);
    return live ? live->Index() : -1;
  }
  FCacheUpdated = true;
  if (FCachedInstances.empty())
    FCachedInstances.push_back(TMatrix3D::Identity());
  FCachedInstances.push_back(transform);
  return static_cast<int>(FCachedInstances.size()) - 1;
}

bool TKarvonaMeshInstances::DeleteInstance(int index)
{
  if (Count() > 0)
  {
    if (index < 0 || index >= Count())
      return false;
    // The item's leave hands the cache down, which may free this collection.
    const TGuarded<TKarvonaMeshInstances> self(this);
    Delete(index);
    if (self)
      Changed();
    return true;
  }
  const int length = static_cast<int>(FCachedInstances.size());
  if (index < 0 || index >= length)
    return false;
  if (length <= 1)
    return true;
  if (index == length - 1)
    FCachedInstances.pop_back();
  else if (index == 0)
    FCachedInstances[0] = TMatrix3D::Identity();
  else
    FCachedInstances.erase(FCachedInstances.begin() + index);
  return true;
}

void TKarvonaMeshInstances::ClearInstances()
{
  Clear();
  FCachedInstances.assign(1, TMatrix3D::Identity());
  FCacheUpdated = true;
}

void TKarvonaMeshInstances::Assign(const TPersistent* source)
{
  // A copy's joining hands the cache down, which may free this collection
  // or raise: the cache then forgets the copy that left with the raise.
  const TGuarded<TKarvonaMeshInstances> self(this);
  try
  {
    TOwnedCollection::Assign(source);
  }
  catch (...)
  {
    if (self)
      Changed();
    throw;
  }
  if (self)
    Changed();
}

// --- The mesh's side --------------------------------------------------------------

void TKarvonaMesh::SetInstances(const TKarvonaMeshInstances& value)
{
  FInstances->Assign(&value);
}

int TKarvonaMesh::AddInstance(const TMatrix3D& transform)
{
  return FInstances->AddInstance(transform, false, {});
}

int TKarvonaMesh::AddInstanceItem(const std::string& name, const TMatrix3D& transform)
{
  return FInstances->AddInstance(transform, true, name);
}

TKarvonaMeshInstance* TKarvonaMesh::AddInstanceItem(const std::string& name)
{
  // Null once the hand-down of its joining freed it.
  auto* item = static_cast<TKarvonaMeshInstance*>(FInstances->Add());
  if (item)
    item->SetDisplayName(name);
  return item;
}

bool TKarvonaMesh::DeleteInstance(int index)
{
  if (index < 0 || index >= FInstances->Count())
    return false;
  FInstances->Delete(index);
  return true;
}

void TKarvonaMesh::ClearInstances()
{
  FInstances->ClearInstances();
}

TMatrix3D TKarvonaMesh::GetInstance(int index) const
{
  return FInstances->GetInstance(index);
}

void TKarvonaMesh::SetInstance(int index, const TMatrix3D& value)
{
  FInstances->SetInstance(index, value);
}

void TKarvonaMesh::UpdateInstanceCaches(const TMatrix3D& baseTransform, const std::vector<TMatrix3D>& instances)
{
  ForEachSubMesh([&](TKarvonaMesh& mesh) {
    mesh.Instances().UpdateInstanceCache(baseTransform, instances);
    mesh.UpdateInstanceCaches(baseTransform, instances);
  });
}
