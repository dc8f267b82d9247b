// TModelDef: the root of a loaded model, itself a mesh definition. Its own
// transform, mesh data and child tree are the scene part; beside them it owns the model-wide collections
// (materials by Id, behaviours, lights, cameras, armatures, controllers,
// animations, meta data) and knows the texture assets its textures use. It
// writes the whole model as one JSON object and reads it back, binding
// references in a second pass through its late-resolve list.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TKarvonaAsset;
class TKarvonaAssetsPackage;
class TKarvonaBitmapCache;
class TComponent;
class TMaterialDef;
class TBehaviourDef;
class TBehaviourRefDef;
class TMaterialBehaviourDef;
class TLightDef;
class TCameraDef;
class TArmatureDef;
class TJointDef;
class TControllerDef;
class TModelMetaDef;

// A definition read that resolves its references once the whole model is
// read. Guarded: what runs during the read may free it.
struct TLateResolveEntry
{
  TGuarded<TCustomDef> Def;
  const TJSONObject* Value = nullptr;
};

class TModelDef : public TMeshDef
{
  KARVONA_DEF_CLASS(TModelDef, TMeshDef)

public:
  // Materials are shared: a layered material's sub-materials are held by
  // the dictionary too, and each is freed with its last holder.
  using TMaterials = TDictionary<std::string, std::shared_ptr<TMaterialDef>>;
  template <class T>
  using TOwnedList = std::vector<std::unique_ptr<T>>;

  // Id "Model_" and a number unique among the models alive.
  explicit TModelDef(TCustomDef* owner = nullptr, TKarvonaAssetsPackage* package = nullptr);
  ~TModelDef() override;

protected:
  // The farewell: the parts the model owns go with it at once, also where
  // its memory waits for a safe point, so a walk over them meets none after.
  void BeforeDestruction() override;

public:

  // The package and its model asset the model was loaded from or into;
  // each reads null once freed (the model may outlive its package).
  TKarvonaAssetsPackage* Package() const { return FPackage.Get(); }
  void SetPackage(TKarvonaAssetsPackage* value);
  TKarvonaAsset* Asset() const { return FAsset.Get(); }
  void SetAsset(TKarvonaAsset* value);
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool value) { FIsStandalone = value; }
  const std::string& Filename() const { return FFilename; }
  void SetFilename(std::string value) { FFilename = std::move(value); }
  // The folder relative asset names are taken from: that of the file being
  // read while FromJSON runs (Filename as the loader set it), else that of
  // Filename.
  std::string AssetFolder() const;

  // Materials. AddMaterial raises EListError for an Id already present.
  void AddMaterial(const std::string& id, std::shared_ptr<TMaterialDef> material);
  TMaterialDef* GetMaterial(const std::string& id) const { return FindMaterialById(id); }
  TMaterialDef* FindMaterialById(const std::string& id) const;
  TMaterials& Materials() { return FMaterials; }
  const TMaterials& Materials() const { return FMaterials; }

  // Behaviours; Ids compare exactly.
  void AddBehaviour(std::unique_ptr<TBehaviourDef> behaviour);
  TMaterialBehaviourDef* AddNewMaterialBehaviour();
  TBehaviourDef* GetBehaviour(const TBehaviourRefDef* ref) const;
  TBehaviourDef* FindBehaviourById(const std::string& uniqueId) const;
  int32_t IndexOfBehaviourById(const std::string& uniqueId) const;
  void RemoveBehaviour(const TBehaviourRefDef* ref);
  void RemoveBehaviourById(const std::string& uniqueId);
  void ClearBehaviours();
  const TOwnedList<TBehaviourDef>& Behaviours() const { return FBehaviours; }

  // Lights and cameras, owned; the lists exist from the first addition.
  void AddLight(std::unique_ptr<TLightDef> light);
  void AddCamera(std::unique_ptr<TCameraDef> camera);
  TLightDef* GetLight(int32_t index) const;
  TCameraDef* GetCamera(int32_t index) const;
  TLightDef* FindLightById(const std::string& id) const;
  TCameraDef* FindCameraById(const std::string& id) const;
  const TOwnedList<TLightDef>* Lights() const { return FLights.get(); }
  const TOwnedList<TCameraDef>* Cameras() const { return FCameras.get(); }

  // Armatures (also called humanoids), owned, each at most once.
  void AddArmature(TArmatureDef* armature);
  void AddHumanoid(TArmatureDef* armature) { AddArmature(armature); }
  TArmatureDef* GetArmatureBySkeleton(TJointDef* skeletonJoint) const;
  TArmatureDef* GetHumanoidBySkeleton(TJointDef* skeletonJoint) const { return GetArmatureBySkeleton(skeletonJoint); }
  TArmatureDef* FindArmatureById(const std::string& id) const;
  TArmatureDef* FindHumanoidById(const std::string& id) const { return FindArmatureById(id); }
  const TOwnedList<TArmatureDef>* Armatures() const { return FArmatures.get(); }
  const TOwnedList<TArmatureDef>* Humanoids() const { return FArmatures.get(); }

  // Controllers, owned; each carries its position in the list as Index.
  void AddController(TControllerDef* controller);
  // Matches the Id or "#" and the Id ignoring case; null, or Exception
  // "controller with id "<name>" not found" when asked to raise.
  virtual TControllerDef* FindControllerById(const std::string& name, bool throwException) const;
  virtual TControllerDef* FindControllerByTransform(const TTransformDef* transform, bool throwException) const;
  const TOwnedList<TControllerDef>* Controllers() const { return FControllers.get(); }

  virtual TJointDef* FindJointById(const std::string& name) const;

  // Animations, owned.
  void AddAnimation(TAnimationDef* animation);
  TAnimationDef* AddEmptyAnimation(const std::string& id);
  virtual TAnimationDef* FindAnimationById(const std::string& name) const;
  const TOwnedList<TAnimationDef>* Animations() const { return FAnimations.get(); }
  TAnimationDef* CurrentAnimation() const { return FCurrentAnimation; }
  void SetCurrentAnimation(TAnimationDef* value) { FCurrentAnimation = value; }

  TModelMetaDef* MetaData() const { return FMetaData.get(); }

  // Each direct child mesh, with its sub-meshes; the model's own mesh data
  // is left as it is.
  virtual void CalcFaceNormals(bool propagateFaceNormalsToVertices);
  virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon);
  virtual void CalcTangentBinormals();
  using TMeshDef::CalcFaceNormals;
  using TMeshDef::CalcSmoothNormals;
  using TMeshDef::CalcTangentBinormals;

  // The model itself, then the tree (any depth, letter case ignored, with
  // or without "#"), lights, cameras, animations, controllers, armatures and
  // joints; the first hit wins.
  virtual TCustomDef* FindDefById(const std::string& id);

  // Texture assets: the model's list does not own them, except that
  // ClearTextureAssets (and destruction) frees the standalone ones. An
  // asset its package freed leaves the list.
  // A texture asset of the model that stands for asset: the same object,
  // else one with the same OriginalFilename, else one with the same file
  // name, names compared after normalising their delimiters.
  TKarvonaAsset* TryGetTextureAsset(const TKarvonaAsset* asset) const;
  // The same object, or an exactly equal OriginalFilename or Filename.
  bool TextureAssetExists(const TKarvonaAsset* asset) const;
  // Adds asset unless an equal one is listed; true when the list now holds
  // this very asset, so that a refused asset stays with its caller to free.
  bool RegisterTextureAsset(TKarvonaAsset* asset);
  void ClearTextureAssets();
  std::vector<TKarvonaAsset*> TextureAssets() const;

  // Fills cache with references to the bitmaps of the model's texture
  // assets, under their original file names.
  void RequestBitmapCache(TKarvonaBitmapCache* cache);
  // Makes a standalone texture asset of every entry of cache; the entries
  // applied before a failing one stay applied.
  void ApplyBitmapCache(TKarvonaBitmapCache* cache);

  // Caches the selected animations that are not cached yet (all of them for
  // an empty selection; only string entries select, by exact Id) and logs
  // the count and the time taken.
  void CacheAnimations(const std::vector<TValue>& selected, TAnimationCachingFlags flags, TComponent* model);

  // Queues def for LateResolveFromJSON with the object it was read from;
  // nothing when no FromJSON of the model is running.
  void AddLateResolve(TCustomDef* def, const TJSONObject& value);

  int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  using TMeshDef::FromJSON;
  // Reads the whole model; on failure what was read stays and no late
  // resolution takes place.
  virtual void FromJSON(const TJSONObject& value);

private:
  TGuarded<TKarvonaAssetsPackage> FPackage;
  TGuarded<TKarvonaAsset> FAsset;
  bool FIsStandalone = false;
  std::string FFilename;
  std::vector<TGuarded<TKarvonaAsset>> FTextureAssets;
  TMaterials FMaterials;
  TOwnedList<TBehaviourDef> FBehaviours;
  std::unique_ptr<TOwnedList<TLightDef>> FLights;
  std::unique_ptr<TOwnedList<TCameraDef>> FCameras;
  std::unique_ptr<TOwnedList<TArmatureDef>> FArmatures;
  std::unique_ptr<TOwnedList<TControllerDef>> FControllers;
  std::unique_ptr<TOwnedList<TAnimationDef>> FAnimations;
  TAnimationDef* FCurrentAnimation = nullptr; // not owned
  std::unique_ptr<TModelMetaDef> FMetaData;
  // Only while FromJSON runs.
  TDictionary<TCustomDef*, TLateResolveEntry>* FLateResolveList = nullptr;
  std::string FReadFolder;
};
