// Mesh instances: named items with position, scale, rotation and rotation
// centre, and the matrix array the mesh hands to one instanced draw. Entry 0
// of the array is the mesh itself (its model matrix, written before each
// draw); entries 1..N are the instances. Item changes rebuild the array at
// once and hand it down the sub-mesh tree, so drawing only reads it.
#pragma once

#include "platform/fmx/Collection.h"
#include "platform/fmx/Position3D.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/rtl/Lifetime.h"

#include <string>
#include <vector>

class TKarvonaMeshInstances;

class TKarvonaMeshInstance : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaMeshInstance, TCollectionItem, "Karvona.Mesh")

public:
  // Identity transform and rotation, unit scale; the collection's cache is
  // rebuilt.
  explicit TKarvonaMeshInstance(TCollection* collection);
  // The item's Lifetime ends first thing here: each change hands the cache
  // down to the meshes, whose overrides may free the item or its collection.
  ~TKarvonaMeshInstance() override;

  std::string DisplayName() const override { return FName; }
  void SetDisplayName(const std::string& value) override { FName = value; }
  TPosition3D& Position() { return FPosition; }
  const TPosition3D& Position() const { return FPosition; }
  TPosition3D& Scale() { return FScale; }
  const TPosition3D& Scale() const { return FScale; }
  // Degrees; each change turns the quaternion by the change, wrapped into
  // [0, 360), and the stored angle is wrapped the same way.
  TPosition3D& RotationAngle() { return FRotationAngle; }
  const TPosition3D& RotationAngle() const { return FRotationAngle; }
  TPosition3D& RotationCenter() { return FRotationCenter; }
  const TPosition3D& RotationCenter() const { return FRotationCenter; }
  const TMatrix3D& Transform() const { return FTransform; }
  const TQuaternion3D& Quaternion() const { return FQuaternion; }

  // The matrix as given; position, scale and rotation read from it.
  void SetTransform(const TMatrix3D& transform);
  virtual void ResetRotationAngle();
  // Transform := Scale × rotation about the centre × Translation(Position).
  virtual void MatrixChanged();
  virtual void RotationChanged();
  virtual void RotationXChanged();
  virtual void RotationYChanged();
  virtual void RotationZChanged();

  // Copies the whole state from another item, without change events.
  void Assign(const TPersistent* source) override;
  // The collection it leaves and the one it joins rebuild their caches.
  void SetCollection(TCollection* value) override;

protected:
  // A leave whose collection's Notify raised still takes the item out (the
  // free goes on): the collection's cache then forgets it.
  void BeforeDestruction() override;
  // A Free asked for while the constructor reports the item's joining
  // waits for the constructor's end; the item leaves its collection at once.
  bool DeferFree() override;

private:
  // Folds the angle change of one axis into the quaternion; false for none.
  bool FoldAxis(int axis);
  // Writes the angles wrapped into [0, 360) without events.
  void StoreWrappedAngles();
  // The collection the item is in now, if it is a mesh's; looked up on each
  // report, so a moved or detached item never reports to one it left.
  TKarvonaMeshInstances* Instances() const;
  // Rebuilds the cache of the collection the item is in.
  void ReportChange() const;
  // MatrixChanged, then rest, also when the report raises: the report hands
  // the cache down to the meshes, whose overrides may free the item (rest
  // then does not run) or raise (the angles are stored all the same).
  template <class F>
  void ChangeMatrixThen(F&& rest);

  std::string FName;
  TMatrix3D FTransform = TMatrix3D::Identity();
  TPosition3D FPosition;
  TQuaternion3D FQuaternion;
  TPosition3D FRotationAngle;
  TPoint3D FSavedRotationAngle;
  TPosition3D FScale{TPoint3D(1, 1, 1)};
  TPosition3D FRotationCenter;
  int FUpdating = 0;
  bool FJoining = false;
  bool FFreeWhenJoined = false;
};

class TKarvonaMeshInstances : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaMeshInstances, TOwnedCollection, "Karvona.Mesh")

public:
  // owner: the mesh (or another persistent for a free collection).
  explicit TKarvonaMeshInstances(TPersistent* owner);
  // The items go while the collection is still whole: they report to it.
  ~TKarvonaMeshInstances() override;
  // The collection's lifetime (Lifetime) ends first thing in the
  // destructor, like an item's.

  TKarvonaMeshInstance& Item(int index) const { return static_cast<TKarvonaMeshInstance&>(*Items(index)); }

  bool CacheUpdated() const { return FCacheUpdated; }
  void SetCacheUpdated(bool value) { FCacheUpdated = value; }
  // Both give an empty cache one identity entry first.
  const TMatrix3D* CachedInstancesPtr();
  int CachedInstancesCount();

  // Marks the cache stale and rebuilds it from the items.
  void Changed();
  // Nothing while up to date; else [identity, item transforms...], handed
  // to the owner mesh's sub-meshes.
  void UpdateInstanceCache();
  // Cache := instances[i] × baseTransform each.
  void UpdateInstanceCache(const TMatrix3D& baseTransform, const std::vector<TMatrix3D>& instances);
  // The cache, brought up to date first.
  const std::vector<TMatrix3D>& ToArray();
  // Raise Exception "failed to get instance transformation - invalid
  // instance index" / "failed to set instance transformation - invalid
  // instance index"; SetInstance gives an empty cache one entry first.
  TMatrix3D GetInstance(int index) const;
  void SetInstance(int index, const TMatrix3D& value);
  // With createItem a named item (its item index, or -1 once a mesh told of
  // it freed it); else a cache-only entry (its cache index) that the next
  // rebuild drops.
  int AddInstance(const TMatrix3D& transform, bool createItem, const std::string& name);
  // Items: by item index. Without items: by cache index (0 resets entry 0).
  bool DeleteInstance(int index);
  void ClearInstances();

  // The copies of source's items, then a rebuild.
  void Assign(const TPersistent* source) override;

protected:
  // The platform reports item insertions before the item is constructed;
  // items report their changes through Changed instead.
  void Update(TCollectionItem*) override {}

private:
  std::vector<TMatrix3D> FCachedInstances;
  bool FCacheUpdated = false;
};
