// TDAEModel: the model definition that reads itself from a COLLADA document.
// The walk visits the document's libraries in a fixed order (asset, lights,
// cameras, images, effects, materials, geometries, library nodes, visual
// scenes, the node-reference pass, animations); each step turns the first
// library of its kind into definitions of this model. Steps whose readers
// have not landed yet (effects, nodes, scenes, skins, animations) are empty
// virtual hooks, so the later import pieces fill them without touching the
// walk.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/formats/dae/schema/Karvona.DAE.Interfaces.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Root.h"
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class TLightDef;
class TCameraDef;
class TMaterialDef;
class TVertexCache;
class TAnimationDef;
class TKarvonaAsset;
struct TKarvonaLoadOptions;

// Raised only for effect and mesh ids that the document lacks.
KARVONA_DECLARE_EXCEPTION(EDAEError, Exception);

enum class TDAEExporter : uint8_t
{
  ThreeDStudioMax,
  Maya,
  Unknown,
};

enum class TDAEUpAxisType : uint8_t
{
  X,
  Y,
  Z,
};

// The ten colour-or-texture maps of a common-profile effect.
enum class TKVPhongMapMode : uint8_t
{
  Emission,
  Ambient,
  Diffuse,
  Specular,
  Shininess,
  Reflective,
  Reflectivity,
  Transparent,
  Transparency,
  Displacement,
};

// Which kind of vertex data an input describes; indexes the input tables.
enum class TSourceMode : uint8_t
{
  Vertex,
  Normal,
  BiNormal,
  Tangent,
  TexCoord,
  Color,
};
inline constexpr int SourceModeCount = 6;

// Enumeration names as texts: the value names plus the aliases that
// RegisterDAEEnumAliases adds ("de3DStudioMax", "mpTransparency",
// "smTexCoord" ...). Names compare exactly; std::nullopt for an unknown one.
std::optional<TDAEExporter> ParseDAEExporter(std::string_view name);
std::optional<TKVPhongMapMode> ParsePhongMapMode(std::string_view name);
std::optional<TSourceMode> ParseSourceMode(std::string_view name);
// Fills the alias tables once; the registration routine calls it. Safe to
// call again and from several threads.
void RegisterDAEEnumAliases();

// The mesh definition of one geometry: Id holds the geometry's id.
class TDAEMesh : public TMeshDef
{
  KARVONA_DEF_CLASS(TDAEMesh, TMeshDef)

public:
  using TMeshDef::TMeshDef;
  std::string FName;
};

// One <polylist> of a geometry with several: its own indices over the
// geometry mesh's vertex buffer.
class TDAEVertexGroup : public TVertexGroupDef
{
  KARVONA_DEF_CLASS(TDAEVertexGroup, TVertexGroupDef)

public:
  using TVertexGroupDef::TVertexGroupDef;
  std::string FName;
};

// One <image>: its texture asset. The asset is shared with every texture
// definition made from the record, so it is freed once, after the last.
// With a package the asset stays the package's (no ownership taken).
class TDAETexture
{
public:
  std::string FId;
  std::string FName;
  // The file the image names, after decoding and joining with the
  // document's folder.
  std::string FPath;
  // A TKarvonaTextureAsset; null for an image without file.
  std::shared_ptr<TKarvonaAsset> FAsset;
};

// A colour-or-texture map of an effect.
struct TDAEEffectMap
{
  TAlphaColorF Color{0, 0, 0, 0};
  TDAETexture* Texture = nullptr; // a record of the model's image list
};

// A common-profile effect as the material step reads it. Its reader (the
// effect step) arrives with the effect import; tests fill records directly.
class TKVEffect
{
public:
  // The defaults of an effect before its profile is read: kind mkPhong,
  // ambient (0.5, 0.5, 0.5, 1), diffuse white, specular (0.25, 0.25, 0.25,
  // 1), every other map (0, 0, 0, 0), no textures.
  TKVEffect();
  std::string FId; // with its leading "#"
  TMaterialDefKind FKind = TMaterialDefKind::mkPhong;
  TDAEEffectMap FMaps[10]; // indexed by TKVPhongMapMode
  TDAEEffectMap& Map(TKVPhongMapMode mode) { return FMaps[static_cast<int>(mode)]; }
  const TDAEEffectMap& Map(TKVPhongMapMode mode) const { return FMaps[static_cast<int>(mode)]; }
};

// Placeholder of the import-time scene nodes; their reader arrives with the
// visual-scene import.
class TDAEVisualNode
{
public:
  virtual ~TDAEVisualNode() = default;
  std::string FId;
  std::string FSid;
  std::string FName;
};

// Opens a file that a document references (another ".dae" of a node url).
// Tests and fuzzing replace it; the default reads the file system.
using TDAEFileResolver = std::function<std::shared_ptr<IXMLCOLLADA>(const std::string& path)>;

class TDAEModel : public TModelDef
{
  KARVONA_DEF_CLASS(TDAEModel, TModelDef)

public:
  explicit TDAEModel(TCustomDef* owner = nullptr, TKarvonaAssetsPackage* package = nullptr);
  ~TDAEModel() override;

  // Reads the document from the stream; path only names it (base folder of
  // images and references, name of the animation).
  virtual void LoadFromStream(TStream& stream, const std::string& path, const TKarvonaLoadOptions& options);
  virtual void LoadFromFile(const std::string& fileName, const TKarvonaLoadOptions& options);
  // The walk over a parsed document.
  void LoadFromDocument(IXMLCOLLADA& document, const std::string& path, const TKarvonaLoadOptions& options);
  // Reads the animations of another document into a new animation of this
  // model; a failure removes that animation again.
  virtual TAnimationDef* AddAnimationFromStream(TStream& stream, const std::string& fileName);

  // The mesh of a geometry by id ("#id" too). An empty id raises EDAEError
  // "Mesh-ID ... nicht gefunden. Datei ist beschädigt." when asked to.
  virtual TDAEMesh* FindGeometryMesh(const std::string& id, bool raise);
  // The effect whose id (stored with "#") equals url, letter case ignored;
  // EDAEError "Effekt-ID ... nicht gefunden. Datei ist beschädigt." else.
  TKVEffect* FindEffect(const std::string& url);
  // A node by "#id" or id (case ignored), else a node of another ".dae"
  // (each file loaded once per top-level load, cycles refused), else the
  // url without a trailing "skeleton"; EDAEError or null.
  TDAEVisualNode* ResolveNodeUrl(const std::string& url, bool raise);

  // Every carriage return, line feed and tab becomes a blank.
  static std::string CleanWhitespace(std::string s);

  TDAEExporter FExporter = TDAEExporter::ThreeDStudioMax;
  TDAEUpAxisType FUpAxis = TDAEUpAxisType::X;
  std::vector<std::unique_ptr<TDAETexture>> FImageList;
  std::vector<std::unique_ptr<TKVEffect>> FEffects;
  std::vector<std::unique_ptr<TDAEModel>> FModels;
  std::vector<std::unique_ptr<TDAEVisualNode>> FAllNodes;
  TMaterialDef* FDefaultMaterial = nullptr;
  // Opens referenced documents; inherited by sub-models.
  TDAEFileResolver FResolver;

protected:
  // --- Steps of the walk ----------------------------------------------------
  void ReadAsset(IXMLAsset_type& asset);
  void ReadLights(IXMLLibrary_lights_type& library);
  std::unique_ptr<TLightDef> ReadLight(IXMLLight_type& light);
  void ReadCameras(IXMLLibrary_cameras_type& library);
  std::unique_ptr<TCameraDef> ReadCamera(IXMLCamera_type& camera);
  // One record per <image> with the file it names and its texture asset.
  void ReadImages(IXMLLibrary_images_type& library);
  std::unique_ptr<TDAETexture> ReadImage(IXMLImage_type& image);
  // The texture asset of the image's file: with a package its asset in the
  // texture group (under the model's asset when there is one), raising
  // "texture \"%s\" not found" without; else a new asset of the file.
  virtual void ReadImageAsset(TDAETexture& texture);

public:
  // The file an <init_from> text names: URI-decoded ("+" stays), a leading
  // "file://" removed, else taken relative to the document's folder.
  std::string ImageFilePath(const std::string& initFrom) const;

protected:
  void ReadMaterials(IXMLLibrary_materials_type& library);
  TMaterialDef* ReadMaterial(IXMLMaterial_type& material);
  void ReadGeometries(IXMLLibrary_geometries_type& library);
  std::unique_ptr<TDAEMesh> ReadGeometry(IXMLGeometry_type& geometry);
  // One effect record with the defaults per <effect>, so that materials
  // find their effects; the effect import reads the common profile.
  virtual void ReadEffects(IXMLLibrary_effects_type& library);
  // Filled by the scene, skin and animation import.
  virtual void ReadLibraryNodes(IXMLCOLLADA&, IXMLLibrary_nodes_type&) {}
  virtual void ReadVisualScenes(IXMLLibrary_visual_scenes_type&) {}
  virtual void ResolveNodeReferences() {}
  virtual void ReadAnimations(IXMLLibrary_animations_type&) {}
  virtual void ResolveAnimationTargets(TAnimationDef*) {}
  void ResolveAllAnimationTargets();

public:
  // The material of an effect record: its kind, colours and texture
  // channels. Public for the tests, which make effect records themselves.
  void ApplyEffect(TMaterialDef& material, const TKVEffect& effect);

protected:
  // Adds a texture definition of the record's asset on the channel; raises
  // "asset not assigned - failed to add texture def to material" without
  // one.
  virtual void AddMaterialTexture(TMaterialDef& material, TColorChannelDef channel, const TDAETexture& texture);

private:
  std::string NextAnimationName(const std::string& path) const;
  // Paths of the referenced files being loaded above this model: a file
  // met again among them is a cycle.
  std::vector<std::string> FLoadingPaths;
};
