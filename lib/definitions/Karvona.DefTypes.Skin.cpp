/*
 * Holds the joints that deform a controller's target and turns their weights into per-vertex data.
 * A joint reference keeps parallel vertex and weight arrays; the skin owns its linked references,
 * whose positions also select their bind poses. GenerateVertexJoints builds the vertex table with
 * positions, and ApplyVertexJointsRelation then fills in joints and weights. Normalizing and
 * checking first regroup the weights by vertex. Loading collects joints, skeletons and poses in
 * locals and hands them to the skin after the base class has read its part.
 */
#include "lib/definitions/Karvona.DefTypes.Skin.h"

#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/fmx/Bitmap.h"
#include "platform/math/Scalars.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace
{
// Every (reference, entry) that influences a vertex, by vertex number.
using TVertexInfluences = std::unordered_map<int32_t, std::vector<std::pair<TJointRefDef*, size_t>>>;

// Turns the per-joint arrays round into a per-vertex lookup. If A has Indices {3, 5} and B has
// {5}, vertex 5 gets (A, 1) and (B, 0). The pairs hold plain pointers and positions, so the
// references must stay alive and their arrays must not be reordered while the map is in use.
TVertexInfluences CollectInfluences(const TSkinDef::TJointRefs& refs)
{
  TVertexInfluences influences;
  for (const auto& ref : refs)
  {
    // The two arrays are public and may differ in length; the shorter one bounds the entries, so
    // that j is valid in both.
    const size_t count = std::min(ref->Indices.size(), ref->Weights.size());
    for (size_t j = 0; j < count; ++j)
      influences[ref->Indices[j]].emplace_back(ref.get(), j);
  }
  return influences;
}

// Reads the weights through the references instead of storing them in the map, so a second call
// after a change sees the new values. A vertex without influences sums to 0.
float WeightSum(const TVertexInfluences& influences, int32_t vertex)
{
  float sum = 0;
  if (const auto found = influences.find(vertex); found != influences.end())
    for (const auto& [ref, j] : found->second)
      sum += ref->Weights[j];
  return sum;
}

// The vertices a check visits: the source numbers of the vertex index map,
// else every mesh vertex.
std::vector<int32_t> VisitedVertices(const TMeshDef& mesh)
{
  std::vector<int32_t> vertices;
  if (mesh.VertexIndexMap().Count() > 0)
    for (uint32_t key : mesh.VertexIndexMap().Keys())
      vertices.push_back(static_cast<int32_t>(key));
  else
    for (int32_t i = 0; i < mesh.GetVertexSource()->Length(); ++i)
      vertices.push_back(i);
  return vertices;
}

// A null target, one that is no mesh and a mesh without vertices all give null; callers that must
// tell them apart test the target first.
TMeshDef* MeshWithVertices(TTransformDef* target)
{
  auto* mesh = dynamic_cast<TMeshDef*>(target);
  if (mesh == nullptr || mesh->GetVertexSource() == nullptr || mesh->GetVertexSource()->Length() < 1)
    return nullptr;
  return mesh;
}

bool IsWeightMapSize(int32_t size)
{
  for (int32_t allowed : {16, 32, 128, 256, 512, 1024, 2048, 4096})
    if (size == allowed)
      return true;
  return false;
}

// A JSON string proper: numbers, which the DOM keeps as text, are none.
const TJSONString* AsText(const TJSONValue* value)
{
  return value != nullptr && value->Kind() == TJSONKind::String ? &value->As<TJSONString>() : nullptr;
}

// Raises instead of returning null, so callers can use the result directly. The message needs one
// %s, for the Id.
TJointDef* FindModelJoint(TModelDef* model, const std::string& id, const char* message)
{
  TJointDef* joint = model->FindJointById(id);
  if (joint == nullptr)
    throw EAbort(Format(message, {id}));
  return joint;
}
} // namespace

// --- TJointRefDef ------------------------------------------------------------

TJointRefDef::TJointRefDef(TJointDef* joint, TControllerDef* controller, bool isStandalone)
  : FIsStandalone(isStandalone), FJoint(joint), FController(controller)
{
  // The reference carries the joint's Id itself, so GetJointIndex can still find it by Id after
  // the guarded joint pointer has become null.
  if (joint != nullptr)
    SetId(joint->Id());
}

TTransformDef* TJointRefDef::Target() const
{
  return FController ? FController->Target() : nullptr;
}

void TJointRefDef::SetInvBindMatrix(const TMatrix3D& value)
{
  FInvBindMatrix = value;
  FInvBindMatAvail = true;
}

void TJointRefDef::ApplyBindPose(TSkinDef* skin)
{
  if (skin == nullptr)
  {
    // Both fields are set directly because SetInvBindMatrix would mark the identity as a given
    // matrix.
    FInvBindMatrix = TMatrix3D::Identity();
    FInvBindMatAvail = false;
    return;
  }
  const int32_t index = skin->GetJointIndex(Id());
  // The position among the linked joints is also the position in BindPoses. With three linked
  // joints and two poses, the joint at 2 has none and keeps its present matrix.
  if (index < 0 || static_cast<size_t>(index) >= skin->BindPoses().size())
  {
    Log.d(Format("failed to apply bind pose - joint %s in linked list not found", {Id()}));
    return;
  }
  SetInvBindMatrix(skin->BindPoses()[static_cast<size_t>(index)]);
}

bool TJointRefDef::IsSkeletonRoot(const TSkinDef* skin) const
{
  if (skin == nullptr)
    throw Exception("armature parameter expected - parameter is empty");
  // Compares joints, not references: AddSkeleton makes references of its own, so a linked
  // reference to a root joint is a different object from the one in the skeleton list. The test
  // for a null joint keeps two references whose joints are gone from matching each other.
  return std::any_of(skin->Skeletons().begin(), skin->Skeletons().end(),
                     [joint = FJoint.Get()](const TJointRefDef* ref) { return joint && ref->Joint() == joint; });
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const
{
  return FJoint ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

void TJointRefDef::ClearWeightsAndIndices(int32_t length)
{
  const size_t count = static_cast<size_t>(std::max(length, 0));
  Weights.assign(count, 0.0f);
  Indices.assign(count, 0);
  LowerLimit.clear();
  UpperLimit.clear();
}

void TJointRefDef::AdjustLengthOfWeightsAndIndices(int32_t length)
{
  // A negative length counts as 0. Growing from 3 to 5 keeps three entries and appends two with
  // weight 0 and index 0; unlike ClearWeightsAndIndices, the limits are left alone.
  const size_t count = static_cast<size_t>(std::max(length, 0));
  Weights.resize(count);
  Indices.resize(count);
}

int64_t TJointRefDef::GetSize() const
{
  // Weights, limits and indices are all 4-byte values, so the four lengths can be added before
  // multiplying.
  return TCustomDef::GetSize() +
         4 * static_cast<int64_t>(Weights.size() + Indices.size() + LowerLimit.size() + UpperLimit.size());
}

std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  json->AddPair("Joint", FJoint ? FJoint->Id() : std::string());
  json->AddPair("Controller", FController ? FController->Id() : std::string());
  json->AddPair("Weights", FloatArrayToStr(Weights, ' '));
  json->AddPair("Indices", IntArrayToStr(Indices, ' '));
  json->AddPair("LowerLimit", FloatArrayToStr(LowerLimit, ' '));
  json->AddPair("UpperLimit", FloatArrayToStr(UpperLimit, ' '));
  json->AddPair("InvBindMatrix", Matrix3DToStr(FInvBindMatrix, nullptr, ' '));
  json->AddPair("InvBindMatAvail", FInvBindMatAvail);
  return json;
}

// "Joint" and "Controller" are not read here: the skin looks up the joint and passes both to the
// constructor before calling this.
void TJointRefDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  // A missing key keeps the current array, while a key that is present replaces it whole.
  const auto readFloats = [&value](const char* key, std::vector<float>& target) {
    if (JSONKeyExists(value, key))
      target = StrToFloatArray(ReadJSONValue(value, key, ""));
  };
  readFloats("Weights", Weights);
  if (JSONKeyExists(value, "Indices"))
    Indices = StrToIntArray(ReadJSONValue(value, "Indices", ""));
  readFloats("LowerLimit", LowerLimit);
  readFloats("UpperLimit", UpperLimit);
  FInvBindMatrix = ReadJSONMatrix3D(value, "InvBindMatrix", FInvBindMatrix);
  // Unlike the matrix, which keeps its value when the key is missing, the flag falls back to
  // false, so a matrix counts as given only if the JSON says so.
  FInvBindMatAvail = ReadJSONBoolean(value, "InvBindMatAvail", false);
}

// --- TSkinDef ----------------------------------------------------------------

TSkinDef::TSkinDef(TControllerDef* controller) : TTransformDef(controller)
{
}

// The skeleton list holds plain pointers into the standalone references, so it is emptied before
// their owner frees them.
TSkinDef::~TSkinDef()
{
  FSkeletons.clear();
  FStandaloneSkeletons.clear();
  FLinkedJoints.clear();
}

TControllerDef* TSkinDef::Controller() const
{
  // The owner is stored in general form; the cast yields null for an owner that is no controller,
  // and Target and SetTarget rely on that.
  return dynamic_cast<TControllerDef*>(GetOwnerRef());
}

TTransformDef* TSkinDef::Target() const
{
  const TControllerDef* controller = Controller();
  return controller ? controller->Target() : nullptr;
}

void TSkinDef::SetTarget(TTransformDef* value)
{
  if (TControllerDef* controller = Controller())
    controller->SetTarget(value);
}

// The standalone list owns the new reference and the skeleton list points to it. The object lives
// on the heap, so the pointer survives growth of the owning vector. Duplicates are not looked for:
// adding a joint twice gives two roots.
TJointRefDef* TSkinDef::AddSkeleton(TJointDef* joint)
{
  TJointRefDef* ref =
    FStandaloneSkeletons.emplace_back(std::make_unique<TJointRefDef>(joint, Controller(), true)).get();
  FSkeletons.push_back(ref);
  return ref;
}

TJointRefDef* TSkinDef::LinkJoint(std::unique_ptr<TJointRefDef> ref)
{
  if (!ref)
    return nullptr;
  // The size before appending is the position the reference will get, so this must come before
  // emplace_back: with two joints linked, the new one gets 2.
  ref->FLinkIndex = static_cast<int32_t>(FLinkedJoints.size());
  return FLinkedJoints.emplace_back(std::move(ref)).get();
}

TJointRefDef* TSkinDef::LinkJoint(TJointDef* joint, TJointRefDefClass refClass)
{
  // A joint that is already linked keeps its existing reference, and refClass then has no effect.
  if (TJointRefDef* linked = GetJointRef(joint))
    return linked;
  return LinkJoint(refClass ? refClass(joint, Controller(), false)
                            : std::make_unique<TJointRefDef>(joint, Controller(), false));
}

// Matches the Id of the joint itself, so references whose joint is gone are passed over;
// GetJointIndex with an Id matches the reference's own Id instead.
TJointRefDef* TSkinDef::GetJointRef(const std::string& id) const
{
  for (const auto& ref : FLinkedJoints)
    if (ref->Joint() != nullptr && ref->Joint()->Id() == id)
      return ref.get();
  return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* joint) const
{
  for (const auto& ref : FLinkedJoints)
    if (ref->Joint() == joint)
      return ref.get();
  return nullptr;
}

int32_t TSkinDef::GetJointIndex(const std::string& id) const
{
  for (size_t i = 0; i < FLinkedJoints.size(); ++i)
    if (FLinkedJoints[i]->Id() == id)
      return static_cast<int32_t>(i);
  return -1;
}

int32_t TSkinDef::GetJointIndex(const TJointDef* joint) const
{
  for (size_t i = 0; i < FLinkedJoints.size(); ++i)
    if (FLinkedJoints[i]->Joint() == joint)
      return static_cast<int32_t>(i);
  return -1;
}

void TSkinDef::SetBindPosesArrayLength(int32_t count)
{
  FBindPoses.resize(static_cast<size_t>(std::max(count, 0)));
}

// Makes index usable and never shrinks the list: index 5 with three poses gives six entries, index
// 1 changes nothing. A negative index is ignored.
void TSkinDef::AdjustBindPosesArrayLength(int32_t index)
{
  if (index >= 0 && FBindPoses.size() < static_cast<size_t>(index) + 1)
    FBindPoses.resize(static_cast<size_t>(index) + 1);
}

bool TSkinDef::BindShapeMatrixIsIdentity() const
{
  const TMatrix3D identity = TMatrix3D::Identity();
  // The tolerance lies below the smallest normal float, so this is in effect an exact comparison;
  // rounding left over from a computed matrix makes it false.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(FBindShapeMatrix(r, c) - identity(r, c)) > 1e-40f)
        return false;
  return true;
}

void TSkinDef::ApplyBindPoses()
{
  for (const auto& ref : FLinkedJoints)
    ref->ApplyBindPose(this);
}

void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& transforms, const TMatrix3D& transform) const
{
  // Both lists are read or written by link position below, so they are checked before the first
  // write. A failure leaves transforms untouched, and the caller has to size it in advance.
  if (FBindPoses.size() < FLinkedJoints.size() || transforms.size() < FLinkedJoints.size())
    throw EArgumentOutOfRangeException(
      Format("TSkinDef.GetSkeletonJointTransformations: %d linked joints need as many bind poses (%d) and entries (%d)",
             {static_cast<int32_t>(FLinkedJoints.size()), static_cast<int32_t>(FBindPoses.size()),
              static_cast<int32_t>(transforms.size())}));
  for (size_t i = 0; i < FLinkedJoints.size(); ++i)
  {
    const TJointDef* joint = FLinkedJoints[i]->Joint();
    // A reference whose joint is gone counts as an identity local matrix, so its entry still gets
    // transform times the inverse bind pose.
    const TMatrix3D local = joint ? joint->Transform() : TMatrix3D::Identity();
    transforms[i] = transform * (local * FBindPoses[i].Inverse());
  }
}

std::string TSkinDef::LinkedJointsToString() const
{
  std::string text;
  for (const auto& ref : FLinkedJoints)
  {
    if (!text.empty())
      text += ", ";
    text += ref->Id();
  }
  return text;
}

// The entries receive positions only; joints and weights come from ApplyVertexJointsRelation
// afterwards. A mesh passed in takes precedence, and the controller's target is consulted only
// without one.
std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const TMatrix3D&, TMeshDef* mesh) const
{
  if (mesh == nullptr)
  {
    TTransformDef* target = Target();
    if (target == nullptr)
      throw Exception(Format("missing target definition in skin `%s`", {Id()}));
    mesh = dynamic_cast<TMeshDef*>(target);
    if (mesh == nullptr)
      return nullptr;
  }
  const TVertexBuffer* vertices = mesh->GetVertexSource();
  if (vertices == nullptr || mesh->GetIndexSource() == nullptr)
    return nullptr;
  auto list = std::make_unique<TVertexJointsList>(Controller(), vertices->Length());
  for (int32_t i = 0; i < vertices->Length(); ++i)
    list->GetItemPtr(i)->Position = vertices->Vertices(i);
  return list;
}

void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* vertices) const
{
  if (Controller() == nullptr || vertices == nullptr)
    return;
  const int32_t count = vertices->Count();
  for (const auto& ref : FLinkedJoints)
  {
    TTransformDef* target = ref->Target();
    if (target == nullptr)
    {
      Log.d(Format("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s",
                   {ref->Joint() ? ref->Joint()->Id() : ref->Id()}));
      return;
    }
    const auto* mesh = dynamic_cast<const TMeshDef*>(target);
    if (mesh == nullptr)
      continue;
    // With a map, Indices hold source vertex numbers and one source vertex may stand for several
    // mesh vertices. If source 7 maps to 7 and 12, a weight of 0.5 is added to both entries.
    const TVertexIndexMap& map = mesh->VertexIndexMap();
    const size_t entries = std::min(ref->Indices.size(), ref->Weights.size());
    for (size_t j = 0; j < entries; ++j)
    {
      const int32_t index = ref->Indices[j];
      const float weight = ref->Weights[j];
      if (map.Count() == 0)
      {
        if (index < 0 || index >= count)
          throw Exception(Format("TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d",
                                 {static_cast<int32_t>(j), count}));
        vertices->GetItemPtr(index)->Add(ref->Joint(), weight);
        continue;
      }
      // With a map, unknown source vertices are skipped, as are mapped vertices beyond the table;
      // without one, an index out of range raises. The sign is tested first because the cast would
      // turn -1 into a large key.
      if (index < 0 || !map.ContainsKey(static_cast<uint32_t>(index)))
        continue;
      for (uint32_t m : map.Items(static_cast<uint32_t>(index)))
        if (m < static_cast<uint32_t>(count))
          vertices->GetItemPtr(static_cast<int32_t>(m))->Add(ref->Joint(), weight);
    }
  }
}

void TSkinDef::NormalizeJointVertexWeights(float weightTolerance)
{
  // Normalizing needs a mesh with vertices, a skeleton root and a linked joint; if one is missing,
  // the weights stay as they are and nothing is raised.
  const TMeshDef* mesh = MeshWithVertices(Target());
  if (mesh == nullptr || FSkeletons.empty() || FLinkedJoints.empty())
    return;
  TVertexInfluences influences = CollectInfluences(FLinkedJoints);
  for (int32_t vertex : VisitedVertices(*mesh))
  {
    const float sum = std::fabs(WeightSum(influences, vertex));
    if (SameValue(sum, 1.0f, weightTolerance))
      continue;
    // Each influence is divided by the vertex's sum: weights 0.5 and 1.5 add up to 2 and become
    // 0.25 and 0.75.
    if (const auto found = influences.find(vertex); found != influences.end())
      for (const auto& [ref, j] : found->second)
        ref->Weights[j] /= sum;
    // The sum is taken again from the changed weights. A vertex without influences still sums to 0
    // and raises here; vertices handled before it keep their scaled weights.
    if (!SameValue(std::fabs(WeightSum(influences, vertex)), 1.0f, weightTolerance))
      throw Exception(
        Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d", {vertex}));
  }
}

int32_t TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float weightTolerance) const
{
  TTransformDef* target = Target();
  // Having no target is reported as 0, not as 4, so it must be tested before MeshWithVertices,
  // which returns null in both cases.
  if (target == nullptr)
    return 0;
  const TMeshDef* mesh = MeshWithVertices(target);
  if (mesh == nullptr)
    return 4;
  if (FSkeletons.empty())
    return 5;
  if (FLinkedJoints.empty())
    return 6;

  try
  {
    const TVertexInfluences influences = CollectInfluences(FLinkedJoints);
    const auto logVertex = [](int32_t v, int32_t code, float sum) {
      if (code == 1)
        Log.d(Format("vertex #%d - not attached to any joint (error = %d)", {v, code}));
      else if (code == 2)
        Log.d(Format("vertex #%d - invalid weight = %n (error = %d)", {v, static_cast<double>(sum), code}));
      else if (code != 0)
        Log.d(Format("vertex #%d - unknown error (error = %d)", {v, code}));
    };
    int32_t result = 0;
    for (int32_t v : VisitedVertices(*mesh))
    {
      const float sum = WeightSum(influences, v);
      result = SameValue(sum, 1.0f, weightTolerance) ? 0 : 2;
      logVertex(v, result, sum);
    }
    const TVertexIndexMap& map = mesh->VertexIndexMap();
    if (map.Count() > 0)
    {
      // Marks every mesh vertex that some source vertex maps to and logs the others. With four
      // vertices and the map 0 to {0, 1}, 1 to {3}, vertex 2 is logged as not attached. This pass
      // does not change the returned code.
      std::vector<bool> attached(static_cast<size_t>(mesh->GetVertexSource()->Length()), false);
      for (const auto& pair : map)
        for (uint32_t m : pair.Value)
          if (m < attached.size())
            attached[m] = true;
      for (size_t m = 0; m < attached.size(); ++m)
        if (!attached[m])
          logVertex(static_cast<int32_t>(m), 1, 0);
    }
    return result;
  }
  catch (const Exception& e)
  {
    Log.d(Format("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
                 {e.Message()}));
    return -1;
  }
}

void TSkinDef::DrawJointWeights(const TJointRefDef* ref, TBitmap* bitmap) const
{
  const auto* mesh = dynamic_cast<const TMeshDef*>(Target());
  if (ref == nullptr || bitmap == nullptr || mesh == nullptr || bitmap->IsEmpty())
    return;
  // The clear tells the bitmap's change to its handler, which may free it:
  // nothing is drawn on a bitmap its game let go.
  const TGuarded<TBitmap> drawnOn(bitmap);
  bitmap->Clear(0xFF000000);
  if (!drawnOn)
    return;
  const TVertexBuffer* vertices = mesh->GetVertexSource();
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Write, data))
    return;
  const int width = data.Width;
  const int height = data.Height;
  const size_t entries = std::min(ref->Indices.size(), ref->Weights.size());
  // Null vertices are tested in the loop condition rather than by an early return, so that Unmap
  // below still runs.
  for (size_t j = 0; vertices != nullptr && j < entries; ++j)
  {
    const int32_t index = ref->Indices[j];
    if (index < 0 || index >= vertices->Length())
      continue;
    const TPointF coord = vertices->TexCoord0(index);
    // A coordinate of 1.0 at width 256 gives 256, one past the last column, so it is clamped to
    // 255; coordinates outside 0 to 1 land on the border.
    const int x = EnsureInRange(static_cast<int32_t>(std::lround(coord.X * width)), 0, width - 1);
    const int y = EnsureInRange(static_cast<int32_t>(std::lround(coord.Y * height)), 0, height - 1);
    const TAlphaColor pixel = data.GetPixel(x, y);
    // Shifting also brings alpha down, and the mask removes it. On the black 0xFF000000, weight
    // 0.5 gives floor(127.5) = 127, so the pixel becomes 0xFF7F0000.
    const uint32_t red = ((pixel >> 16) + static_cast<uint32_t>(std::floor(ref->Weights[j] * 255))) & 0xFFu;
    data.SetPixel(x, y, (pixel & 0xFF00FFFFu) | (red << 16));
  }
  bitmap->Unmap(data);
}

void TSkinDef::SaveJointWeightMaps(const std::string& path, int32_t size) const
{
  if (FLinkedJoints.empty())
    return;
  // 64 is not among the accepted sizes, so it gives 256 as well.
  if (!IsWeightMapSize(size))
    size = 256;
  for (const auto& ref : FLinkedJoints)
  {
    TBitmap bitmap(size, size);
    DrawJointWeights(ref.get(), &bitmap);
    // Ids come from model files: made a plain name, they stay inside path.
    bitmap.SaveToFile(JoinTargetPath(path, ToValidComponentName(ref->Id()) + ".jpg"));
  }
}

void TSkinDef::CalculateInverseBindTransformMatrix(TMatrix3D&)
{
  throw Exception("TODO: not working yet!");
}

int64_t TSkinDef::GetSize() const
{
  // Counts 8 bytes per linked reference, its pointer, and 64 per bind pose, sixteen 4-byte floats.
  // Three of each add 24 + 192 bytes; the weights inside the references are not included.
  return TTransformDef::GetSize() + static_cast<int64_t>(sizeof(FLinkedJoints)) +
         8 * static_cast<int64_t>(FLinkedJoints.size()) + 64 * static_cast<int64_t>(FBindPoses.size());
}

std::unique_ptr<TJSONObject> TSkinDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  const TControllerDef* controller = Controller();
  json->AddPair("Controller", controller ? controller->Id() : std::string());
  auto linked = std::make_unique<TJSONArray>();
  for (const auto& ref : FLinkedJoints)
    linked->Add(ref->ToJSON());
  json->AddPair("LinkedJoints", std::move(linked));
  auto skeletons = std::make_unique<TJSONArray>();
  // Roots are written as Ids alone, which FromJSON looks up as joints of the model; this works
  // because a reference takes its joint's Id when it is made.
  for (const TJointRefDef* ref : FSkeletons)
    skeletons->Add(ref->Id());
  json->AddPair("Skeletons", std::move(skeletons));
  json->AddPair("BindShapeMatrix", Matrix3DToStr(FBindShapeMatrix, nullptr, ' '));
  auto poses = std::make_unique<TJSONArray>();
  for (const TMatrix3D& pose : FBindPoses)
    poses->Add(Matrix3DToStr(pose, nullptr, ' '));
  json->AddPair("BindPoses", std::move(poses));
  return json;
}

void TSkinDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  try
  {
    TControllerDef* controller = Controller();
    // Everything read is gathered in locals first. If an element is invalid or a joint is missing,
    // the exception frees the new references and the skin's lists have not been touched.
    TJointRefs linked;
    if (const auto* joints = value.GetValue<TJSONArray>("LinkedJoints"))
      for (const TJSONChild& element : *joints)
      {
        const auto* object = element->TryAs<TJSONObject>();
        if (object == nullptr)
          throw EAbort("invalid json value");
        if (model == nullptr)
          throw EAbort("model not assigned in controller-mesh");
        const TJSONString* jointId = AsText(object->GetValue("Joint"));
        if (jointId == nullptr)
          throw EAbort("invalid json value for \"Joint\"");
        TJointDef* joint = FindModelJoint(model, jointId->Value(), "joint %s not found in model");
        auto& ref = linked.emplace_back(std::make_unique<TJointRefDef>(joint, controller, false));
        // The new reference is already in linked, hence the -1: with two joints in the skin, the
        // first one read gets 2 + 1 - 1 = 2, its position once it has been appended below.
        ref->FLinkIndex = static_cast<int32_t>(FLinkedJoints.size() + linked.size() - 1);
        ref->FromJSON(model, *object);
      }

    std::vector<TJointDef*> skeletons;
    const auto addSkeleton = [&](const std::string& id) {
      if (model == nullptr)
        throw EAbort("model not assigned in controller-mesh");
      skeletons.push_back(FindModelJoint(model, id, "skeleton joint %s not found in model"));
    };
    // A single "Skeleton" text is accepted beside the "Skeletons" list; if both are present, the
    // single one comes first.
    if (const TJSONString* skeleton = AsText(value.GetValue("Skeleton")))
      addSkeleton(skeleton->Value());
    if (const auto* list = value.GetValue<TJSONArray>("Skeletons"))
      for (const TJSONChild& element : *list)
        if (const TJSONString* id = AsText(element))
          addSkeleton(id->Value());

    const TMatrix3D bindShape = ReadJSONMatrix3D(value, "BindShapeMatrix", FBindShapeMatrix);
    // Starts from the current poses so that a missing "BindPoses" keeps them; a list that is
    // present replaces them, even when it is empty.
    std::vector<TMatrix3D> poses = FBindPoses;
    if (const auto* list = value.GetValue<TJSONArray>("BindPoses"))
    {
      poses.clear();
      for (const TJSONChild& element : *list)
        poses.push_back(StrToMatrix3D(element->Value()));
    }

    // The base class reads before the locals are handed over, so that if it raises, no joint, root
    // or pose has been added.
    TTransformDef::FromJSON(model, value);
    for (auto& ref : linked)
      FLinkedJoints.push_back(std::move(ref));
    for (TJointDef* joint : skeletons)
      AddSkeleton(joint);
    FBindShapeMatrix = bindShape;
    FBindPoses = std::move(poses);
  }
  catch (const Exception& e)
  {
    // The Id comes from the JSON if it has one, since the skin's own Id may not have been read yet
    // when loading fails.
    throw Exception(Format("failed to load skin definition %s - %s", {ReadJSONValue(value, "Id", Id()), e.Message()}));
  }
}
