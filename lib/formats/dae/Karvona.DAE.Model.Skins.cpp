// The skin step: every <instance_controller> of a scene makes a controller
// definition with its skin (bind shape, inverse bind matrices, per joint the
// influenced vertices and weights), linked to the joints of its skeleton and
// to their armature.
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "lib/formats/dae/Karvona.DAE.Model.Items.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bind.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Controller.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Input.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Instance.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.List.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Node.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Root.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Skin.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <sstream>

namespace
{

constexpr int kNumberListStep = 64;

// Names separated by runs of white space.
std::vector<std::string> SplitNames(const std::string& text)
{
  std::vector<std::string> names;
  // Stream extraction skips leading blanks, so text that is empty or all white space gives an
  // empty list, not one empty name.
  std::istringstream words(TDAEModel::CleanWhitespace(text));
  for (std::string word; words >> word;)
    names.push_back(word);
  return names;
}

// A joint node at node or below it whose sid (bySid) or joint id is ident.
TJointDef* FindJointUnder(TDAEVisualNode& node, const std::string& ident, bool bySid)
{
  // Depth first, the node before its children. A joint node whose FJoint is null, left so by
  // ReadNode for a duplicate id, is passed over but its children are still searched. The joint id
  // was set from GetSID(), which falls back to name and then id: a node without sid but named Hip
  // is missed by the sid pass and found by the id pass.
  if (const auto* jointNode = dynamic_cast<TDAEJointNode*>(&node))
    if (TJointDef* joint = static_cast<TDAEJoint*>(jointNode->FJoint);
        joint && (bySid ? node.FSid : joint->Id()) == ident)
      return joint;
  for (TDAEVisualNode* child : node.FChildren)
    if (TJointDef* joint = FindJointUnder(*child, ident, bySid))
      return joint;
  return nullptr;
}

// The joint a <skeleton> names: its node's own, else the first joint below.
TJointDef* SkeletonJoint(TDAEVisualNode& node)
{
  // A joint node without a joint falls through to its children, since ReadNode hung their joints
  // under the joint above it.
  if (const auto* jointNode = dynamic_cast<TDAEJointNode*>(&node); jointNode && jointNode->FJoint)
    return static_cast<TDAEJoint*>(jointNode->FJoint);
  for (TDAEVisualNode* child : node.FChildren)
    if (TJointDef* joint = SkeletonJoint(*child))
      return joint;
  return nullptr;
}

// Whether node is one of model's: made by it or by a referenced file's model
// it loaded, so that it goes with model.
bool HoldsNode(const TDAEModel& model, const TDAEVisualNode& node)
{
  // AddVisualNode sets FOwner, so ownership is one pointer comparison; the recursion through
  // FModels then covers files referenced by referenced files.
  if (node.FOwner == &model)
    return true;
  for (const auto& loaded : model.FModels)
    if (HoldsNode(*loaded, node))
      return true;
  return false;
}

bool HoldsController(const TModelDef& model, const TControllerDef& controller)
{
  // Compared by address, so another controller with the same id does not pass. Unlike HoldsNode,
  // this does not look into FModels.
  if (const auto* controllers = model.Controllers())
    for (const auto& held : *controllers)
      if (held.get() == &controller)
        return true;
  return false;
}

}  // namespace

// --- Joint references, skins and controllers ------------------------------------

std::unique_ptr<TJointRefDef> TDAEJointRef::Make(TJointDef* joint, TControllerDef* controller, bool isStandalone)
{
  // Passed to LinkJoint as the factory, so that the new reference has the type
  // TDAESkin::LinkJoints casts it to.
  return std::make_unique<TDAEJointRef>(joint, controller, isStandalone);
}

// Runs after LinkJoint has put this reference into the skin: the weights are looked up by its
// LinkIndex(), and a negative one raises. Indices and Weights then hold this joint's own copy of
// its FWeights entry.
void TDAEJointRef::LinkSubJoints(TDAEController& controller)
{
  ApplyBindPose(controller.Skin());
  Indices.clear();
  Weights.clear();
  controller.GetAffectedJointVerticesAndWeights(this, Indices, Weights);
}

// Resolves the names ReadSkin left in FJointIds and links the joints in that order. FJointIds,
// FWeights, the bind poses and the link indices run parallel, so position i must mean the same
// joint in all four. Without a TDAEController as its controller the skin links nothing.
void TDAESkin::LinkJoints(TDAEModel& model, const std::vector<TDAEVisualNode*>& scope)
{
  auto* controller = dynamic_cast<TDAEController*>(Controller());
  if (!controller)
    return;
  bool dropped = false;
  size_t i = 0;
  // The index advances only after a link. With ids A, B, C and B missing, B is erased at 1, C
  // slides to 1 and is linked there next, where FWeights[1] is now C's list.
  while (i < FJointIds.size())
  {
    const std::string& ident = FJointIds[i];
    TJointDef* joint = nullptr;
    // Set by ReadSkin for names from an IDREF_array: these are resolved as node references, not as
    // sids. A node found that is no joint node leaves joint null and counts as missing.
    if (FJointIdsAreNodeIds)
    {
      if (auto* node = dynamic_cast<TDAEJointNode*>(model.ResolveNodeUrl(ident, false)))
        joint = static_cast<TDAEJoint*>(node->FJoint);
    }
    else
    {
      // Sids are unique only within a skeleton: the instance's skeletons
      // decide before the model-wide search by id.
      for (const bool bySid : {true, false})
        for (TDAEVisualNode* skeleton : scope)
          if (!joint)
            joint = FindJointUnder(*skeleton, ident, bySid);
      // Reached when neither pass over the scope matched: all skeletons are tried by sid first,
      // then all by joint id.
      if (!joint)
        joint = model.FindJointById(ident);
    }
    if (!joint)
    {
      // Built before the erasing below, because ident refers into FJointIds and no longer names
      // this joint once its entry is gone.
      const std::string message = Format("DAE file import: skin %s failed to find joint with id %s", {Id(), ident});
      // One missing joint per call is logged and dropped; the second one raises.
      if (dropped)
        throw Exception(message);
      Log.d(message);
      dropped = true;
      // Its weights and bind pose go with it, so link indices stay aligned.
      if (i < BindPoses().size())
        BindPoses().erase(BindPoses().begin() + static_cast<ptrdiff_t>(i));
      // Needs no range check, unlike the bind poses, whose number comes from the file: ReadSkin
      // makes one weight list for each joint id.
      FWeights.erase(FWeights.begin() + static_cast<ptrdiff_t>(i));
      FJointIds.erase(FJointIds.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    // The resolved joints are compared, not the names, since two different names can lead to one
    // joint, one by sid and the other by id.
    if (GetJointRef(joint))
      throw Exception(Format("skin %s names joint %s twice", {Id(), joint->Id()}));
    // Link first, then fetch the weights: LinkSubJoints reads FWeights at the new reference's link
    // index, which has to equal i.
    static_cast<TDAEJointRef*>(LinkJoint(joint, &TDAEJointRef::Make))->LinkSubJoints(*controller);
    ++i;
  }
}

// Both lists go together to stay parallel. Linked TDAEJointRef objects keep their copied indices
// and weights, but afterwards GetAffectedJointVerticesAndWeights raises for this skin and
// LoadJoints finds no ids to load.
void TDAESkin::Cleanup()
{
  FWeights.clear();
  FJointIds.clear();
}

// Null without a skin and also for a skin of another class, so callers test one result for both.
TDAESkin* TDAEController::DAESkin() const { return dynamic_cast<TDAESkin*>(Skin()); }

int32_t TDAEController::GetJointIndexById(const std::string& id) const
{
  if (id.empty() || !Skin())
    return -1;
  return Skin()->GetJointIndex(id);
}

// Fills two parallel lists: FWeights entries (vertex 0, weight 0.25) and (vertex 5, weight 1.0)
// give vertices {0, 5} and weights {0.25, 1.0}.
void TDAEController::GetAffectedJointVerticesAndWeights(const TJointRefDef* jointRef, std::vector<int32_t>& vertices,
                                                        std::vector<float>& weights) const
{
  // Cleared before the checks, so a raised exception leaves the caller with empty lists and not
  // with those of another joint.
  vertices.clear();
  weights.clear();
  if (!jointRef)
    throw Exception("failed to get affected vertices and weights - joint not assigned");
  const TDAESkin* skin = DAESkin();
  if (!skin)
    throw Exception("failed to get affected vertices and weights - armature not assigned");
  // The reference's own position: two skeletons may share joint ids.
  const int32_t index = jointRef->LinkIndex();
  // Has to come before the size check, where the cast to size_t would turn a negative index into a
  // huge one.
  if (index < 0)
    throw Exception(Format("joint index for %s not found", {jointRef->Id()}));
  if (static_cast<size_t>(index) >= skin->FWeights.size())
    throw Exception("invalid weights array joint index");
  for (const TDAEVertexWeight& pair : skin->FWeights[static_cast<size_t>(index)])
  {
    vertices.push_back(pair.vertex_index);
    weights.push_back(pair.weight);
  }
}

void TDAEController::LoadJoints(TDAEModel& model, TDAEVisualNode* armatureNode)
{
  // The nodes are kept unguarded: only those of the model that owns this
  // controller, which go with it.
  if (armatureNode && (!HoldsController(model, *this) || !HoldsNode(model, *armatureNode)))
    throw Exception(Format("controller %s: joints are loaded from the nodes of its own model only", {Id()}));
  // Assigned after the ownership check, so a refused node leaves the earlier state in place. A
  // null node is accepted and just resets: FArmatureNode becomes null and FJointNodes empty.
  FArmatureNode = armatureNode;
  FJointNodes.clear();
  TDAESkin* skin = DAESkin();
  if (!armatureNode || !skin)
    return;
  for (size_t i = 0; i < skin->FJointIds.size(); ++i)
  {
    const std::string& ident = skin->FJointIds[i];
    // A name that matches no visual node but equals the skin's own id stands for the armature node
    // itself.
    TDAEVisualNode* node = model.FindVisualNode(ident);
    if (!node && ident == skin->Id())
      node = armatureNode;
    if (!node)
      throw Exception(Format("joint #%d with id=%s not found", {static_cast<int64_t>(i), ident}));
    // Pushed once per id, which keeps FJointNodes parallel to FJointIds. If a later id raises, the
    // nodes found so far remain.
    FJointNodes.push_back(node);
    // The joint is looked up by the listed name first, then by the id of the node found for it, as
    // the two differ when the list holds sids or names.
    if (TJointDef* joint = model.FindJointById(ident))
      skin->LinkJoint(joint);
    else if (TJointDef* byNode = model.FindJointById(node->FId))
      skin->LinkJoint(byNode, &TDAEJointRef::Make);
    else
      throw Exception(Format("joint %s|%s not found in model", {ident, node->FId}));
  }
}

// --- Steps -----------------------------------------------------------------------

std::shared_ptr<IXMLController_type> TDAEModel::FindControllerTemplate(IXMLLibrary_controllers_type& library,
                                                                       const std::string& url)
{
  // Ids are tried over the whole library before any name, so a later controller with the right id
  // wins over an earlier one that merely has that name. The "#" is added to the id, so a url
  // without it matches nothing.
  const auto controllers = library.Get_Controller();
  for (int i = 0; i < controllers->Count(); ++i)
    if (auto controller = controllers->Get_Item(i); SameText("#" + controller->Get_Id(), url))
      return controller;
  for (int i = 0; i < controllers->Count(); ++i)
    if (auto controller = controllers->Get_Item(i); SameText("#" + controller->Get_Name(), url))
      return controller;
  return nullptr;
}

// Called by ReadVisualScene once the scene's nodes exist, because skins link to their joints.
// FReadingScene is set by then, which lets a <skeleton> url name the scene being read although
// FSceneList does not hold it yet.
void TDAEModel::ReadControllerInstances(IXMLCOLLADA& document, IXMLNode_type& element)
{
  const auto instances = element.Get_Instance_controller();
  for (int i = 0; i < instances->Count(); ++i)
  {
    const auto instance = instances->Get_Item(i);
    const std::string url = instance->Get_Url();
    std::shared_ptr<IXMLController_type> controllerTemplate;
    // Without a controller library the template stays null, and the check below reports the url.
    if (const auto libraries = document.Get_Library_controllers(); libraries->Count() > 0)
      controllerTemplate = FindControllerTemplate(*libraries->Get_Item(0), url);
    if (!controllerTemplate)
      throw Exception(Format("failed to load controller instance - controller template %s not found", {url}));

    // A <skeleton> may name a whole visual scene: its nodes are searched,
    // and the skeleton is that of the joints linked.
    const auto skeletonUrls = instance->Get_Skeleton();
    // Two lists, as a url may name a scene: skeletons holds only directly named nodes and later
    // yields the armatures, while scope also takes a scene's root nodes and is where joint names
    // are searched.
    std::vector<TDAEVisualNode*> skeletons;
    std::vector<TDAEVisualNode*> scope;
    for (int j = 0; j < skeletonUrls->Count(); ++j)
    {
      const std::string skeletonUrl = skeletonUrls->Get_Item(j);
      if (const TDAEVisualScene* scene = FindVisualScene(skeletonUrl))
        scope.insert(scope.end(), scene->FNodes.begin(), scene->FNodes.end());
      else
      {
        skeletons.push_back(ResolveNodeUrl(skeletonUrl, true));
        scope.push_back(skeletons.back());
      }
    }

    TDAEController* controller = ReadController(*controllerTemplate, scope);
    // The static cast relies on ReadController, which raises unless the skin's source is a mesh.
    auto* target = static_cast<TMeshDef*>(controller->Target());
    ChangeMaterialNames(*target, instance->Get_Bind_material()->Get_Technique_common().get());
    // A target skinned by several instances holds its bind shape once. An
    // entry whose target went stands for no one: a new target may have
    // been made at its address.
    auto [applied, added] = FBindShapeApplied.try_emplace(target, target);
    // True for a target seen for the first time, or when the entry's old target is gone and its
    // address was reused. With two instances skinning one mesh, the second finds a live entry and
    // skips, so the bind shape is not multiplied in twice.
    if (added || !applied->second)
    {
      applied->second = target;
      // Matrices here act on row vectors, so a point passes through the target's present
      // transformation first and the bind shape after it.
      target->SetTransform(target->Transform() * controller->Skin()->BindShapeMatrix());
    }

    std::vector<TJointDef*> skeletonJoints;
    for (TDAEVisualNode* node : skeletons)
    {
      TJointDef* joint = SkeletonJoint(*node);
      if (!joint)
        throw Exception(Format("failed to find skeleton joint: %s", {node->GetSID()}));
      skeletonJoints.push_back(joint);
    }
    // Without <skeleton> nodes, the skeleton of the joints it links.
    if (skeletonJoints.empty() && !controller->Skin()->LinkedJoints().empty())
      if (TArmatureDef* armature = controller->Skin()->LinkedJoints().front()->Joint()->Armature())
        skeletonJoints.push_back(armature->Root());
    // Still empty when no skeleton node was named and no linked joint leads to an armature; the
    // controller then stays without one and nothing is raised.
    for (TJointDef* joint : skeletonJoints)
    {
      controller->Skin()->AddSkeleton(joint);
      TArmatureDef* armature = GetArmatureBySkeleton(joint);
      if (!armature)
        throw Exception("failed to link controller instance with armature - armature not found");
      armature->AddController(controller);
    }
  }
}

// The order matters: the target is checked before anything is made, the model takes ownership
// before the steps that can raise, and the skin is set before LinkJoints, which reads the weights
// back through the controller.
TDAEController* TDAEModel::ReadController(IXMLController_type& controller,
                                          const std::vector<TDAEVisualNode*>& skeletons)
{
  const auto skin = controller.Get_Skin();
  const std::string source = skin->Get_Source();
  TTransformDef* target = FindChildById(source, true);
  // The cast also fails on a null target, so a source that was not found ends in the same
  // exception.
  if (!dynamic_cast<TMeshDef*>(target))
    throw Exception(Format("skin source %s is not a mesh", {source}));
  auto* def = new TDAEController(target);
  def->SetId(controller.Get_Id());
  AddController(def); // the model owns it from here on
  def->FArmature = controller.Get_Name().empty() ? controller.Get_Id() : controller.Get_Name();
  def->SetSkin(ReadSkin(*def, *skin));
  def->DAESkin()->LinkJoints(*this, skeletons);
  return def;
}

// Gathers joint names, inverse bind matrices and weights per joint from the file, but links no
// joints: the names stay text until LinkJoints runs.
std::unique_ptr<TDAESkin> TDAEModel::ReadSkin(TDAEController& controller, IXMLSkin_type& skin)
{
  auto def = std::make_unique<TDAESkin>(&controller);
  def->FSource = skin.Get_Source();
  def->SetId(def->FSource + "_skin");
  const std::vector<float> bindShape = ParseFloatArray(CleanWhitespace(skin.Get_Bind_shape_matrix()), 16);
  if (!bindShape.empty())
  {
    // Written row by row for column vectors; missing numbers are 0.
    TMatrix3D matrix{};
    // Index k runs along the file's rows, and the swapped subscripts transpose: the fourth number,
    // k = 3, goes to (3, 0), which puts the x translation in the bottom row that row vectors need.
    for (size_t k = 0; k < 16; ++k)
      matrix(static_cast<int>(k % 4), static_cast<int>(k / 4)) = k < bindShape.size() ? bindShape[k] : 0.0f;
    def->SetBindShapeMatrix(matrix);
  }

  const auto sources = skin.Get_SourceList();
  const auto jointInputs = skin.Get_Joints()->Get_Input();
  for (int i = 0; i < jointInputs->Count(); ++i)
  {
    const auto input = jointInputs->Get_Item(i);
    const std::string semantic = UpperCase(input->Get_Semantic());
    const auto source = FindSourceById(*sources, input->Get_Source());
    // An input without its source is skipped here. For JOINT this leaves FWeights empty, which
    // raises after the loop.
    if (!source)
      continue;
    if (semantic == "JOINT")
    {
      std::string names;
      // The getters hand back an array object in any case, so the count attribute tells which kind
      // the file really has. If none has it, names stays empty.
      if (const auto a = source->Get_Name_array(); a->HasAttribute("count"))
        names = a->Text();
      else if (const auto b = source->Get_IDREF_array(); b->HasAttribute("count"))
      {
        names = b->Text();
        def->FJointIdsAreNodeIds = true;
      }
      else if (const auto c = source->Get_SIDREF_array(); c->HasAttribute("count"))
        names = c->Text();
      else if (const auto d = source->Get_Token_array(); d->HasAttribute("count"))
        names = d->Text();
      def->FJointIds = SplitNames(names);
      // One empty list per joint, indexed like FJointIds. The range check on joint indices below
      // uses the number of ids and relies on both having the same length.
      def->FWeights.assign(def->FJointIds.size(), {});
    }
    else if (semantic == "INV_BIND_MATRIX")
      def->BindPoses() = StrToMatrix3DArray(CleanWhitespace(source->Get_Float_array()->Text()));
  }

  if (def->FWeights.empty())
    throw Exception("failed to read joint-vertex-weight list - joints not defined");
  const auto weights = skin.Get_Vertex_weights();
  const auto inputs = weights->Get_Input();
  bool withOffsets = false;
  for (int i = 0; i < inputs->Count(); ++i)
    withOffsets = withOffsets || inputs->Get_Item(i)->HasAttribute("offset");
  // Without offsets, the joint index leads each group and the weight
  // index follows.
  int64_t jointOffset = withOffsets ? -1 : 0;
  int64_t weightOffset = withOffsets ? -1 : 1;
  // Numbers per influence in <v>. With offsets it is the highest offset plus one, counting inputs
  // of other semantics: offsets 0, 1 and 2 give 3. Without offsets it counts the JOINT and WEIGHT
  // inputs.
  int64_t stride = 0;
  bool hasJoint = false;
  bool hasWeight = false;
  std::vector<float> values;
  for (int i = 0; i < inputs->Count(); ++i)
  {
    const auto input = inputs->Get_Item(i);
    const std::string semantic = UpperCase(input->Get_Semantic());
    // As soon as one input has an offset, those without one count as offset 0.
    const int64_t offset = input->HasAttribute("offset") ? input->Get_Offset() : 0;
    if (offset < 0 || offset > 1023)
      throw Exception(Format("controller %s: input offset %d out of range", {controller.Id(), offset}));
    if (withOffsets)
      stride = std::max(stride, offset + 1);
    if (semantic == "JOINT")
    {
      hasJoint = true;
      if (withOffsets)
        jointOffset = offset;
      else
        ++stride;
    }
    else if (semantic == "WEIGHT")
    {
      hasWeight = true;
      if (withOffsets)
        weightOffset = offset;
      else
        ++stride;
      const auto source = FindSourceById(*sources, input->Get_Source());
      if (!source)
        throw Exception(Format("controller %s: weight source %s not found", {controller.Id(), input->Get_Source()}));
      const auto array = source->Get_Float_array();
      values = ParseFloatArray(CleanWhitespace(array->Text()), kNumberListStep);
      const int64_t expected = CountAttribute(*array);
      // The declared count must match the numbers parsed; otherwise weight indices could point at
      // the wrong values.
      if (static_cast<int64_t>(values.size()) != expected)
        throw Exception(Format("float_array value of \"%s\" contains not the correct number of elements (%d found, "
                               "but %d expected)",
                               {input->Get_Source(), static_cast<int64_t>(values.size()), expected}));
    }
  }

  const std::vector<int32_t> vcount = ParseIntegerArray(CleanWhitespace(weights->Get_Vcount()), kNumberListStep);
  const std::vector<int32_t> v = ParseIntegerArray(CleanWhitespace(weights->Get_V()), kNumberListStep);
  const int64_t available = static_cast<int64_t>(v.size());
  const int64_t jointCount = static_cast<int64_t>(def->FJointIds.size());
  const int64_t weightCount = static_cast<int64_t>(values.size());
  // Start of the current influence in v; it runs on across vertices. With stride 2, vcount {2, 1},
  // v {0,0, 1,1, 0,2} and weights {0.25, 0.75, 1}, joint 0 gets vertex 0 at 0.25 and vertex 1 at
  // 1, and joint 1 gets vertex 0 at 0.75.
  int64_t p = 0;
  for (size_t vertex = 0; vertex < vcount.size(); ++vertex)
  {
    if (vcount[vertex] < 0)
      throw Exception(Format("controller %s: vertex %d has %d influences", {controller.Id(), static_cast<int64_t>(vertex), static_cast<int64_t>(vcount[vertex])}));
    // Without a JOINT input jointOffset may still be -1 and would index before the group. Vertices
    // with no influences are accepted, as they read nothing.
    if (vcount[vertex] > 0 && !hasJoint)
      throw Exception(Format("controller %s: vertex weights without JOINT input", {controller.Id()}));
    for (int32_t k = 0; k < vcount[vertex]; ++k, p += stride)
    {
      // One check covers both reads below, because the offsets in use are smaller than stride.
      // Numbers left over after the last vertex are ignored.
      if (p + stride > available)
        throw Exception(Format("controller %s: <v> ends inside the influences of vertex %d", {controller.Id(), static_cast<int64_t>(vertex)}));
      const int64_t joint = v[static_cast<size_t>(p + jointOffset)];
      // Without a WEIGHT input a pair weighs nothing.
      const int64_t weight = hasWeight ? v[static_cast<size_t>(p + weightOffset)] : -1;
      // Skipping keeps the walk aligned, since p advances in the loop header. The weight index of
      // such a pair is not checked.
      if (joint == -1)
        continue; // the bind shape itself: nothing to store
      if (joint < 0 || joint >= jointCount)
        throw Exception(
            Format("controller %s: joint index %d outside the %d joints", {controller.Id(), joint, jointCount}));
      if (hasWeight && (weight < 0 || weight >= weightCount))
        throw Exception(
            Format("controller %s: weight index %d outside the %d weights", {controller.Id(), weight, weightCount}));
      // Grouped by joint although the file groups by vertex; within a joint the entries keep
      // ascending vertex order. Without a WEIGHT input the stored weight index is -1 and the
      // weight 0.
      def->FWeights[static_cast<size_t>(joint)].push_back({static_cast<int32_t>(vertex), static_cast<int32_t>(weight),
                                                           hasWeight ? values[static_cast<size_t>(weight)] : 0.0f});
    }
  }
  return def;
}
