/*
 * Finds the loader for a model file by its extension and turns what it reads into definitions,
 * scene models and meshes. The LoadUndefined calls first ask the package for a definition it
 * already holds; only without one do they let Route choose a loader and call its virtual load. The
 * base-class model loads get a definition from LoadModelDefFromStream and pass it to Build or
 * Rebuild, which reach the model component through the installed seam. Loaders and seam must
 * therefore be in place before the first model load. Mesh data goes from LoadDefFromData to
 * FillMesh, while the current loader is kept per thread.
 */
#include "lib/formats/loader/Karvona.Loader.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/assets/Karvona.Formats.TextureLimits.h"
#include "lib/formats/loader/Karvona.Loader.ModelSeam.h"
#include "lib/utils/Karvona.Utils.FileCommit.h"

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Component.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <type_traits>

namespace
{

// Filled by the start-up registration before any load, read afterwards.
TKarvonaLoaderRegistry& Registry()
{
  // A local static is constructed on first use, so registration works even when it runs during
  // static initialisation.
  static TKarvonaLoaderRegistry registry;
  return registry;
}

// Each thread has its own entry, so loads running in parallel do not see each other's loader or
// options.
thread_local TKarvonaLoaderThreadInfo GThreadInfo;

// Shared by all threads and not locked, so it has to be set before loads begin.
TKarvonaModelSeam GModelSeam;

// The definition a package's model asset holds, null when none.
std::shared_ptr<TModelDef> AssetModel(TKarvonaAsset* asset)
{
  auto* model = dynamic_cast<TKarvonaModelAsset*>(asset);
  return model ? model->Model() : nullptr;
}

// Hands a new definition to an asset that had none and is still filed
// where the load found it; this stores the asset in its package.
void StoreAssetModel(TKarvonaAsset* asset, const std::shared_ptr<TModelDef>& def)
{
  // The load may have filed a definition in the asset itself. The test for an empty Model keeps
  // that one and avoids storing the asset a second time.
  if (auto* model = dynamic_cast<TKarvonaModelAsset*>(asset);
      model != nullptr && !model->Model() && AssetStillFiled(*model))
    model->SetModel(def);
}

// Model files are only read: opening them for writing would fail on
// read-only installs. Downloads are not built; the download fields are
// never shown, so the message names the path alone.
std::unique_ptr<TStream> OpenSource(const TKarvonaLoadOptions& options, const char* operation)
{
  switch (options.FileInfo.OpenFormat)
  {
    case TKarvonaFileOpenFormat::fofLocal:
      // fmShareDenyNone lets others keep the file open while it is read.
      return std::make_unique<TFileStream>(options.FileInfo.PathOrUID, fmOpenRead | fmShareDenyNone);
    case TKarvonaFileOpenFormat::fofDownload:
      throw EKarvonaLoaderException(Format("model download not supported: %s", {options.FileInfo.PathOrUID}));
  }
  // Reached only by a value outside the enumerators handled above, such as one cast from an
  // integer.
  throw Exception(std::string(operation) + " : open format not supported");
}

// The registry's loader for the load, and the options it is handed: a copy
// naming the extension that chose it.
TKarvonaLoader& Route(TKarvonaLoadOptions& options, bool definition)
{
  // The extension is worked out once and written back below, so the loader sees the same one that
  // selected it. The caller must pass its own copy of the options, because this changes them.
  const std::string ext = options.GetExtension();
  TKarvonaLoader* loader = TKarvonaLoader::GetLoaderByExtension(ext);
  if (!loader)
  {
    // The flag changes only the wording of the error, not the choice of loader.
    if (definition)
      throw EKarvonaLoaderException(
        Format("model format not supported: %s - check if unit is included \"Karvona%s.Loader\"",
               {options.FileInfo.PathOrUID, ext}));
    throw EKarvonaLoaderException(Format("model format not supported: %s", {options.FileInfo.PathOrUID}));
  }
  options.FileInfo.Ext = ext;
  return *loader;
}

const TKarvonaModelSeam& ModelSeam()
{
  // All three calls are checked together, so a partly filled seam raises before a model is created
  // or cleared.
  if (!GModelSeam.Create || !GModelSeam.LoadFromDefinition || !GModelSeam.AsComponent)
    throw EKarvonaLoaderException("no model component is installed");
  return GModelSeam;
}

// A build runs the game's code (its parts join the model and its owner, an
// animation may start), which may free the model: it is watched, and false
// answers that it went.
bool Rebuild(TKarvonaModel& model, const std::shared_ptr<TModelDef>& def, TAnimationCachingFlags caching)
{
  // Fetching the seam first means that a missing component raises while the model is still
  // untouched.
  const TKarvonaModelSeam& seam = ModelSeam();
  const TGuarded<TComponent> alive(seam.AsComponent(model));
  seam.LoadFromDefinition(model, def);
  // The model must still exist here, because the caching below is handed its component.
  if (!alive)
    return false;
  // An empty set of caching flags skips the animation cache altogether.
  if (!caching.IsEmpty())
    def->CacheAnimations({}, caching, alive.Get());
  return true;
}

// Null when the build's handlers freed the model.
TKarvonaModel* Build(TComponent* owner, const std::shared_ptr<TModelDef>& def, TAnimationCachingFlags caching)
{
  // The model is created empty, watched, and then filled by Rebuild. It is returned only if it is
  // still alive at the end, so callers must expect null as well as an exception.
  const TKarvonaModelSeam& seam = ModelSeam();
  TKarvonaModel* model = seam.Create(owner);
  // A model that fails to build is freed, owned or not: the owner keeps no
  // half-built model (freeing takes it out of the owner's components).
  const TGuarded<TComponent> built(seam.AsComponent(*model));
  try
  {
    // False means the model is gone already, so there is nothing left to free.
    if (!Rebuild(*model, def, caching))
      return nullptr;
  }
  catch (...)
  {
    // The handlers may have freed the model before the raise; freeing it again would touch dead
    // memory.
    if (built)
      built->Free();
    throw;
  }
  // Rebuild does not look at the model again after CacheAnimations, so the guard is asked once
  // more before the pointer is handed out.
  return built ? model : nullptr;
}

// The mesh calls take 32-bit counts. 2147483647 entries still pass, one more raises ERangeError
// instead of wrapping to a negative count.
int32_t Count32(size_t count)
{
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw ERangeError("mesh data too large: " + std::to_string(count) + " entries");
  return static_cast<int32_t>(count);
}

// A raise from one of the cache's hooks, carried past the splitting
// error's wrapper unchanged.
struct THookRaise
{
  // The struct does not derive from std::exception, so the handler in FillMesh that rewrites
  // messages cannot catch it.
  std::exception_ptr Raised;
};

// Runs one of the cache's hooks, which are the game's code.
template <class TCall>
void CallHook(TCall&& call)
{
  try
  {
    call();
  }
  catch (...)
  {
    // current_exception keeps the raised object with its full type, also when it is not a
    // std::exception.
    throw THookRaise{std::current_exception()};
  }
}

// Fills def either whole or as sub-meshes of at most limit corners, then has missing vertex data
// calculated. A corner is one index, so a triangle counts three and a point index one. Splitting
// cuts vertices and indices at the same position: the part that starts at corner 999 also starts
// at vertex 999. The data must therefore be laid out with its vertices in corner order. A null def
// or cache, or an empty vertex list, leaves everything as it is.
template <class TIndex>
void FillMesh(TMeshDef* def, TVertexCache* cache, const std::vector<TVertexData>& vertices,
              const std::vector<TIndex>& indices)
{
  if (!def || !cache || vertices.empty())
    return;
  // A hook may remove the mesh or the sub-mesh it is handed: each is looked
  // at again after it, and the build ends, or the part stays out, where it
  // went. A hook's raise goes on unchanged.
  const TGuarded<TMeshDef> mesh(def);
  constexpr bool triangles = std::is_same_v<TIndex, TTriangleIndex>;
  // Widened before the multiplication, since 800000000 triangles make 2400000000 corners, more
  // than 32 bits with a sign can hold.
  const int64_t corners = static_cast<int64_t>(indices.size()) * (triangles ? 3 : 1);
  // A local copy, because triangles round it down to a multiple of three: 1000 becomes 999, and 1
  // or 2 becomes 3.
  int64_t limit = TKarvonaLoader::MeshSplitLimit;
  // A mesh with exactly limit corners stays whole. A limit of zero must not reach the loop below,
  // where point indices would never advance.
  if (!TKarvonaLoader::MeshSplitting || limit <= 0 || corners <= limit)
  {
    def->AddVertices(vertices, 0, Count32(vertices.size()));
    def->AddIndices(indices, 0, Count32(indices.size()), 0);
    TMaterialDef* material = cache->DoOnCreateDefaultMaterial(def);
    if (!mesh)
      return;
    cache->DoOnCreateMaterialRef(def, material);
    if (!mesh)
      return;
  }
  else
  {
    // Triangles stay whole: a limit between them would hand a sub-mesh
    // corners that lie before its first vertex.
    if (triangles)
      limit = std::max<int64_t>(limit - limit % 3, 3);
    const int64_t vertexCount = static_cast<int64_t>(vertices.size());
    // The default material is made once on the parent, and each sub-mesh is later given a
    // reference to it. The call stands outside the try block, so its errors pass on without the
    // splitting message.
    TMaterialDef* material = cache->DoOnCreateDefaultMaterial(def);
    if (!mesh)
      return;
    try
    {
      // With 800 triangles and a limit of 999, the 2400 corners give parts starting at 0, 999 and
      // 1998. The first two take 999 corners each and the last takes the remaining 402.
      for (int64_t i = 0, start = 0; start < corners; ++i, start += limit)
      {
        // The unique_ptr owns the sub-mesh until AddMesh takes it over; afterwards the plain
        // pointer is only good while the guard below says so.
        auto owned = std::make_unique<TMeshDef>(def);
        TMeshDef* sub = owned.get();
        // The part number makes the Id: a mesh "body" gets "body_0", "body_1" and so on.
        sub->SetId(Format("%s_%d", {def->Id(), i}));
        def->AddMesh(std::move(owned));
        const TGuarded<TMeshDef> part(sub);
        try
        {
          CallHook([&] { cache->DoOnCreateSubMesh(def, sub); });
        }
        catch (const THookRaise&)
        {
          // It holds nothing yet: it leaves with the raise.
          if (mesh && part)
            def->RemoveMesh(sub);
          // Goes to the outer handler, which unwraps the original exception.
          throw;
        }
        if (!mesh)
          return;
        // Only this part was removed, so the parts after it are still built.
        if (!part)
          continue;
        // Without this test the vertex count below would be zero or negative. The exception is
        // raised inside the try block, so its text ends up behind the splitting message.
        if (start >= vertexCount)
          throw Exception(Format("%d vertices do not reach sub-mesh %d, which starts at index %d",
                                 {vertexCount, i, start}));
        // The last part may have fewer vertices or corners than limit, and the two can differ
        // because vertices and indices are counted separately.
        const int64_t vertexPart = std::min(limit, vertexCount - start);
        const int64_t indexPart = std::min(limit, corners - start);
        sub->AddVertices(vertices, static_cast<int32_t>(start), static_cast<int32_t>(vertexPart));
        // Ranges are counted in triangles but the offset in corners: the part at corner 999 takes
        // its triangles from number 333 on, with offset 999. The division is exact because limit
        // is a multiple of three. The branch is chosen at compile time, since the other one does
        // not fit this index type.
        if constexpr (triangles)
          sub->AddIndices(indices, static_cast<int32_t>(start / 3), static_cast<int32_t>(indexPart / 3),
                          static_cast<int32_t>(start));
        else
        {
          // The mesh's flat index form ignores its offset; each sub-mesh
          // counts its points from its own first vertex.
          std::vector<uint32_t> own(indices.begin() + start, indices.begin() + start + indexPart);
          // Works on the copy, so the caller's indices stay unchanged. In a part starting at 1000,
          // index 1007 becomes 7.
          for (uint32_t& index : own)
            index -= static_cast<uint32_t>(start);
          sub->AddIndices(own, 0, static_cast<int32_t>(indexPart), 0);
        }
        // The sub-mesh has its vertices and indices by now, so the hook sees a filled part.
        CallHook([&] { cache->DoOnCreateMaterialRef(sub, material); });
        if (!mesh)
          return;
      }
    }
    catch (const THookRaise& raise)
    {
      // Callers get the hook's own exception, with its type and message as raised.
      std::rethrow_exception(raise.Raised);
    }
    catch (const std::exception& e)
    {
      // Other errors keep their message behind the prefix, but their type becomes Exception.
      throw Exception(std::string("failed to split up mesh into multiple meshes - ") + e.what());
    }
  }
  // Runs after both ways of filling and is given the parent mesh, not the single parts.
  TKarvonaLoader::AutoCalculateVertexData(def, cache);
}

}  // namespace

// Returning the former set lets a test put it back when it is done.
TKarvonaModelSeam SetKarvonaModelSeam(const TKarvonaModelSeam& seam)
{
  return std::exchange(GModelSeam, seam);
}

const TKarvonaModelSeam& KarvonaModelSeam()
{
  // Hands out the seam unchecked, so its calls may be null here; the loads in this unit go through
  // ModelSeam, which raises instead.
  return GModelSeam;
}

// --- What a format loader provides -----------------------------------------

std::shared_ptr<TModelDef> TKarvonaLoader::LoadModelDefFromFile(const TKarvonaLoadOptions& options)
{
  // The stream lives until the load returns and is closed on an exception too.
  const auto stream = OpenSource(options, "TKarvonaLoader.LoadModelDefFromFile");
  return LoadModelDefFromStream(*stream, options);
}

TKarvonaModel* TKarvonaLoader::LoadModelFromFile(TComponent* owner, const TKarvonaLoadOptions& options)
{
  // A loader that cannot work from a stream gets null and has to open the path in the options
  // itself. It must override LoadModelFromStream, because the base version refuses a null stream.
  if (!FLoadFromStreamAllowed && options.FileInfo.OpenFormat == TKarvonaFileOpenFormat::fofLocal)
    return LoadModelFromStream(owner, nullptr, options);
  const auto stream = OpenSource(options, "TKarvonaLoader.LoadModelFromFile");
  return LoadModelFromStream(owner, stream.get(), options);
}

void TKarvonaLoader::LoadExistingModelFromFile(TKarvonaModel& model, TKarvonaAssetsPackage* package,
                                               const std::string& fileName, TAnimationCachingFlags caching)
{
  LoadExistingModelFromFile(model, TKarvonaLoadOptions(fileName, caching, package, nullptr));
}

void TKarvonaLoader::LoadExistingModelFromFile(TKarvonaModel& model, const TKarvonaLoadOptions& options)
{
  const auto stream = OpenSource(options, "TKarvonaLoader.LoadExistingModelFromFile");
  LoadExistingModelFromStream(model, stream.get(), options);
}

TKarvonaModel* TKarvonaLoader::LoadModelFromStream(TComponent* owner, TStream* stream,
                                                   const TKarvonaLoadOptions& options)
{
  if (!stream)
    throw EArgumentException("LoadModelFromStream: this loader reads streams and was given none");
  // The definition's load runs the game's code (a loader's own, the
  // package's handlers), which may free the owner: nothing is built for an
  // owner that went.
  const TGuarded<TComponent> watched(owner);
  auto def = LoadModelDefFromStream(*stream, options);
  // The guard is empty both for no owner and for a freed one. Testing owner as well tells them
  // apart, so a load without an owner still builds.
  if (owner != nullptr && !watched)
    return nullptr;
  return Build(owner, def, options.Caching);
}

void TKarvonaLoader::LoadExistingModelFromStream(TKarvonaModel& model, TStream* stream,
                                                 const TKarvonaLoadOptions& options)
{
  if (!stream)
    throw EArgumentException("LoadExistingModelFromStream: this loader reads streams and was given none");
  // The same for the model: one freed by the definition's load is left.
  const TGuarded<TComponent> alive(ModelSeam().AsComponent(model));
  // Setting up the guard already needed the seam, so without a model component the call raises
  // before the stream is read.
  auto def = LoadModelDefFromStream(*stream, options);
  if (alive)
    (void)Rebuild(model, def, options.Caching); // nothing follows
}

TAnimationDef* TKarvonaLoader::LoadAnimationDefFromFile(TModelDef* model, const std::string& fileName)
{
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  return LoadAnimationDefFromStream(model, stream, fileName);
}

// A loader that does not override this answers null rather than raising, so callers have to test
// the result.
TAnimationDef* TKarvonaLoader::LoadAnimationDefFromStream(TModelDef*, TStream&, const std::string&)
{
  return nullptr;
}

// This and the next overloads only pack their arguments into options. They name no asset, so any
// look-up goes by path.
std::shared_ptr<TModelDef> TKarvonaLoader::LoadModelDefFromStream(TStream& stream, TKarvonaAssetsPackage* package,
                                                                  const std::string& path)
{
  return LoadModelDefFromStream(stream, TKarvonaLoadOptions(path, package, nullptr));
}

std::shared_ptr<TModelDef> TKarvonaLoader::LoadModelDefFromFile(TKarvonaAssetsPackage* package,
                                                                const std::string& fileName)
{
  return LoadModelDefFromFile(TKarvonaLoadOptions(fileName, package, nullptr));
}

TKarvonaModel* TKarvonaLoader::LoadModelFromFile(TComponent* owner, TKarvonaAssetsPackage* package,
                                                 const std::string& fileName, TAnimationCachingFlags caching)
{
  return LoadModelFromFile(owner, TKarvonaLoadOptions(fileName, caching, package, nullptr));
}

TKarvonaModel* TKarvonaLoader::LoadModelFromStream(TComponent* owner, TKarvonaAssetsPackage* package,
                                                   TStream* stream, const std::string& path,
                                                   TAnimationCachingFlags caching)
{
  return LoadModelFromStream(owner, stream, TKarvonaLoadOptions(path, caching, package, nullptr));
}

void TKarvonaLoader::LoadExistingModelFromStream(TKarvonaModel& model, TKarvonaAssetsPackage* package,
                                                 TStream* stream, const std::string& path,
                                                 TAnimationCachingFlags caching)
{
  LoadExistingModelFromStream(model, stream, TKarvonaLoadOptions(path, caching, package, nullptr));
}

// --- Registry ----------------------------------------------------------------

TKarvonaLoader* TKarvonaLoader::GetLoaderByExtension(std::string_view ext)
{
  // Keys are stored in lower case with their dot, so ".KMF" finds the loader registered for
  // ".kmf". The registry keeps ownership of the result.
  const auto found = Registry().find(LowerCase(ext));
  return found == Registry().end() ? nullptr : found->second.get();
}

const TKarvonaLoaderRegistry& TKarvonaLoader::GetLoaderRegistry()
{
  return Registry();
}

void TKarvonaLoader::RegisterLoader(std::string_view ext, std::unique_ptr<TKarvonaLoader> loader)
{
  if (!loader)
    throw EArgumentException("RegisterLoader needs a loader");
  // The first registration stays. On a duplicate, try_emplace leaves the map unchanged and the new
  // loader is freed as the exception leaves.
  if (!Registry().try_emplace(LowerCase(ext), std::move(loader)).second)
    throw EListError("Duplicates not allowed: a loader for " + std::string(ext) + " is registered already");
}

TKarvonaAsset* TKarvonaLoader::FindExistingAssetInPackage(const TKarvonaLoadOptions& options)
{
  // An asset named in the options wins over a search by path. One that is gone or of another kind
  // falls through to the search.
  if (auto* asset = dynamic_cast<TKarvonaModelAsset*>(options.Asset.Get()))
    return asset;
  TKarvonaAssetsPackage* package = options.Package;
  if (package == nullptr)
    return nullptr;
  // The cast turns an asset of another kind under the same path into null, so it counts as not
  // found.
  return dynamic_cast<TKarvonaModelAsset*>(package->FindAsset(options.FileInfo.PathOrUID, options.FileInfo.StrictFilename));
}

// --- The calling thread's current loader -------------------------------------

void TKarvonaLoader::SetCurrentThreadLoader(TKarvonaLoader* loader, const TKarvonaLoadOptions& options)
{
  // Loader, options and texture limits are set together so that code running inside the load finds
  // matching values. Every call needs a later UnsetCurrentThreadLoader on the same thread, also
  // when the load fails.
  GThreadInfo.Loader = loader;
  GThreadInfo.Options = options;
  // Without a loader the limits go back to zero, whatever the options say.
  SetCurrentLoadTextureLimits(loader != nullptr ? options.TextureLimits : TPoint{0, 0});
}

void TKarvonaLoader::UnsetCurrentThreadLoader()
{
  // The options keep the values of the last load, so a reader must check Loader before using them.
  GThreadInfo.Loader = nullptr;
  SetCurrentLoadTextureLimits({0, 0});
}

TKarvonaLoaderThreadInfo TKarvonaLoader::GetCurrentLoaderThreadInfo()
{
  // Returned by value: later Set and Unset calls do not alter the entry a caller holds.
  return GThreadInfo;
}

// --- Loads through the registry ----------------------------------------------

std::shared_ptr<TModelDef> TKarvonaLoader::LoadUndefinedModelDefFromFile(TKarvonaAssetsPackage* package,
                                                                        const std::string& fileName)
{
  return LoadUndefinedModelDefFromFile(TKarvonaLoadOptions(fileName, package, nullptr));
}

std::shared_ptr<TModelDef> TKarvonaLoader::LoadUndefinedModelDefFromFile(const TKarvonaLoadOptions& options)
{
  // A package's definition makes the file unnecessary: it need not exist.
  if (auto def = AssetModel(FindExistingAssetInPackage(options)))
    return def;
  const auto stream = OpenSource(options, "TKarvonaLoader.LoadUndefinedModelDefFromFile");
  // The stream version looks in the package again, picks the loader and stores the result, so none
  // of that is done here.
  return LoadUndefinedModelDefFromStream(*stream, options);
}

std::shared_ptr<TModelDef> TKarvonaLoader::LoadUndefinedModelDefFromStream(TStream& stream,
                                                                          TKarvonaAssetsPackage* package,
                                                                          const std::string& path,
                                                                          const std::string& ext)
{
  return LoadUndefinedModelDefFromStream(stream, TKarvonaLoadOptions(path, ext, package, nullptr));
}

std::shared_ptr<TModelDef> TKarvonaLoader::LoadUndefinedModelDefFromStream(TStream& stream,
                                                                          const TKarvonaLoadOptions& options)
{
  // The load runs the game's code (its own loader, the package's handlers),
  // which may remove the asset or free its package: it is looked at again.
  const TGuarded<TKarvonaAsset> asset(FindExistingAssetInPackage(options));
  // A definition already held is returned at once and the stream is not read.
  if (auto def = AssetModel(asset))
    return def;
  // A copy, because Route writes the chosen extension into it.
  TKarvonaLoadOptions routed = options;
  auto def = Route(routed, true).LoadModelDefFromStream(stream, routed);
  // If the asset went during the load, the guard yields null and nothing is stored. The caller
  // still receives the definition.
  StoreAssetModel(asset, def);
  return def;
}

TKarvonaModel* TKarvonaLoader::LoadUndefinedModelFromFile(TComponent* owner, TKarvonaAssetsPackage* package,
                                                         const std::string& fileName, TAnimationCachingFlags caching)
{
  return LoadUndefinedModelFromFile(owner, TKarvonaLoadOptions(fileName, caching, package, nullptr));
}

// In the model loads below, an asset still without definition would take
// the one the new model holds; that arrives with the package model assets.
TKarvonaModel* TKarvonaLoader::LoadUndefinedModelFromFile(TComponent* owner, const TKarvonaLoadOptions& options)
{
  // Builds straight from the package's definition, so the file is neither opened nor required to
  // exist.
  if (auto def = AssetModel(FindExistingAssetInPackage(options)))
    return LoadModelFromDef(owner, def, options);
  TKarvonaLoadOptions routed = options;
  // The loader's own virtual method opens the file, since only the loader knows whether it can
  // read from a stream.
  return Route(routed, false).LoadModelFromFile(owner, routed);
}

void TKarvonaLoader::LoadUndefinedExistingModelFromFile(TKarvonaModel& model, TKarvonaAssetsPackage* package,
                                                       const std::string& fileName, TAnimationCachingFlags caching)
{
  LoadUndefinedExistingModelFromFile(model, TKarvonaLoadOptions(fileName, caching, package, nullptr));
}

void TKarvonaLoader::LoadUndefinedExistingModelFromFile(TKarvonaModel& model, const TKarvonaLoadOptions& options)
{
  // The model is rebuilt from the definition the package holds, and the extension plays no part.
  if (auto def = AssetModel(FindExistingAssetInPackage(options)))
    return LoadExistingModelFromDef(model, def, options);
  TKarvonaLoadOptions routed = options;
  // ".kmf" is what callers pass by default; the path knows better.
  if (routed.FileInfo.Ext == ".kmf")
    routed.FileInfo.Ext.clear();
  // Route sets Ext again before the loader sees the options, so it does not arrive empty.
  Route(routed, false).LoadExistingModelFromFile(model, routed);
}

TKarvonaModel* TKarvonaLoader::LoadUndefinedModelFromStream(TComponent* owner, TKarvonaAssetsPackage* package,
                                                           TStream& stream, const std::string& path,
                                                           TAnimationCachingFlags caching)
{
  return LoadUndefinedModelFromStream(owner, stream, TKarvonaLoadOptions(path, caching, package, nullptr));
}

TKarvonaModel* TKarvonaLoader::LoadUndefinedModelFromStream(TComponent* owner, TStream& stream,
                                                           const TKarvonaLoadOptions& options)
{
  // When the package has the definition, the stream's position does not move.
  if (auto def = AssetModel(FindExistingAssetInPackage(options)))
    return LoadModelFromDef(owner, def, options);
  TKarvonaLoadOptions routed = options;
  return Route(routed, false).LoadModelFromStream(owner, &stream, routed);
}

void TKarvonaLoader::LoadUndefinedExistingModelFromStream(TKarvonaModel& model, TKarvonaAssetsPackage* package,
                                                         TStream& stream, const std::string& path,
                                                         TAnimationCachingFlags caching)
{
  LoadUndefinedExistingModelFromStream(model, stream, TKarvonaLoadOptions(path, caching, package, nullptr));
}

void TKarvonaLoader::LoadUndefinedExistingModelFromStream(TKarvonaModel& model, TStream& stream,
                                                         const TKarvonaLoadOptions& options)
{
  if (auto def = AssetModel(FindExistingAssetInPackage(options)))
    return LoadExistingModelFromDef(model, def, options);
  TKarvonaLoadOptions routed = options;
  Route(routed, false).LoadExistingModelFromStream(model, &stream, routed);
}

TKarvonaModel* TKarvonaLoader::LoadModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                               TAnimationCachingFlags caching)
{
  // Only the caching flags matter for a definition that is already loaded, so the path stays empty
  // and no package or asset is named.
  return LoadModelFromDef(owner, std::move(def), TKarvonaLoadOptions("", caching, nullptr, nullptr, nullptr));
}

TKarvonaModel* TKarvonaLoader::LoadModelFromDef(TComponent* owner, std::shared_ptr<TModelDef> def,
                                               const TKarvonaLoadOptions& options)
{
  // A null definition gives a null model rather than an error.
  return def ? Build(owner, def, options.Caching) : nullptr;
}

void TKarvonaLoader::LoadExistingModelFromDef(TKarvonaModel& model, std::shared_ptr<TModelDef> def,
                                             TAnimationCachingFlags caching)
{
  LoadExistingModelFromDef(model, std::move(def), TKarvonaLoadOptions("", caching, nullptr, nullptr, nullptr));
}

void TKarvonaLoader::LoadExistingModelFromDef(TKarvonaModel& model, std::shared_ptr<TModelDef> def,
                                             const TKarvonaLoadOptions& options)
{
  // With a null definition the model keeps its present content; it is not cleared.
  if (def)
    (void)Rebuild(model, def, options.Caching); // nothing follows
}

TAnimationDef* TKarvonaLoader::LoadUndefinedAnimationDefFromFile(TModelDef* model, const std::string& fileName)
{
  TKarvonaLoader* loader = GetLoaderByExtension(ExtractFileExt(fileName));
  if (!loader)
    throw EKarvonaLoaderException(Format("model format not supported: %s", {fileName}));
  return loader->LoadAnimationDefFromFile(model, fileName);
}

TAnimationDef* TKarvonaLoader::LoadUndefinedAnimationDefFromStream(TModelDef* model, TStream& stream,
                                                                  const std::string& fileName)
{
  // The animation's own extension decides; a ".dae" animation of a ".kmf"
  // model is read by the ".dae" loader.
  std::string named = fileName;
  std::string ext = ExtractFileExt(fileName);
  // A name without extension borrows the model's: "walk" for a model from "hero.kmf" goes to the
  // ".kmf" loader. The loader is still given "walk", while the borrowed name appears only in the
  // error text.
  if (ext.empty() && model)
  {
    named = model->Filename();
    ext = ExtractFileExt(named);
  }
  TKarvonaLoader* loader = GetLoaderByExtension(ext);
  if (!loader)
    throw EKarvonaLoaderException(Format("model format not supported: %s", {named}));
  return loader->LoadAnimationDefFromStream(model, stream, fileName);
}

// --- Building meshes -----------------------------------------------------------

void TKarvonaLoader::AutoCalculateVertexData(TMeshDef* def, TVertexCache* cache)
{
  // Each flag of the cache says whether the source brought that kind of data. Only what is missing
  // gets calculated, so values read from the file are not overwritten.
  if (!def || !cache)
    return;
  const TVertexBuffer* vertices = def->GetVertexSource();
  // Without vertices there is nothing to calculate from.
  if (!vertices || vertices->Length() == 0)
    return;
  if (!cache->NormalsAvailable)
    def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
  if (!cache->TangentsAvailable)
    def->CalcTangentBinormals(false);
  if (!cache->TexCoordsAvailable)
    def->CalcTextureCoordinates();
}

void TKarvonaLoader::LoadDefFromData(TMeshDef* def, TVertexCache* cache)
{
  if (!def || !cache)
    return;
  // Any index kind other than ikPointIndex is taken as triangles.
  if (cache->IndexKind == TCacheIndexKind::ikPointIndex)
    LoadDefFromData(def, cache, cache->Vertices(), cache->PointIndices());
  else
    LoadDefFromData(def, cache, cache->Vertices(), cache->Indices());
}

void TKarvonaLoader::LoadDefFromData(TMeshDef* def, TVertexCache* cache, const std::vector<TVertexData>& vertices,
                                     const std::vector<TTriangleIndex>& indices)
{
  // The element type of the index list selects the form of FillMesh, here three corners per entry.
  FillMesh(def, cache, vertices, indices);
}

void TKarvonaLoader::LoadDefFromData(TMeshDef* def, TVertexCache* cache, const std::vector<TVertexData>& vertices,
                                     const std::vector<uint32_t>& indices)
{
  // Here each entry is one corner, and split parts get their indices renumbered.
  FillMesh(def, cache, vertices, indices);
}

// --- Texture sizes -------------------------------------------------------------

bool TKarvonaLoader::LimitTextureSize(TBitmap* bitmap, TPoint limits)
{
  // The leading colons are needed: without them the name would find this same member and the call
  // would never end.
  return ::LimitTextureSize(bitmap, limits);
}

bool TKarvonaLoader::LimitTextureSize(const std::string& fileName, TPoint limits)
{
  TBitmap bitmap;
  bitmap.LoadFromFile(fileName);
  // An image that was not changed is not written again, which spares it another round of
  // compression.
  if (!LimitTextureSize(&bitmap, limits))
    return false;
  // The new image is written under a temporary name and takes the file's place only at Commit, so
  // a failed save leaves the old file there.
  TFileCommit commit(fileName);
  bitmap.SaveToFile(commit.TempName());
  if (!commit.Commit())
    throw EFCreateError("Cannot replace file " + fileName);
  return true;
}

void TKarvonaLoader::LimitTextureSizes(const std::string& dir, TPoint limits)
{
  namespace fs = std::filesystem;
  // Names are gathered before any work starts, because rewriting images changes the very
  // directories being walked.
  std::vector<std::string> files;
  std::error_code error;
  // The error code replaces exceptions: a missing directory gives an empty list, and a failed step
  // ends the walk with the files found so far.
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
  {
    // A failed query also answers false and sets error, but the increment that follows sets it
    // anew, so only this entry is skipped.
    if (!it->is_regular_file(error))
      continue;
    // Lower case makes "Wall.PNG" count as well.
    const std::string ext = LowerCase(it->path().extension().string());
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png")
      files.push_back(it->path().generic_string());
  }
  // Directory order is unspecified; sorting makes each run handle the files in the same order.
  std::sort(files.begin(), files.end());
  // An exception from one file ends the loop, with the files before it already done and the later
  // ones untouched.
  for (const std::string& file : files)
    LimitTextureSize(file, limits);
}
