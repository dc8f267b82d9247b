// The node steps: <node> trees of the node library and the visual scenes
// become visual nodes, joints and armatures; the reference pass places every
// instanced mesh, light and camera at its node's global transformation.
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bind.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Instance.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Matrix.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Node.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Rotate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Scale.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Translate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Visual.h"
#include "platform/math/Scalars.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"
#include "platform/xml/XMLDoc.h"

#include <cmath>
#include <functional>
#include <type_traits>

namespace
{

// Deeper trees are refused before the recursive readers exhaust the stack.
constexpr int kMaxNodeDepth = 512;
// Acyclic references still multiply: a chain of nodes that each instance
// the next twice doubles per level.
constexpr int64_t kMaxResolvedNodes = int64_t{1} << 20;

std::string WithoutHash(const std::string& url) { return url.starts_with('#') ? url.substr(1) : url; }

// An attribute's text, empty when absent: reading an absent attribute
// through its getter would create it, and every change to the document
// makes its lists gather their items again.
std::string AttributeOrEmpty(const TXMLNode& element, std::string_view name)
{
  return std::string(element.AttributeView(name).value_or(std::string_view()));
}

std::string UrlOf(const TXMLNode& instance) { return AttributeOrEmpty(instance, "url"); }

enum class TStep
{
  None,
  Translate,
  Rotate,
  Scale,
  Matrix
};

// Which transformation the current child is (name is its local name). A
// child counts only when the binding made it of the step's class: one of
// that name in another namespace is foreign to the node and moves nothing.
TStep StepOf(TXMLChildElements& child, std::string_view name)
{
  TXMLNode* node = &child.Node();
  if (name == "translate")
    return dynamic_cast<IXMLTranslate_type*>(node) ? TStep::Translate : TStep::None;
  if (name == "rotate")
    return dynamic_cast<IXMLRotate_type*>(node) ? TStep::Rotate : TStep::None;
  if (name == "scale")
    return dynamic_cast<IXMLScale_type*>(node) ? TStep::Scale : TStep::None;
  if (name == "matrix")
    return dynamic_cast<IXMLMatrix_type*>(node) ? TStep::Matrix : TStep::None;
  return TStep::None;
}

// The current child as a row-vector matrix when it is a transformation
// element; false for any other.
bool TransformationElement(TXMLChildElements& child, std::string_view name, TMatrix3D& result)
{
  const TStep step = StepOf(child, name);
  if (step == TStep::None)
    return false;
  if (step == TStep::Matrix)
  {
    // Written row by row for column vectors: stored transposed.
    result = StrToMatrix3D(child.Text()).Transpose();
    return true;
  }
  // The first four numbers at most matter; absent ones read as 0.
  float n[4] = {0, 0, 0, 0};
  ParseFloatsInto(child.Text(), n);
  if (step == TStep::Translate)
    result = TMatrix3D::CreateTranslation({n[0], n[1], n[2]});
  else if (step == TStep::Scale)
    result = TMatrix3D::CreateScaling({n[0], n[1], n[2]});
  else if (n[0] == 0 && n[1] == 0 && n[2] == 0)
    result = TMatrix3D::Identity(); // no axis, no rotation
  else
    result = TMatrix3D::CreateRotation({n[0], n[1], n[2]}, DegToRad(n[3]));
  return true;
}

}  // namespace

// --- TDAEVisualNode ------------------------------------------------------------

TMatrix3D TDAEVisualNode::GetTransformation() const
{
  TMatrix3D result = FTransformation;
  for (const TDAEVisualNode* node = FParent; node; node = node->FParent)
    result = result * node->FTransformation;
  return result;
}

const std::string& TDAEVisualNode::GetSID() const
{
  if (!FSid.empty())
    return FSid;
  return FName.empty() ? FId : FName;
}

TDAEVisualNode* TDAEVisualNode::FindChildNode(const std::string& ident)
{
  if (FId == ident || FName == ident || FSid == ident)
    return this;
  for (TDAEVisualNode* child : FChildren)
    if (TDAEVisualNode* found = child->FindChildNode(ident))
      return found;
  return nullptr;
}

namespace
{

TDAEVisualNode* FindBelow(TDAEVisualNode& node, const std::string& value, std::string TDAEVisualNode::*field)
{
  for (TDAEVisualNode* child : node.FChildren)
  {
    if (child->*field == value)
      return child;
    if (TDAEVisualNode* found = FindBelow(*child, value, field))
      return found;
  }
  return nullptr;
}

}  // namespace

TDAEVisualNode* TDAEVisualNode::FindChildNodeById(const std::string& id) { return FindBelow(*this, id, &TDAEVisualNode::FId); }
TDAEVisualNode* TDAEVisualNode::FindChildNodeByName(const std::string& name)
{
  return FindBelow(*this, name, &TDAEVisualNode::FName);
}
TDAEVisualNode* TDAEVisualNode::FindChildNodeBySid(const std::string& sid)
{
  return FindBelow(*this, sid, &TDAEVisualNode::FSid);
}

// --- Steps -----------------------------------------------------------------------

namespace
{

// The <node> children of a scene or library, the items of its node list,
// in document order: a child of that local name that the binding made a
// node. Read from the DOM, without the list's handles.
template <class TVisit>
void ForEachChildNode(TXMLNode& parent, TVisit visit)
{
  TXMLChildElements child(parent);
  while (child.Next())
    if (child.LocalName() == "node")
      if (auto* node = dynamic_cast<IXMLNode_type*>(&child.Node()))
        visit(*node);
}

}  // namespace

void TDAEModel::ReadLibraryNodes(IXMLCOLLADA&, IXMLLibrary_nodes_type& library)
{
  ForEachChildNode(library, [&](IXMLNode_type& node) { ReadNode(node, nullptr, nullptr, 0); });
}

void TDAEModel::ReadVisualScenes(IXMLCOLLADA& document, IXMLLibrary_visual_scenes_type& library)
{
  const auto scenes = library.Get_Visual_scene();
  for (int i = 0; i < scenes->Count(); ++i)
    FSceneList.push_back(ReadVisualScene(document, *scenes->Get_Item(i)));
}

std::unique_ptr<TDAEVisualScene> TDAEModel::ReadVisualScene(IXMLCOLLADA& document, IXMLVisual_scene_type& scene)
{
  auto result = std::make_unique<TDAEVisualScene>();
  result->FId = AttributeOrEmpty(scene, "id");
  std::vector<IXMLNode_type*> controllerSites;
  const auto reading = [&](TDAEVisualScene* readingScene, std::vector<IXMLNode_type*>* sites) {
    FReadingScene = readingScene;
    FControllerSites = sites;
  };
  try
  {
    reading(nullptr, &controllerSites);
    ForEachChildNode(scene, [&](IXMLNode_type& node) { result->FNodes.push_back(ReadNode(node, nullptr, nullptr, 0)); });
    // Controllers link to joints, so they are read once the scene's nodes exist.
    reading(result.get(), nullptr);
    for (IXMLNode_type* element : controllerSites)
      ReadControllerInstances(document, *element);
  }
  catch (...)
  {
    reading(nullptr, nullptr);
    throw;
  }
  reading(nullptr, nullptr);
  return result;
}

TDAEVisualScene* TDAEModel::FindVisualScene(const std::string& url) const
{
  const auto named = [&](const TDAEVisualScene& scene) {
    return !scene.FId.empty() && (SameText(scene.FId, url) || SameText("#" + scene.FId, url));
  };
  if (FReadingScene && named(*FReadingScene))
    return FReadingScene;
  for (const auto& scene : FSceneList)
    if (named(*scene))
      return scene.get();
  return nullptr;
}

TDAEVisualNode* TDAEModel::AddVisualNode(std::unique_ptr<TDAEVisualNode> node)
{
  node->FOwner = this;
  return FAllNodes.emplace_back(std::move(node)).get();
}

TDAEVisualNode* TDAEModel::ReadNode(IXMLNode_type& element, TDAEVisualNode* parent, TDAEJoint* parentJoint,
                                    int depth)
{
  if (depth >= kMaxNodeDepth)
    throw Exception(Format("nodes nest deeper than %d levels", {kMaxNodeDepth}));
  static constexpr std::string_view kNames[] = {"type", "id", "name", "sid"};
  std::optional<std::string_view> attributes[std::size(kNames)];
  element.AttributeViews(kNames, attributes);
  const auto& [typeText, idText, nameText, sidText] = attributes;
  const bool isJoint = (typeText && UpperCase(*typeText) == "JOINT") || dynamic_cast<TDAEJointNode*>(parent);
  std::unique_ptr<TDAEVisualNode> made =
      isJoint ? std::make_unique<TDAEJointNode>(parent) : std::make_unique<TDAEVisualNode>(parent);
  made->FId = idText.value_or(std::string_view());
  made->FName = nameText.value_or(std::string_view());
  made->FSid = sidText.value_or(std::string_view());
  TDAEVisualNode* node = AddVisualNode(std::move(made));

  TDAEJoint* joint = nullptr;
  if (isJoint)
  {
    TArmatureDef* armature = parentJoint ? parentJoint->Armature() : nullptr;
    if (!armature)
    {
      // Every joint whose parent is no joint starts a skeleton of its own.
      const size_t count = Armatures() ? Armatures()->size() : 0;
      armature = new TArmatureDef(this);
      armature->SetId("Armature" + std::to_string(count + 1));
      AddArmature(armature);
      FCurrentArmature = armature;
    }
    auto def = std::make_unique<TDAEJoint>(armature);
    def->SetId(node->GetSID());
    if (parentJoint)
    {
      def->SetParent(parentJoint);
      joint = static_cast<TDAEJoint*>(parentJoint->AddJoint(std::move(def)));
      if (!joint)
        Log.d(Format("DAE file import: joint %s occurs twice under %s - node %s is no joint",
                     {node->GetSID(), parentJoint->Id(), node->FId}));
    }
    else
    {
      joint = def.get();
      armature->SetRoot(std::move(def));
    }
    static_cast<TDAEJointNode*>(node)->FJoint = joint;
  }

  // One walk over the children finds the instances, the child nodes and the
  // transformations; each list of the binding would walk them once more. A
  // child counts as its list's item when its local name is the list's tag
  // and the binding made it of the item's class, so only those children are
  // wrapped; transformations are read from the DOM. The items are held by
  // address: the document keeps every wrapper while it is read, and each
  // handle would count references once more.
  std::vector<IXMLInstance_geometry_type*> geometries;
  std::vector<IXMLInstance_light_type*> lights;
  std::vector<IXMLInstance_camera_type*> cameras;
  std::vector<IXMLNode_type*> childNodes;
  std::vector<IXMLInstance_node_type*> references;
  bool instancesControllers = false;
  TXMLChildElements child(element);
  while (child.Next())
  {
    const std::string_view name = child.LocalName();
    const auto collect = [&](auto& list) {
      using TItem = std::remove_pointer_t<typename std::remove_reference_t<decltype(list)>::value_type>;
      if (auto* item = dynamic_cast<TItem*>(&child.Node()))
        list.push_back(item);
    };
    TMatrix3D step;
    if (name == "instance_geometry")
      collect(geometries);
    else if (name == "instance_light")
      collect(lights);
    else if (name == "instance_camera")
      collect(cameras);
    else if (name == "node")
      collect(childNodes);
    else if (name == "instance_node")
      collect(references);
    else if (name == "instance_controller")
      instancesControllers = true;
    else if (TransformationElement(child, name, step))
      // Transformation elements compose in document order: the last one
      // written applies to a point first.
      node->FTransformation = step * node->FTransformation;
  }

  for (const auto& instance : geometries)
  {
    TDAEMesh* mesh = FindGeometryMesh(UrlOf(*instance), true);
    node->FMesh.push_back(mesh);
    // Asking an empty instance for its binding would create one.
    if (mesh)
      ChangeMaterialNames(*mesh, instance->HasChildNodes()
                                     ? instance->Get_Bind_material()->Get_Technique_common().get()
                                     : nullptr);
  }
  for (const auto& instance : lights)
    node->FLights.push_back(FindLightById(WithoutHash(UrlOf(*instance))));
  for (const auto& instance : cameras)
    node->FCameras.push_back(FindCameraById(WithoutHash(UrlOf(*instance))));

  if (joint)
    joint->SetTransform(node->FTransformation);
  for (TDAEMesh* mesh : node->FMesh)
    if (mesh)
      mesh->SetTransform(node->FTransformation);
  for (TLightDef* light : node->FLights)
    if (light)
      light->SetTransform(node->FTransformation);
  for (TCameraDef* camera : node->FCameras)
    if (camera)
      camera->SetTransform(node->FTransformation);

  // A node whose joint id was taken hands its children to the joint above.
  TDAEJoint* childParentJoint = joint ? joint : (isJoint ? parentJoint : nullptr);
  for (const auto& child : childNodes)
    node->FChildren.push_back(ReadNode(*child, node, childParentJoint, depth + 1));
  for (const auto& reference : references)
    node->FNodeUrls.push_back(UrlOf(*reference));
  if (instancesControllers && FControllerSites)
    FControllerSites->push_back(&element);
  return node;
}

void TDAEModel::ChangeMaterialNames(TMeshDef& mesh, IXMLBind_material_type_technique_common* binding)
{
  if (!binding || binding->Count() == 0)
  {
    // A user may have removed the default material from the model since
    // an earlier load: it is found again by its id before use.
    if (!FDefaultMaterial || FindMaterialById(FDefaultMaterialId) != FDefaultMaterial)
    {
      // Registers itself with the model under its id.
      FDefaultMaterialId = "default-" + mesh.Id();
      const std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(this, FDefaultMaterialId);
      material->Diffuse = {211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1.0f};
      FDefaultMaterial = material.get();
    }
    mesh.SetMaterialReference(FDefaultMaterial);
    return;
  }
  for (int i = 0; i < binding->Count(); ++i)
  {
    const auto instance = binding->Get_Instance_material(i);
    const std::string symbol = AttributeOrEmpty(*instance, "symbol");
    const std::string target = WithoutHash(AttributeOrEmpty(*instance, "target"));
    TMaterialDef* material = GetMaterial(target);
    const auto rebind = [&](TMaterialRefDef& reference) {
      reference.SetId(target);
      reference.SetReference(material);
    };
    if (TMaterialRefDef* reference = mesh.Material(); reference && (reference->Id().empty() || reference->Id() == symbol))
      rebind(*reference);
    // Sub-meshes of the geometry's primitive groups compare without case.
    mesh.ForEachDescendant([&](TTransformDef& child) {
      if (auto* sub = dynamic_cast<TMeshDef*>(&child))
        if (TMaterialRefDef* reference = sub->Material(); reference && SameText(reference->Id(), symbol))
          rebind(*reference);
    });
  }
}

void TDAEModel::ResolveNodeReferences()
{
  // The nodes and scenes of earlier loads were resolved and placed by
  // those: their references stay as made, their meshes where a user may
  // have moved them since.
  for (size_t i = FLoadFirstNode; i < FAllNodes.size(); ++i)
  {
    TDAEVisualNode* node = FAllNodes[i].get();
    for (const std::string& url : node->FNodeUrls)
      node->FChildren.push_back(ResolveNodeUrl(url, true));
  }
  // Walks each scene's resolved tree: a node instanced at several places is
  // visited at each, and its meshes keep the place visited last.
  int64_t visited = 0;
  std::function<void(TDAEVisualNode&, const TMatrix3D*, int)> place = [&](TDAEVisualNode& node,
                                                                          const TMatrix3D* parentGlobal,
                                                                          int depth) {
    if (++visited > kMaxResolvedNodes)
      throw Exception(Format("node references expand beyond %d nodes", {kMaxResolvedNodes}));
    if (depth >= kMaxNodeDepth)
      throw Exception(Format("nodes nest deeper than %d levels", {kMaxNodeDepth}));
    if (node.FPlacing)
      throw Exception(Format("cyclic node reference: %s", {node.FId}));
    // Marked while the walk is below the node, also when it raises.
    struct TPlacing
    {
      TDAEVisualNode& Node;
      explicit TPlacing(TDAEVisualNode& node) : Node(node) { Node.FPlacing = true; }
      ~TPlacing() { Node.FPlacing = false; }
    } placing(node);
    const TMatrix3D global = parentGlobal ? node.FTransformation * *parentGlobal : node.FTransformation;
    for (TDAEMesh* mesh : node.FMesh)
      if (mesh)
        mesh->SetTransform(global);
    for (TLightDef* light : node.FLights)
      if (light)
        light->SetTransform(global);
    for (TCameraDef* camera : node.FCameras)
      if (camera)
        camera->SetTransform(global);
    for (TDAEVisualNode* child : node.FChildren)
      place(*child, &global, depth + 1);
  };
  for (size_t i = FLoadFirstScene; i < FSceneList.size(); ++i)
    for (TDAEVisualNode* root : FSceneList[i]->FNodes)
      place(*root, nullptr, 0);
}
