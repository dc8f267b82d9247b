// Model loaders and their registry: one loader per file extension, found
// by the extension of a load in lower case. Through the class operations
// the engine loads models, model definitions and animation definitions
// without knowing the file format. Each thread has its own current loader
// and load options while a definition loads. The module also builds mesh
// definitions from a vertex cache and shrinks texture bitmaps to limits.
#pragma once

#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"
#include "lib/definitions/Karvona.DefTypes.Vertex.h"
#include "platform/math/Rects.h"
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TBitmap;
class TComponent;
class TStream;
class TModelDef;
class TMeshDef;
class TAnimationDef;
class TVertexCache;
class TKarvonaAsset;
class TKarvonaAssetsPackage;
class TKarvonaModel;

KARVONA_DECLARE_EXCEPTION(EKarvonaLoaderException, Exception);

class TKarvonaLoader;

// The registered loaders by lower-case extension with its dot (".kmf").
using TKarvonaLoaderRegistry = std::map<std::string, std::unique_ptr<TKarvonaLoader>, std::less<>>;

// The calling thread's current loader (null outside a definition load) and
// a copy of the options it was last given.
struct TKarvonaLoaderThreadInfo
{
  TKarvonaLoader* Loader = nullptr;
  TKarvonaLoadOptions Options;
};

class TKarvonaLoader
{
public:
  TKarvonaLoader() = default;
  virtual ~TKarvonaLoader() = default;
  TKarvonaLoader(const TKarvonaLoader&) = delete;
  TKarvonaLoader& operator=(const TKarvonaLoader&) = delete;

  // --- What a format loader provides -------------------------------------
  // Definitions are shared between the caller, the models built from them
  // and the package assets that hold them.
  virtual std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream& stream, const TKarvonaLoadOptions& options) = 0;
  // The source of the options, opened read-only, into LoadModelDefFromStream.
  virtual std::shared_ptr<TModelDef> LoadModelDefFromFile(const TKarvonaLoadOptions& options);
  // The source opened read-only into LoadModelFromStream; a loader that
  // takes no stream is handed none and reads PathOrUID itself.
  virtual TKarvonaModel* LoadModelFromFile(TComponent* owner, const TKarvonaLoadOptions& options);
  virtual void LoadExistingModelFromFile(TKarvonaModel& model, TKarvonaAssetsPackage* package,
                                         const std::string& fileName, TAnimationCachingFlags caching);
  virtual void LoadExistingModelFromFile(TKarvonaModel& model, const TKarvonaLoadOptions& options);
  // The definition, then a new model owned by owner built from it, its
  // animations cached when the options ask. The definition's load may run
  // the game's code: null, building nothing, when it freed the owner; the
  // existing model's load leaves a model it freed.
  virtual TKarvonaModel* LoadModelFromStream(TComponent* owner, TStream* stream, const TKarvonaLoadOptions& options);
  virtual void LoadExistingModelFromStream(TKarvonaModel& model, TStream* stream, const TKarvonaLoadOptions& options);
  // An animation read is added to the model, which owns it, and returned;
  // null when none was read.
  virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* model, const std::string& fileName);
  // Null: the base reads no animations.
  virtual TAnimationDef* LoadAnimationDefFromStream(TModelDef* model, TStream& stream, const std::string& fileName);

  // The same with options made from the given values.
  std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream& stream, TKarvonaAssetsPackage* package,
                                                    const std::string& path);
  std::shared_ptr<TModelDef> LoadModelDefFromFile(TKarvonaAssetsPackage* package, const std::string& fileName);
  TKarvonaModel* LoadModelFromFile(TComponent* owner, TKarvonaAssetsPackage* package, const std::string& fileName,
                                   TAnimationCachingFlags caching);
  TKarvonaModel* LoadModelFromStream(TComponent* owner, TKarvonaAssetsPackage* package, TStream* stream,
                                     const std::string& path, TAnimationCachingFlags caching);
  void LoadExistingModelFromStream(TKarvonaModel& model, TKarvonaAssetsPackage* package, TStream* stream,
                                   const std::string& path, TAnimationCachingFlags caching);

  // --- Registry ----------------------------------------------------------
  // The loader of the extension (with its dot), compared in lower case;
  // null when none is registered.
  static TKarvonaLoader* GetLoaderByExtension(std::string_view ext);
  // Adds the loader under the lower-cased extension; the registry owns it.
  // An extension registered already raises EListError.
  static void RegisterLoader(std::string_view ext, std::unique_ptr<TKarvonaLoader> loader);
  // Every registered loader, for listing the formats that can be read.
  static const TKarvonaLoaderRegistry& GetLoaderRegistry();

  // The package's model asset for this load, or null. Model assets arrive
  // with the asset packages; until then no load finds one.
  static TKarvonaAsset* FindExistingAssetInPackage(const TKarvonaLoadOptions& options);

  // --- The calling thread's current loader -------------------------------
  // Setting a loader also sets the thread's texture limits
  // (CurrentLoadTextureLimits) from the options; clearing it clears them.
  static void SetCurrentThreadLoader(TKarvonaLoader* loader, const TKarvonaLoadOptions& options);
  // Clears the loader; the options stay.
  static void UnsetCurrentThreadLoader();
  static TKarvonaLoaderThreadInfo GetCurrentLoaderThreadInfo();

  // --- Loads through the registry ----------------------------------------
  // The loader of the load's extension (TKarvonaLoadOptions::GetExtension)
  // gets a copy of the options naming that extension. A definition load
  // files what it read in the package's model asset still without one, when
  // that asset is still its group's after the load (which runs the game's
  // code: a handler may remove it). No loader raises
  // EKarvonaLoaderException "model format not supported: <PathOrUID>"; the
  // definition loads add " - check if unit is included "Karvona<ext>.Loader"".
  static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromFile(TKarvonaAssetsPackage* package,
                                                                  const std::string& fileName);
  static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromFile(const TKarvonaLoadOptions& options);
  static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromStream(TStream& stream, TKarvonaAssetsPackage* package,
                                                                    const std::string& path, const std::string& ext);
  static std::shared_ptr<TModelDef> LoadUndefinedModelDefFromStream(TStream& stream,
                                                                    const TKarvonaLoadOptions& options);
  static TKarvonaModel* LoadUndefinedModelFromFile(TComponent* owner, TKarvonaAssetsPackage* package,
                                                   const std::string& fileName, TAnimationCachingFlags caching);
  static TKarvonaModel* LoadUndefinedModelFromFile(TComponent* owner, const TKarvonaLoadOptions& options);
  static void LoadUndefinedExistingModelFromFile(TKarvonaModel& model, TKarvonaAssetsPackage* package,
                                                 const std::string& fileName, TAnimationCachingFlags caching);
  // An explicit extension of exactly ".kmf" gives way to the path's.
  static void LoadUndefinedExistingModelFromFile(TKarvonaModel& model, const TKarvonaLoadOptions& options);
  static TKarvonaModel* LoadUndefinedModelFromStream(TComponent* owner, TKarvonaAssetsPackage* package,
                                                     TStream& stream, const std::string& path,
                                                     TAnimationCachingFlags caching);
  static TKarvonaModel* LoadUndefinedModelFromStream(TComponent* owner, TStream& stream,
                                                     const TKarvonaLoadOptions& options);
  static void LoadUndefinedExistingModelFromStream(TKarvonaModel& model, TKarvonaAssetsPackage* package,
                                                   TStream& stream, const std::string& path,
                                                   TAnimationCachingFlags caching);
  static void LoadUndefinedExistingModelFromStream(TKarvonaModel& model, TStream& stream,
                                                   const TKarvonaLoadOptions& options);

  // A new model owned by owner built from def, animations cached when
  // asked; null, making nothing, for a null def, and null when a handler
  // the build ran freed the model.
  static TKarvonaModel* LoadModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                         TAnimationCachingFlags caching);
  static TKarvonaModel* LoadModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                         const TKarvonaLoadOptions& options);
  static void LoadExistingModelFromDef(TKarvonaModel& model, std::shared_ptr<TModelDef> def,
                                       TAnimationCachingFlags caching);
  static void LoadExistingModelFromDef(TKarvonaModel& model, std::shared_ptr<TModelDef> def,
                                       const TKarvonaLoadOptions& options);

  // The loader of fileName's extension.
  static TAnimationDef* LoadUndefinedAnimationDefFromFile(TModelDef* model, const std::string& fileName);
  // The loader of fileName's extension when it has one, else of the model's
  // file name.
  static TAnimationDef* LoadUndefinedAnimationDefFromStream(TModelDef* model, TStream& stream,
                                                            const std::string& fileName);

  // --- Building meshes ---------------------------------------------------
  // Smooth normals, tangents and texture coordinates where the cache says
  // the source had none; nothing for a definition without vertices.
  static void AutoCalculateVertexData(TMeshDef* def, TVertexCache* cache);
  // The cache's vertices with its triangles, or with its point indices.
  static void LoadDefFromData(TMeshDef* def, TVertexCache* cache);
  // Fills def, or with MeshSplitting and more indices than MeshSplitLimit,
  // sub-meshes of def of at most MeshSplitLimit vertices and indices each
  // (triangles whole), which assumes one vertex per index. Splitting
  // errors raise Exception "failed to split up mesh into multiple meshes - "
  // and the cause; the sub-meshes made so far stay. A cache hook may remove
  // the mesh or a sub-mesh it is handed (the fill ends, or leaves that part
  // out); its raise goes on unwrapped, taking the still empty sub-mesh along.
  static void LoadDefFromData(TMeshDef* def, TVertexCache* cache, const std::vector<TVertexData>& vertices,
                              const std::vector<TTriangleIndex>& indices);
  static void LoadDefFromData(TMeshDef* def, TVertexCache* cache, const std::vector<TVertexData>& vertices,
                              const std::vector<uint32_t>& indices);

  // Off unless set; a limit of 0 or less never splits.
  static inline bool MeshSplitting = false;
  static inline int32_t MeshSplitLimit = 0;

  // --- Texture sizes -----------------------------------------------------
  // The formats' LimitTextureSize (Karvona.Formats.TextureLimits).
  static bool LimitTextureSize(TBitmap* bitmap, TPoint limits);
  // The same for an image file, which is written back only when it
  // changed (through a temporary file, so a failed write keeps it).
  static bool LimitTextureSize(const std::string& fileName, TPoint limits);
  // LimitTextureSize on every .jpg, .jpeg and .png file (any letter case)
  // in the folder and its subfolders, in name order.
  static void LimitTextureSizes(const std::string& dir, TPoint limits);

protected:
  // False for a loader that reads its files itself and takes no stream.
  bool FLoadFromStreamAllowed = true;
};

// Registers a loader as the thread's current one for the scope, clearing it
// on every way out.
class TCurrentLoaderScope
{
public:
  TCurrentLoaderScope(TKarvonaLoader* loader, const TKarvonaLoadOptions& options)
  {
    TKarvonaLoader::SetCurrentThreadLoader(loader, options);
  }
  ~TCurrentLoaderScope() { TKarvonaLoader::UnsetCurrentThreadLoader(); }
  TCurrentLoaderScope(const TCurrentLoaderScope&) = delete;
  TCurrentLoaderScope& operator=(const TCurrentLoaderScope&) = delete;
};
