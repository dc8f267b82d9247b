/*
 * Loads a COLLADA document into a model. The stream and file entry points both obtain a parsed
 * document and hand it to LoadFromDocument, which runs the reading steps in an order where later
 * steps can use what earlier ones made. AddAnimationFromStream instead reads just the asset and
 * animation data of a second document onto the existing model. Node references go through
 * ResolveNodeUrl, which may load further files as nested models and keeps them in FModels. The
 * enumeration name tables at the top stand apart from the load and share one lock.
 */
#include "lib/formats/dae/Karvona.DAE.Model.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Asset.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Camera.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Geometry.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Light.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace
{

// One name table per enumeration: the value names, then the aliases.
template <typename E>
struct TEnumNames
{
  std::vector<std::pair<std::string, E>> Names;
  // Scans from the front, so the value names are tried before the aliases appended behind them.
  // The result is a copy and stays valid after the caller has released the lock.
  std::optional<E> Find(std::string_view name) const
  {
    for (const auto& [text, value] : Names)
      if (text == name)
        return value;
    return std::nullopt;
  }
};

TEnumNames<TDAEExporter> GExporterNames{{{"ThreeDStudioMax", TDAEExporter::ThreeDStudioMax},
                                         {"Maya", TDAEExporter::Maya},
                                         {"Unknown", TDAEExporter::Unknown}}};
TEnumNames<TKVPhongMapMode> GPhongNames{{{"Emission", TKVPhongMapMode::Emission},
                                         {"Ambient", TKVPhongMapMode::Ambient},
                                         {"Diffuse", TKVPhongMapMode::Diffuse},
                                         {"Specular", TKVPhongMapMode::Specular},
                                         {"Shininess", TKVPhongMapMode::Shininess},
                                         {"Reflective", TKVPhongMapMode::Reflective},
                                         {"Reflectivity", TKVPhongMapMode::Reflectivity},
                                         {"Transparent", TKVPhongMapMode::Transparent},
                                         {"Transparency", TKVPhongMapMode::Transparency},
                                         {"Displacement", TKVPhongMapMode::Displacement}}};
TEnumNames<TSourceMode> GSourceModeNames{{{"Vertex", TSourceMode::Vertex},
                                          {"Normal", TSourceMode::Normal},
                                          {"BiNormal", TSourceMode::BiNormal},
                                          {"Tangent", TSourceMode::Tangent},
                                          {"TexCoord", TSourceMode::TexCoord},
                                          {"Color", TSourceMode::Color}}};
// Guards all three tables: registering aliases can reallocate a vector while another thread is
// walking it in Find.
TNamedMutex GNamesLock("the DAE names lock");

// Used for a missing node as well: ResolveNodeUrl raises with this text too.
const std::string kMeshIdMissing = "Mesh-ID %s nicht gefunden. Datei ist beschädigt.";

}  // namespace

std::optional<TDAEExporter> ParseDAEExporter(std::string_view name)
{
  std::lock_guard lock(GNamesLock);
  return GExporterNames.Find(name);
}

std::optional<TKVPhongMapMode> ParsePhongMapMode(std::string_view name)
{
  std::lock_guard lock(GNamesLock);
  return GPhongNames.Find(name);
}

std::optional<TSourceMode> ParseSourceMode(std::string_view name)
{
  std::lock_guard lock(GNamesLock);
  return GSourceModeNames.Find(name);
}

void RegisterDAEEnumAliases()
{
  static std::once_flag once;
  // A second run would append every alias again. The names lock is still needed inside, because
  // call_once orders only the callers of this function, not the Parse functions reading the
  // tables.
  std::call_once(once, [] {
    std::lock_guard lock(GNamesLock);
    GExporterNames.Names.insert(GExporterNames.Names.end(), {{"de3DStudioMax", TDAEExporter::ThreeDStudioMax},
                                                             {"deMaya", TDAEExporter::Maya},
                                                             {"deUnknown", TDAEExporter::Unknown}});
    // "mpTransparency" is the alias's real spelling, not "pmTransparency".
    GPhongNames.Names.insert(GPhongNames.Names.end(), {{"pmEmission", TKVPhongMapMode::Emission},
                                                       {"pmAmbient", TKVPhongMapMode::Ambient},
                                                       {"pmDiffuse", TKVPhongMapMode::Diffuse},
                                                       {"pmSpecular", TKVPhongMapMode::Specular},
                                                       {"pmShininess", TKVPhongMapMode::Shininess},
                                                       {"pmReflective", TKVPhongMapMode::Reflective},
                                                       {"pmReflectivity", TKVPhongMapMode::Reflectivity},
                                                       {"pmTransparent", TKVPhongMapMode::Transparent},
                                                       {"mpTransparency", TKVPhongMapMode::Transparency}});
    GSourceModeNames.Names.insert(GSourceModeNames.Names.end(), {{"smVertex", TSourceMode::Vertex},
                                                                 {"smNormal", TSourceMode::Normal},
                                                                 {"smTexCoord", TSourceMode::TexCoord}});
  });
}

// --- TDAEModel -----------------------------------------------------------------

TDAEModel::TDAEModel(TCustomDef* owner, TKarvonaAssetsPackage* package) : TModelDef(owner, package) {}

TDAEModel::~TDAEModel()
{
  // The image records free the assets they imported; the model's list of
  // texture assets must not outlive them.
  ClearTextureAssets();
}

void TDAEModel::LoadFromStream(TStream& stream, const std::string& path, const TKarvonaLoadOptions& options)
{
  // LoadFromDocument sets the same name again; setting it here as well means the model already
  // carries it while the document is parsed, and keeps it if parsing throws.
  SetFilename(path);
  const std::shared_ptr<IXMLCOLLADA> document = LoadColladaStream(stream);
  LoadFromDocument(*document, path, options);
}

void TDAEModel::LoadFromFile(const std::string& fileName, const TKarvonaLoadOptions& options)
{
  SetFilename(fileName);
  std::shared_ptr<IXMLCOLLADA> document;
  if (FResolver)
  {
    // A game's resolver: the load stops where it freed this model.
    auto [fired, resolved] = FireEventFor({this}, std::shared_ptr<IXMLCOLLADA>(), FResolver, fileName);
    // No member may be touched after this point. The return is silent; when the load was started
    // by ResolveNodeUrl, the guards there notice the freed model and raise.
    if (!fired)
      return;
    // With a resolver set there is no fallback to the file system: an empty answer is an error.
    if (!resolved)
      throw EDAEError(Format("no document for \"%s\"", {fileName}));
    document = std::move(resolved);
  }
  else
    document = LoadColladaFile(fileName);
  LoadFromDocument(*document, fileName, options);
}

std::string TDAEModel::NextAnimationName(const std::string& path) const
{
  // The name keeps its file extension. Without a file name it is numbered by the count so far:
  // with two animations present the next one is "Animation3".
  std::string name = ExtractFileName(path);
  if (name.empty() && Animations())
    name = "Animation" + std::to_string(Animations()->size() + 1);
  return name;
}

void TDAEModel::LoadFromDocument(IXMLCOLLADA& document, const std::string& path, const TKarvonaLoadOptions& options)
{
  SetFilename(path);
  // Both marks must be taken before any node or scene is read. If an earlier load left 40 nodes,
  // this load's nodes start at index 40, and the reference pass begins there.
  FLoadFirstNode = FAllNodes.size();
  FLoadFirstScene = FSceneList.size();
  ReadAsset(*document.Get_Asset());
  // Of each library kind only the first element is read.
  if (options.ImportAnimations && document.Get_Library_animations()->Count() > 0)
    SetCurrentAnimation(AddEmptyAnimation(NextAnimationName(path)));
  if (options.ImportLights && document.Get_Library_lights()->Count() > 0)
    ReadLights(*document.Get_Library_lights()->Get_Item(0));
  if (options.ImportCameras && document.Get_Library_cameras()->Count() > 0)
    ReadCameras(*document.Get_Library_cameras()->Get_Item(0));
  // Images, effects and materials keep this order because each builds on the one before: effect
  // maps point at image records, and materials are made from effect records.
  if (document.Get_Library_images()->Count() > 0)
    ReadImages(*document.Get_Library_images()->Get_Item(0));
  if (document.Get_Library_effects()->Count() > 0)
    ReadEffects(*document.Get_Library_effects()->Get_Item(0));
  if (document.Get_Library_materials()->Count() > 0)
    ReadMaterials(*document.Get_Library_materials()->Get_Item(0));
  if (document.Get_Library_geometries()->Count() > 0)
    ReadGeometries(*document.Get_Library_geometries()->Get_Item(0));
  if (document.Get_Library_nodes()->Count() > 0)
    ReadLibraryNodes(document, *document.Get_Library_nodes()->Get_Item(0));
  if (document.Get_Library_visual_scenes()->Count() > 0)
    ReadVisualScenes(document, *document.Get_Library_visual_scenes()->Get_Item(0));
  // Has to wait for both the library nodes and the scenes, since an instance may name a node that
  // is read after it.
  ResolveNodeReferences();
  if (options.ImportAnimations)
  {
    // Fills the empty animation made current near the start of the walk. It comes this late
    // because the stages refer to visual nodes, which must exist by now.
    if (document.Get_Library_animations()->Count() > 0)
      ReadAnimations(*document.Get_Library_animations()->Get_Item(0));
    // Covers every animation of the model, so those from earlier loads are resolved again too,
    // even when this document brings none.
    ResolveAllAnimationTargets();
  }
}

TAnimationDef* TDAEModel::AddAnimationFromStream(TStream& stream, const std::string& fileName)
{
  const std::shared_ptr<IXMLCOLLADA> document = LoadColladaStream(stream);
  // This can replace the model's exporter and up axis with those of the animation's document; they
  // are not put back afterwards, not even on failure.
  ReadAsset(*document->Get_Asset());
  // The animation joins the model only once it was read: a failed file
  // leaves no half-read animation behind.
  auto animation = std::make_unique<TAnimationDef>(this);
  animation->SetId(NextAnimationName(fileName));
  TAnimationDef* previous = CurrentAnimation();
  // ReadAnimations takes no animation argument, so the new one has to be current while its library
  // is read.
  SetCurrentAnimation(animation.get());
  try
  {
    if (document->Get_Library_animations()->Count() > 0)
      ReadAnimations(*document->Get_Library_animations()->Get_Item(0));
    ResolveAnimationTargets(animation.get());
  }
  catch (...)
  {
    // The unique_ptr frees the new animation once the exception leaves this function, so the
    // previous one must be current again before that.
    SetCurrentAnimation(previous);
    throw;
  }
  // Ownership is given up only after the model has taken the animation. On success it also stays
  // the current one.
  AddAnimation(animation.get());
  return animation.release();
}

void TDAEModel::ResolveAllAnimationTargets()
{
  if (const auto* animations = Animations())
    for (const auto& animation : *animations)
      ResolveAnimationTargets(animation.get());
}

void TDAEModel::ReadAsset(IXMLAsset_type& asset)
{
  const auto contributors = asset.Get_Contributor();
  if (contributors->Count() == 0)
    return;
  const std::string tool = contributors->Get_Item(0)->Get_Authoring_tool();
  // The search is case-sensitive and tries Maya first, so a text containing both words counts as
  // Maya.
  if (tool.find("Maya") != std::string::npos)
    FExporter = TDAEExporter::Maya;
  else if (tool.find("Max") != std::string::npos)
    FExporter = TDAEExporter::ThreeDStudioMax;
  else
    FExporter = TDAEExporter::Unknown;
  const std::string axis = asset.Get_Up_axis();
  // Any text other than the exact "Z_UP" or "X_UP", an empty one included, gives Y, which is
  // COLLADA's default axis.
  FUpAxis = axis == "Z_UP" ? TDAEUpAxisType::Z : axis == "X_UP" ? TDAEUpAxisType::X : TDAEUpAxisType::Y;
}

TDAEMesh* TDAEModel::FindGeometryMesh(const std::string& id, bool raise)
{
  if (id.empty())
  {
    if (raise)
      throw EDAEError(Format(kMeshIdMissing, {id}));
    return nullptr;
  }
  // A child of another type under this id gives null even when raise is true, so callers have to
  // check the result.
  return dynamic_cast<TDAEMesh*>(FindChildById(id, raise));
}

TKVEffect* TDAEModel::FindEffect(const std::string& url)
{
  // The first record wins when ids repeat. A miss raises, so the result is never null.
  for (const auto& effect : FEffects)
    if (SameText(effect->FId, url))
      return effect.get();
  throw EDAEError(Format("Effekt-ID %s nicht gefunden. Datei ist beschädigt.", {url}));
}

// Tries this model's own nodes, then another file, then the url without its suffix. The index is
// extended by the nodes added since the last lookup, and try_emplace keeps the earliest node of a
// repeated id. An id changed after its node was indexed is not noticed.
TDAEVisualNode* TDAEModel::ResolveNodeUrl(const std::string& url, bool raise)
{
  // The first node in creation order whose id is the url, or "#" + id.
  for (; FIndexedNodes < FAllNodes.size(); ++FIndexedNodes)
    FNodeIndex.try_emplace(LowerCase(FAllNodes[FIndexedNodes]->FId), FIndexedNodes, FAllNodes[FIndexedNodes].get());
  // Two spellings can match, and the lower creation index decides: with node 3 called "a" and node
  // 7 called "#a", the url "#a" finds both and returns node 3.
  const std::pair<size_t, TDAEVisualNode*>* best = nullptr;
  const std::string key = LowerCase(url);
  const auto consider = [&](const std::string& id) {
    if (const auto found = FNodeIndex.find(id); found != FNodeIndex.end())
      if (!best || found->second.first < best->first)
        best = &found->second;
  };
  consider(key);
  if (key.starts_with('#'))
    consider(key.substr(1));
  if (best)
    return best->second;
  const size_t p = url.find(".dae#");
  if (p != std::string::npos)
  {
    // The path keeps ".dae" and the remainder keeps "#": in "parts/wheel.dae#Rim" p is 11, so the
    // path is the first 15 characters and "#Rim" is looked up in the other model. That lookup
    // raises on a miss whatever the caller passed as raise.
    std::string path = url.substr(0, p + 4);
    if (ResolveFilePath(ExtractFilePath(Filename()), path))
    {
      // A file loads once per top-level load; one met again while it is
      // still loading references itself.
      for (const auto& loaded : FModels)
        if (loaded->Filename() == path)
          return loaded->ResolveNodeUrl(url.substr(p + 4), true);
      if (std::find(FLoadingPaths.begin(), FLoadingPaths.end(), path) != FLoadingPaths.end() ||
          path == Filename())
        throw Exception(Format("cyclic reference to \"%s\"", {path}));
      // Owned through FModels, not through the definition tree.
      auto model = std::make_unique<TDAEModel>(nullptr, Package());
      // The nested model gets the whole chain above it plus this file. If A refers to B and B back
      // to A, B finds A in its list and refuses it.
      model->FResolver = FResolver;
      model->FLoadingPaths = FLoadingPaths;
      model->FLoadingPaths.push_back(Filename());
      const TKarvonaLoadOptions options(path, nullptr, nullptr);
      // Loading can run a resolver supplied by the user, which may free either model, so both are
      // watched across the call.
      const TGuarded<TDAEModel> self(this);
      const TGuarded<TDAEModel> nested(model.get());
      model->LoadFromFile(path, options);
      if (!nested)
        (void)model.release(); // its Free deleted it
      // If this model is gone, only locals may be used, and the message needs nothing but path.
      if (!self || !nested)
        throw EDAEError(Format("the model was freed while \"%s\" was resolved", {path}));
      // Looked up before the model is stored, so a miss discards the nested model. On success
      // FModels must take it before the return, because the node belongs to it.
      TDAEVisualNode* node = model->ResolveNodeUrl(url.substr(p + 4), true);
      FModels.push_back(std::move(model));
      return node;
    }
  }
  // Drops the 8 letters of the suffix and starts over: "#rootskeleton" becomes "#root". Each round
  // shortens the url, so the recursion ends; an error then names the shortened url.
  if (LowerCase(url).ends_with("skeleton"))
    return ResolveNodeUrl(url.substr(0, url.size() - 8), raise);
  if (raise)
    throw EDAEError(Format(kMeshIdMissing, {url}));
  return nullptr;
}

TDAEVisualNode* TDAEModel::FindVisualNode(const std::string& ident)
{
  // Unlike ResolveNodeUrl this also matches names and sids, and it searches node by node without
  // the index.
  for (const auto& node : FAllNodes)
    if (TDAEVisualNode* found = node->FindChildNode(ident))
      return found;
  return nullptr;
}

std::shared_ptr<IXMLSource_type> TDAEModel::FindSourceById(IXMLSource_typeList& sources, const std::string& url)
{
  const std::string id = url.starts_with('#') ? url.substr(1) : url;
  for (int i = 0; i < sources.Count(); ++i)
    if (auto source = sources.Get_Item(i); source->Get_Id() == id)
      return source;
  return nullptr;
}

std::string TDAEModel::CleanWhitespace(std::string s)
{
  // Characters are replaced one for one, so the length stays the same and "\r\n" leaves two blanks
  // in a row.
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  return s;
}
