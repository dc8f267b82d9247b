// TDAEModel: the model definition that reads itself from a COLLADA document.
// The walk visits the document's libraries in a fixed order (asset, lights,
// cameras, images, effects, materials, geometries, library nodes, visual
// scenes, the node-reference pass, animations); each step turns the first
// library of its kind into definitions of this model. The steps live in
// files of their own: .Geometry, .Materials, .Effects, .Scenes, .Skins and
// .Animations.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/formats/dae/schema/Karvona.DAE.Interfaces.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Root.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TStream;
class TLightDef;
class TCameraDef;
class TMaterialDef;
class TVertexCache;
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

// One <source> of a mesh while its geometry is read: the numbers of its own
// <float_array> from the accessor's offset on (none when it holds no array
// of its own), grouped by Stride.
struct TDAEVertexSource
{
  std::string Id;
  std::vector<float> Data;
  int Stride = 0;
  // The names of the accessor's named params; unnamed ones skip a value.
  std::vector<std::string> Params;
  // Where in a group each named param's value stands, in param order.
  std::vector<int> ParamOffsets;
  bool ConvertToUVCoordinates = false;
};

// One kind of vertex data in an input table.
struct TSourceSemantic
{
  bool FUsed = false;
  const TDAEVertexSource* FSource = nullptr;
  int FOffset = 0;  // inside one corner's group of indices
  int FSetId = -1;  // texture and colour sets; -1 for none
  std::vector<TSourceSemantic> FMultiple; // the sets, by set number
};

// The inputs of <vertices> or of a primitive element, indexed by TSourceMode.
using TDAEInputTable = std::array<TSourceSemantic, SourceModeCount>;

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

// One <image>: its texture asset. The record owns an asset it imported, and
// the texture definitions made from it only point at it; with a package
// the asset stays the package's and the record reads null once it is freed.
class TDAETexture
{
public:
  // A TKarvonaTextureAsset; null for an image without file.
  TKarvonaAsset* Asset() const { return FAsset.Get(); }
  void SetPackageAsset(TKarvonaAsset* asset);
  void SetOwnedAsset(std::shared_ptr<TKarvonaAsset> asset);

  std::string FId;
  std::string FName;
  // The file the image names, after decoding and joining with the
  // document's folder.
  std::string FPath;

private:
  std::shared_ptr<TKarvonaAsset> FOwnedAsset; // shared: the type is incomplete where records go
  TGuarded<TKarvonaAsset> FAsset;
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

class TDAEModel;
class TDAEJoint;

// An import-time node of a visual scene or node library; lives as long as
// the model that made it. Children and the definitions it places are not
// owned. The model outlives one load (an animation file read onto it, a
// second document), and a user may remove a mesh or free a joint from the
// definition in between: those are held guarded.
class TDAEVisualNode
{
public:
  explicit TDAEVisualNode(TDAEVisualNode* parent = nullptr) : FParent(parent) {}
  virtual ~TDAEVisualNode() = default;
  TDAEVisualNode(const TDAEVisualNode&) = delete;
  TDAEVisualNode& operator=(const TDAEVisualNode&) = delete;

  // Local × parent global, up the parent chain.
  virtual TMatrix3D GetTransformation() const;
  // The sid, else the name, else the id.
  const std::string& GetSID() const;
  // This node or one below it (pre-order) whose id, name or sid is ident.
  TDAEVisualNode* FindChildNode(const std::string& ident);
  // Below this node only, depth first, by one attribute each.
  TDAEVisualNode* FindChildNodeById(const std::string& id);
  TDAEVisualNode* FindChildNodeByName(const std::string& name);
  TDAEVisualNode* FindChildNodeBySid(const std::string& sid);

  TMatrix3D FTransformation = TMatrix3D::Identity();
  std::vector<TGuarded<TDAEMesh>> FMesh; // per <instance_geometry>; null for a non-mesh or one removed
  std::vector<TLightDef*> FLights;
  std::vector<TCameraDef*> FCameras;
  std::vector<TDAEVisualNode*> FChildren;
  std::string FId;
  std::string FName;
  std::string FSid;
  std::vector<std::string> FNodeUrls; // <instance_node> urls, with "#"
  TDAEModel* FOwner = nullptr;
  TDAEVisualNode* FParent;
  // On the path of the reference pass's walk: met again below, a cycle.
  bool FPlacing = false;
};

// A node of a skeleton: typed "JOINT" or below such a node.
class TDAEJointNode : public TDAEVisualNode
{
public:
  using TDAEVisualNode::TDAEVisualNode;
  // The joint definition made for this node; null when its id was taken
  // among its siblings, or once the joint was freed (its armature's root
  // replaced).
  TGuarded<TDAEJoint> FJoint;
};

class TDAEVisualScene
{
public:
  std::string FId;
  std::vector<TDAEVisualNode*> FNodes; // not owned: the model's FAllNodes
};

// The joint definition of a joint node.
class TDAEJoint : public TJointDef
{
  KARVONA_DEF_CLASS(TDAEJoint, TJointDef)

public:
  using TJointDef::TJointDef;
};

struct TDAEVertexWeight
{
  int32_t vertex_index = 0;
  int32_t weight_index = 0;
  float weight = 0;
};

class TDAEController;

// A skin's reference to one joint; filled from the controller's weights.
class TDAEJointRef : public TJointRefDef
{
  KARVONA_DEF_CLASS(TDAEJointRef, TJointRefDef)

public:
  using TJointRefDef::TJointRefDef;
  static std::unique_ptr<TJointRefDef> Make(TJointDef* joint, TControllerDef* controller, bool isStandalone);
  // Bind pose at the link index (none when the skin has fewer), then the
  // vertices and weights of that joint.
  void LinkSubJoints(TDAEController& controller);
};

class TDAESkin : public TSkinDef
{
  KARVONA_DEF_CLASS(TDAESkin, TSkinDef)

public:
  using TSkinDef::TSkinDef;
  // Links every identifier to its joint definition: an IDREF identifier
  // through its node, a sid first among the joints under scope, then by id
  // model-wide. One unknown identifier is logged and dropped with its weights
  // and bind pose; a second raises.
  void LinkJoints(TDAEModel& model, const std::vector<TDAEVisualNode*>& scope);
  void Cleanup();

  std::string FSource;
  std::vector<std::vector<TDAEVertexWeight>> FWeights; // per identifier
  std::vector<std::string> FJointIds;
  bool FJointIdsAreNodeIds = false; // an IDREF_array gave them
};

class TDAEController : public TControllerDef
{
  KARVONA_DEF_CLASS(TDAEController, TControllerDef)

public:
  using TControllerDef::TControllerDef;
  TDAESkin* DAESkin() const;
  // -1 for an empty id or without skin, else the skin's joint index.
  int32_t GetJointIndexById(const std::string& id) const;
  // The vertices and weights the skin stores for the reference's joint.
  void GetAffectedJointVerticesAndWeights(const TJointRefDef* jointRef, std::vector<int32_t>& vertices,
                                          std::vector<float>& weights) const;

  // Maps every joint identifier of the skin to a visual node of the model
  // (by id, name or sid; the skin's own id names armatureNode) and links
  // the joint definition of that identifier, else the one of the node's id.
  // An identifier without node raises "joint #%d with id=%s not found", one
  // without definition "joint %s|%s not found in model". Nothing without
  // armature node or skin.
  void LoadJoints(TDAEModel& model, TDAEVisualNode* armatureNode);

  std::string FArmature; // the controller's name, else its id
  TDAEVisualNode* FArmatureNode = nullptr; // set by LoadJoints
  // One per joint identifier; the armature node where the skin's id names
  // it, so not every entry is a joint node.
  std::vector<TDAEVisualNode*> FJointNodes;
};

// One stage per animated node of an <animation>.
class TDAEAnimationStage : public TAnimationStageDef
{
  KARVONA_DEF_CLASS(TDAEAnimationStage, TAnimationStageDef)

public:
  using TAnimationStageDef::TAnimationStageDef;
  std::string FChannel;              // target text of its last channel
  TDAEVisualNode* FTarget = nullptr; // resolved to a definition afterwards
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

  // Appends the node to FAllNodes, owned by this model.
  TDAEVisualNode* AddVisualNode(std::unique_ptr<TDAEVisualNode> node);
  // A visual scene read so far (the one being read included) whose "#" + id
  // or id is url, letter case ignored; null when none.
  TDAEVisualScene* FindVisualScene(const std::string& url) const;
  // The first node of FAllNodes for which ident names it or a node below.
  TDAEVisualNode* FindVisualNode(const std::string& ident);
  // The <source> whose id equals url without one leading "#", exactly.
  static std::shared_ptr<IXMLSource_type> FindSourceById(IXMLSource_typeList& sources, const std::string& url);

  // Every carriage return, line feed and tab becomes a blank.
  static std::string CleanWhitespace(std::string s);

  TDAEExporter FExporter = TDAEExporter::ThreeDStudioMax;
  TDAEUpAxisType FUpAxis = TDAEUpAxisType::X;
  std::vector<std::unique_ptr<TDAETexture>> FImageList;
  std::vector<std::unique_ptr<TKVEffect>> FEffects;
  std::vector<std::unique_ptr<TDAEModel>> FModels;
  std::vector<std::unique_ptr<TDAEVisualNode>> FAllNodes;
  std::vector<std::unique_ptr<TDAEVisualScene>> FSceneList;
  TArmatureDef* FCurrentArmature = nullptr; // not owned
  TMaterialDef* FDefaultMaterial = nullptr;
  std::string FDefaultMaterialId; // FDefaultMaterial is used only while the model finds it by this id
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

public:
  // The cache one primitive element's corners go through: each kind of data
  // from the <vertices> entry when that has a source, else from the
  // primitive's. Descendants may prepare caches of their own.
  virtual std::unique_ptr<TVertexCache> CreateVertexCache(const TDAEInputTable& vertexInputs,
                                                          const TDAEInputTable& primitiveInputs);

protected:
  // --- Effects (.Effects) ----------------------------------------------------
  // One record per <effect>: the common profile's kind and its ambient,
  // diffuse, specular and displacement colours or textures.
  virtual void ReadEffects(IXMLLibrary_effects_type& library);
  std::unique_ptr<TKVEffect> ReadEffect(IXMLEffect_type& effect);
  // An image record whose id or name (or that + "-sampler") is name.
  TDAETexture* FindTexture(const std::string& name) const;

  // --- Scenes (.Scenes) -----------------------------------------------------
  virtual void ReadLibraryNodes(IXMLCOLLADA& document, IXMLLibrary_nodes_type& library);
  virtual void ReadVisualScenes(IXMLCOLLADA& document, IXMLLibrary_visual_scenes_type& library);
  std::unique_ptr<TDAEVisualScene> ReadVisualScene(IXMLCOLLADA& document, IXMLVisual_scene_type& scene);
  // One <node> with its subtree; parentJoint is the nearest joint above.
  TDAEVisualNode* ReadNode(IXMLNode_type& element, TDAEVisualNode* parent, TDAEJoint* parentJoint, int depth);
  // Applies a <bind_material>'s <technique_common> to a mesh definition;
  // null stands for an instance without children, which binds nothing.
  void ChangeMaterialNames(TMeshDef& mesh, IXMLBind_material_type_technique_common* technique);
  // Appends every <instance_node> target to its node's children, then gives
  // each placed mesh, light and camera its node's global transformation.
  virtual void ResolveNodeReferences();

  // --- Skins (.Skins) -------------------------------------------------------
  // The controller instances of one <node>; ReadVisualScene calls it for
  // every node of the scene that has any, each after the nodes below it.
  void ReadControllerInstances(IXMLCOLLADA& document, IXMLNode_type& element);
  static std::shared_ptr<IXMLController_type> FindControllerTemplate(IXMLLibrary_controllers_type& library,
                                                                     const std::string& url);
  // A controller of the template with its skin linked to the joints,
  // searching sids first under the skeleton nodes.
  TDAEController* ReadController(IXMLController_type& controller, const std::vector<TDAEVisualNode*>& skeletons);
  std::unique_ptr<TDAESkin> ReadSkin(TDAEController& controller, IXMLSkin_type& skin);

  // --- Animations (.Animations) ---------------------------------------------
  virtual void ReadAnimations(IXMLLibrary_animations_type& library);
  // The stages of one <animation> without nested ones: one per target node.
  void ReadAnimation(IXMLAnimation_type& animation);
  virtual void ResolveAnimationTargets(TAnimationDef* animation);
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
  // Lower-case node id → the first node of FAllNodes with it. Built up to
  // FIndexedNodes when a lookup needs it: most documents look up no node,
  // and a scene of many nodes would pay a key and an entry for each.
  std::unordered_map<std::string, std::pair<size_t, TDAEVisualNode*>> FNodeIndex;
  size_t FIndexedNodes = 0;
  // Targets whose transformation holds their bind shape already, by
  // address with a guard: a target removed from the model leaves an entry
  // that reads nil, so a new target made at its address is not taken for it.
  std::unordered_map<const TTransformDef*, TGuarded<const TTransformDef>> FBindShapeApplied;
  // The first node and scene of the load under way: the reference pass
  // places only what that load read.
  size_t FLoadFirstNode = 0;
  size_t FLoadFirstScene = 0;
  TDAEVisualScene* FReadingScene = nullptr; // while its controllers are read
  // While a visual scene's nodes are read: the nodes with a child named
  // <instance_controller>, each after the nodes below it, so that their
  // controllers are read in the order of a walk that visits children first.
  std::vector<IXMLNode_type*>* FControllerSites = nullptr;
  void ReadAnimationTree(IXMLAnimation_type& animation, int depth);
};
