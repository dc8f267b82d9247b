// TKarvonaModel: the scene node of one loaded model. It is a mesh whose
// subtree (cameras, lights, meshes, segments, groups, then armatures and
// animations through the animation services) is built from a model
// definition, and it reads its own keys from that definition.
//
// One definition, many holders: the model, every copy made by duplication
// and a package's model asset hold the definition through the same shared
// handle, so it goes with its last holder, whoever that is.
//
// Split by concern: Karvona.Model.cpp (life, build, keys, searches, segment
// resolution, debug dump), Karvona.Model.Source.cpp (source file, asset
// package, embedded KMF data, storing back to a definition).
#pragma once

#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"
#include "lib/scene/Karvona.Mesh.h"
#include "platform/fmx/ComponentRef.h"

#include <functional>
#include <memory>
#include <string>

class TBytesStream;
class TKarvonaAssetsManager;
class TKarvonaAssetsPackage;
class TAnimationDef;
class TKarvonaBitmapCache;
class TModelMetaDef;
class TStream;

class TKarvonaModel : public TKarvonaMesh, public IKarvonaMeshModel
{
  KARVONA_CLASS(TKarvonaModel, TKarvonaMesh, "Karvona.Model")

public:
  // The mesh, then Wireframe off, the internals (animation manager when the
  // animation services are installed, interpolators, a yellow wireframe
  // colour material) and hit testing off.
  explicit TKarvonaModel(TComponent* owner);
  ~TKarvonaModel() override;

  // --- Building --------------------------------------------------------------
  // Clears a model that holds a subtree, then builds from def, which the
  // model holds from now on (def is taken before the old one is released,
  // so the model's own definition may be passed again). Null does nothing.
  void LoadFromDefinition(std::shared_ptr<TModelDef> def);
  using TKarvonaMesh::LoadFromDefinition;
  // Back to the constructed state: the model's hold of its definition is
  // released, the subtree freed (animation managers and animations stay,
  // emptied) and the internals made again. False when a game's code told
  // of a free (a material source's user) freed the model.
  virtual bool Clear();
  // The model's own keys after the mesh's (docs/ARCHITECTURE.md, "Model,
  // camera and light").
  void LoadPropertiesFromDefinition(TTransformDef* def) override;

  // The definition the model holds, null when it holds none.
  std::shared_ptr<TModelDef> ModelDef() const;
  // The definition's meta data; null without a model definition.
  TModelMetaDef* MetaData() const;

  // Sub-mesh index of Meshes(); outside it raises EListError.
  TKarvonaMesh* MeshAt(int index) const;

  // --- Loading through the loader registry ------------------------------------
  void LoadFromFile(TKarvonaAssetsPackage* package, const std::string& fileName, TAnimationCachingFlags caching);
  void LoadFromFile(const TKarvonaLoadOptions& options);
  void LoadFromStream(TKarvonaAssetsPackage* package, TStream& stream, const std::string& path,
                      TAnimationCachingFlags caching);
  void LoadFromStream(TStream& stream, const TKarvonaLoadOptions& options);
  static TKarvonaModel* LoadNewModelFromFile(TComponent* owner, TKarvonaAssetsPackage* package,
                                             const std::string& fileName, TAnimationCachingFlags caching);
  static TKarvonaModel* LoadNewModelFromFile(TComponent* owner, const TKarvonaLoadOptions& options);
  static TKarvonaModel* LoadNewModelFromStream(TComponent* owner, TKarvonaAssetsPackage* package, TStream& stream,
                                               const std::string& path, TAnimationCachingFlags caching);
  static TKarvonaModel* LoadNewModelFromStream(TComponent* owner, TStream& stream, const TKarvonaLoadOptions& options);
  static TKarvonaModel* LoadNewModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                            TAnimationCachingFlags caching);
  static TKarvonaModel* LoadNewModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                            const TKarvonaLoadOptions& options);

  // --- Animations (through the animation services) ----------------------------
  // The animation of the file is added to the definition and played by a
  // new animation of the manager; null without a manager. Non-empty caching
  // flags cache that one animation when it is not cached yet.
  TComponent* AddAnimationFromFile(const std::string& fileName, TAnimationCachingFlags caching);
  TComponent* AddAnimationFromStream(TStream& stream, const std::string& fileName, TAnimationCachingFlags caching);
  // Null without animation services.
  TComponent* AnimationManager() const { return FAnimationManager; }
  bool ShowJoints();
  void SetShowJoints(bool value);
  TAlphaColor JointsColor();
  void SetJointsColor(TAlphaColor value);
  TComponent* GetFirstArmature();

  // --- Interpolators ----------------------------------------------------------
  // Named property key animations of the animation layer, not owned. A
  // name taken raises Exception "interpolator <name> already exists in
  // <qualified name>".
  void AddInterpolator(const std::string& name, TComponent* interpolator);
  TComponent* FindInterpolator(const std::string& name) const;
  // The first interpolator whose definition (as the animation services
  // tell it) is def; null without services.
  TComponent* FindInterpolatorByDef(TCustomDef* def) const;
  // Each entry reads null once its interpolator is freed.
  const TDictionary<std::string, TGuarded<TComponent>>& Interpolators() const { return FInterpolators; }

  // --- Searches: interpolators first, then the control search --------------------
  TComponent* FindControlByDeepSearch(const std::string& name) override;
  TComponent* FindControlByDefDeepSearch(TCustomDef* def) override;
  void FindControlsByDeepSearch(const std::string& name, TDictionary<TComponent*, bool>* result) override;

  // Moves what the segment "<id>_Seg" owns to obj and frees the segment;
  // nothing when there is no such segment.
  void ResolvingSegment(const std::string& id, TKarvonaTransform* obj);
  // One Log.d line per node: the ownership tree (compHierarchy) or the
  // children tree with absolute matrices.
  void DebugOut(bool compHierarchy);

  // --- Wireframe ----------------------------------------------------------------
  bool Wireframe() override { return FWireframe; }
  void SetWireframe(bool value) { FWireframe = value; }
  TMaterialSource* WireframeMaterial() override { return FWireframeMat; }
  // IKarvonaMeshModel
  bool HasAnimationManager() override { return FAnimationManager != nullptr; }
  bool GetCurrentCachedFrame(TCustomDef* def, TMeshBufferObject*& frame) override;

  // --- Source, package and embedded data (Karvona.Model.Source.cpp) -----------
  TKarvonaAssetsManager* AssetsManager() const { return FAssetsManager.Get(); }
  void SetAssetsManager(TKarvonaAssetsManager* value);
  // The definition's package, else the assets manager's package named
  // PackageName; kept once found.
  TKarvonaAssetsPackage* GetPackage();
  const std::string& PackageName() const { return FPackageName; }
  void SetPackageName(const std::string& value);
  const std::string& Source() const { return FSource; }
  // Clears and loads the model from the file (or from the embedded data of
  // the same file, or through the package), embedding it as KMF.
  void SetSource(const std::string& value);
  // The embedded KMF file; null before the first embedding.
  TBytesStream* BinaryData() const { return FBinaryData.get(); }
  // Replaces the embedded data with the whole stream and, with a Source,
  // rebuilds from it; an empty or null stream leaves it empty.
  void SetBinaryData(TStream* stream);
  TKarvonaBitmapCache* TextureCache() const { return FTextureCache.get(); }
  // Clears, then rebuilds from the embedded data with textures from the
  // texture cache.
  void LoadFromBinaryData();
  // Embeds the current definition again; failures raise.
  void UpdateBinaryData();
  // What a host stores in place of form-stream properties: the embedded
  // KMF bytes and the texture cache (ownership of the cache passes).
  void WriteEmbeddedData(TStream& binaryData) const;
  void ReadEmbeddedData(TStream& binaryData, std::unique_ptr<TKarvonaBitmapCache> textureCache);
  void StoreToDefinition(TCustomDef* def) override;

  void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) override;

protected:
  void CreateInternals();
  void CreateAnimationManager();
  void DestroyAnimationManager();
  void CreateWireframeMat();
  void DestroyWireframeMat();

private:
  // Step 10 of the build: a camera or light under the node that owns its
  // definition.
  void MoveToOwnerNode(TControl3D& node, TTransformDef& nodeDef, TModelDef& modelDef);
  // Makes the nodes, armatures and animations of modelDef; stops where
  // building() turns false (a game's code run by a node's load freed this
  // model or gave it another definition).
  void BuildFromDefinition(TModelDef& modelDef, const std::function<bool()>& building);
  // False when a game's code told of a free freed the model.
  bool FreeSubtree();
  // A new animation of the manager for def, cached with non-empty flags
  // when def is not cached yet; null for a null def or without a manager.
  TComponent* AddLoadedAnimation(TAnimationDef* def, TAnimationCachingFlags caching);
  // Steps 6 and 7 of SetSource; failures raise.
  void EmbedDefinition();
  // FAssetsManager := value, watching it for its end.
  void WatchAssetsManager(TKarvonaAssetsManager* value);
  friend class TKarvonaModelAssetsWatch;

  bool FWireframe = false;
  // Owned (as a component, or without owner), but a user may free them.
  TComponentRef<TMaterialSource> FWireframeMat{this};
  TComponentRef<TComponent> FAnimationManager{this};
  // Not owned.
  TDictionary<std::string, TGuarded<TComponent>> FInterpolators;
  // Watched for its end, and guarded besides: a model its end was not told
  // to (a user before it raised in its stead) reads no manager that went.
  TGuarded<TKarvonaAssetsManager> FAssetsManager;
  // Reads nil once the package goes, also when it goes from a manager the
  // model does not watch (a model loaded through another manager's package).
  TGuarded<TKarvonaAssetsPackage> FPackage;
  std::string FPackageName;
  std::string FSource;
  std::unique_ptr<TBytesStream> FBinaryData;
  std::unique_ptr<TKarvonaBitmapCache> FTextureCache;
  std::unique_ptr<class TKarvonaModelAssetsWatch> FAssetsWatch;
};

// Reads the animation of a file (or stream) into the model definition
// through the loader registry and returns it; null when the file held none.
// Loaders that file the animation in the definition themselves and loaders
// that hand it over are served alike.
TAnimationDef* AddAnimationDefFromFile(TModelDef& model, const std::string& fileName);
TAnimationDef* AddAnimationDefFromStream(TModelDef& model, TStream& stream, const std::string& fileName);

// Installs the model into the loader registry and the material factory
// into the mesh; part of the scene's start-up registration.
void RegisterModelServices();
void UnregisterModelServices();
