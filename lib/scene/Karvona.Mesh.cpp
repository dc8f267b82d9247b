/*
 * Covers a mesh node's life: building it, loading it from a definition, writing it back, copying
 * it and tearing it down. Loading fills FData with geometry, or for a static definition at most
 * with the buffer layout, then loads the children and last the material. Child meshes are also
 * listed in FMeshes, and setters such as SetWrapMode walk that list to hand a value down the tree.
 * Children's loads, factories and overrides may free the mesh, so the load routines ask their
 * guards before they touch members again. The field table at the end lists what a copy takes over,
 * and DoDuplicate adds geometry and joints.
 */
#include "lib/scene/Karvona.Mesh.h"

#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "lib/scene/Karvona.Group.h"
#include "lib/scene/Karvona.Mesh.Collections.h"
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/scene/Karvona.Mesh.VertexGroup.h"
#include "lib/scene/Karvona.Segment.h"
#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <utility>

namespace
{
// Shared by all meshes and null until SetMeshMaterialFactory is called. LoadMaterialFromDefinition
// copies it into a local first, so its null test and its call use the same factory.
TMeshMaterialFactory GMaterialFactory = nullptr;

// The engine vertex format: 0xC443.
const TVertexFormats EngineVertexFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                        TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};

// Runs work, raising a failure again as Exception with message, whose %s
// takes the cause.
template <class Work>
void Wrapped(const char* message, Work&& work)
{
  // The new exception is a plain Exception whatever class the cause had, so callers can't tell an
  // EInvalidCast from another failure by its class. Nested loads add one prefix per level.
  // Anything not derived from Exception passes through unchanged.
  try
  {
    work();
  }
  catch (const Exception& e)
  {
    throw Exception(Format(message, {e.Message()}));
  }
}

// Mesh and vertex-group definitions become meshes, also under segments.
TKarvonaTransform* MakeMeshNode(TTransformDef* def, TComponent* owner);
} // namespace

TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory factory)
{
  // The previous factory is handed back so that a caller can restore it later; null takes the
  // factory away.
  return std::exchange(GMaterialFactory, factory);
}

TKarvonaMesh::TKarvonaMesh(TComponent* owner) : TKarvonaTransform(owner)
{
  FData = std::make_shared<TMeshData>();
  FInstances = std::make_unique<TKarvonaMeshInstances>(this);
  FBehaviours = std::make_unique<TKarvonaMeshBehaviourCollection>(this);
  // The other two exist from the start as well, so reading them never
  // needs a rebuild first.
  FMaterials = std::make_unique<TKarvonaMeshMaterialCollection>(this);
  FMeshCollection = std::make_unique<TKarvonaMeshCollection>(this);
  FWrapMode = TMeshWrapMode::Original;
  FShowNormals = false;
  FNormalsColor = 0xFFFF0000;
  try
  {
    // The buffer has the engine's layout and no vertices. It gives FData its vertex format before
    // any definition is applied.
    const std::unique_ptr<TVertexBuffer> buffer = CreateVertexBuffer();
    if (!FData)
      throw EAbort("internal TMeshData not set");
    DirtyHackApplyMeshDataBuffers(FData.get(), buffer.get(), nullptr);
    // The handler captures this mesh, so it must not outlive it or be shared with a copy;
    // DoDuplicate binds a new one.
    OnRender = [this](TObject* sender, TContext3D* context) { RenderDebugGeometry(sender, context); };
  }
  catch (const Exception& e)
  {
    throw Exception("TKarvonaMesh.Create(): " + e.Message());
  }
}

TKarvonaMesh::~TKarvonaMesh()
{
  // Comes first so that the source no longer lists this mesh as a user while its members are taken
  // down, and can't report a change to it afterwards.
  WatchMaterialSource(nullptr);
  // The collections refer to this mesh (their owner); they go first.
  FData.reset();
  FInstances.reset();
  FBehaviours.reset();
  FMeshCollection.reset();
  FMaterials.reset();
  ClearVertexJoints();
  // The list only refers to the sub-meshes; clearing it frees none of them.
  FMeshes.clear();
  UnregisterFromParentMesh();
}

void TKarvonaMesh::LoadFromOwnedDefinition(std::shared_ptr<TMeshDef> def)
{
  // Read before the move, which leaves def empty. The mesh takes the definition over before the
  // load starts, so the load works on one that is already held.
  TMeshDef* raw = def.get();
  SetOwnedDef(std::move(def));
  LoadFromDefinition(raw);
}

TMeshDef* TKarvonaMesh::MeshDef() const
{
  return dynamic_cast<TMeshDef*>(Def());
}

// --- Settings -----------------------------------------------------------------

void TKarvonaMesh::SetWrapMode(TMeshWrapMode value)
{
  FWrapMode = value;
  // ForEachSubMesh returns false when this mesh was freed during the walk, and then Repaint must
  // not be called. A repaint is enough for the new mode because GetMeshMatrix reads FWrapMode at
  // each draw.
  if (ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetWrapMode(value); }))
    Repaint();
}

void TKarvonaMesh::SetFlatShading(bool value)
{
  FFlatShading = value;
  // The definition and FData each hold normals of their own, so both are recalculated. A static
  // mesh draws from the definition's buffers, another one from FData.
  if (TMeshDef* def = MeshDef())
  {
    if (value)
      def->CalcFaceNormals(true, true);
    else
      def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
  }
  if (FData)
  {
    if (value)
      FData->CalcFaceNormals(true);
    else
      FData->CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
  }
  // Has to follow the normals, so that tangents are solved against the new ones. This call already
  // walks the sub-meshes, but their normals are still the old ones; the SetFlatShading walk below
  // solves them again after changing those.
  ComputeTangentsAndBinormals();
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetFlatShading(value); });
}

void TKarvonaMesh::SetFrustumCullingCheck(bool value)
{
  TKarvonaTransform::SetFrustumCullingCheck(value);
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetFrustumCullingCheck(value); });
}

void TKarvonaMesh::SetTwoSide(bool value)
{
  TControl3D::SetTwoSide(value);
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetTwoSide(value); });
}

void TKarvonaMesh::SetOpacityValue(float value)
{
  // The limit itself belongs to the other branch: 1.5 gives an opaque mesh with opacity 1, while
  // exactly 1.0 gives opacity 1 with Opaque off. Sub-meshes get the value as passed, not the
  // capped one, so each of them takes the same branch.
  if (value > 1.0f)
  {
    SetOpaque(true);
    SetOpacity(1.0f);
  }
  else
  {
    SetOpaque(false);
    SetOpacity(value);
  }
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetOpacityValue(value); });
}

void TKarvonaMesh::SetVisibility(bool value)
{
  SetVisible(value);
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetVisibility(value); });
}

void TKarvonaMesh::SetHitTestValue(bool value)
{
  SetHitTest(value);
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetHitTestValue(value); });
}

// --- Material -----------------------------------------------------------------

void TKarvonaMesh::WatchMaterialSource(TMaterialSource* value)
{
  // Returning early for the same source keeps AddUser and RemoveUser paired, one of each per
  // source. The old source is left before the new one is stored, and null just ends the watch.
  if (value == FMaterialSource)
    return;
  if (FMaterialSource)
    FMaterialSource->RemoveUser(this);
  FMaterialSource = value;
  if (FMaterialSource)
    FMaterialSource->AddUser(this);
}

void TKarvonaMesh::SetMaterialSource(TMaterialSource* value)
{
  WatchMaterialSource(value);
}

void TKarvonaMesh::ApplyMaterialSource(TMaterialSource* source)
{
  WatchMaterialSource(source);
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.ApplyMaterialSource(source); });
}

void TKarvonaMesh::ApplyMaterialToAll(TMaterialSource* source)
{
  // Goes through the setter on each mesh, so an override of SetMaterialSource takes part.
  // ApplyMaterialSource skips the setter and changes the watched source directly.
  SetMaterialSource(source);
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.ApplyMaterialToAll(source); });
}

void TKarvonaMesh::MaterialChanged(TMaterialSource&)
{
  Repaint();
}

// Resets the reference without RemoveUser, as the source is going away itself. A source that this
// mesh has since replaced is ignored.
void TKarvonaMesh::MaterialSourceFreed(TMaterialSource& source)
{
  // The collections' references read null by themselves.
  if (FMaterialSource == &source)
    FMaterialSource.Reset();
}

// --- Geometry -----------------------------------------------------------------

bool TKarvonaMesh::GetIsStatic() const
{
  const auto* def = dynamic_cast<TCustomMeshDef*>(Def());
  return def && def->IsStatic();
}

void TKarvonaMesh::SetIsStatic(bool value)
{
  auto* def = dynamic_cast<TCustomMeshDef*>(Def());
  if (!def)
    return;
  // Read before the change, because only a switch from static back to non-static has to refill
  // FData, which the static state had emptied. Setting false on a mesh that is not static leaves
  // its data alone, including positions written by SetCoordinates.
  const bool wasStatic = def->IsStatic();
  def->SetIsStatic(value);
  if (value)
  {
    DoParentChanged(Parent());
    // A static mesh draws from the definition's GPU buffers only. Clear
    // empties the mesh's own buffers, never vertices a group borrows.
    if (FData)
      FData->Clear();
  }
  else if (wasStatic)
    ApplyDefToMeshData(def, FData.get());
  ForEachSubMesh([&](TKarvonaMesh& mesh) { mesh.SetIsStatic(value); });
}

std::vector<TPoint3D> TKarvonaMesh::GetCoordinates() const
{
  std::vector<TPoint3D> result;
  if (!FData)
    return result;
  const TVertexBuffer& vertices = FData->VertexBuffer();
  result.reserve(static_cast<size_t>(vertices.Length()));
  for (int i = 0; i < vertices.Length(); ++i)
    result.push_back(vertices.Vertices(i));
  return result;
}

void TKarvonaMesh::SetCoordinates(const std::vector<TPoint3D>& value)
{
  TMeshDef* def = MeshDef();
  if (value.empty() || !FData || !def)
    return;
  TVertexBuffer& vertices = FData->VertexBuffer();
  const TVertexIndexMap& map = def->VertexIndexMap();
  // Each entry is a position as the definition counts them, and the map names the buffer vertices
  // made from it. If the map lists 5 as {5, 12}, value[5] is written to vertices 5 and 12; a
  // position the map doesn't list goes to the vertex with its own number. An index out of range
  // raises, with the earlier positions already written and no repaint.
  for (size_t i = 0; i < value.size(); ++i)
  {
    std::vector<uint32_t> mapped;
    // The limit keeps the cast from wrapping a large index round to a small key that belongs to
    // another position.
    if (i <= UINT32_MAX && map.TryGetValue(static_cast<uint32_t>(i), mapped))
    {
      for (uint32_t index : mapped)
      {
        if (index >= static_cast<uint32_t>(vertices.Length()))
          throw ERangeError(Format("vertex index %u out of range (%d)", {index, vertices.Length()}));
        vertices.SetVertices(static_cast<int>(index), value[i]);
      }
    }
    else
    {
      if (i >= static_cast<size_t>(vertices.Length()))
        throw ERangeError(Format("vertex index %d out of range (%d)", {static_cast<int64_t>(i), vertices.Length()}));
      vertices.SetVertices(static_cast<int>(i), value[i]);
    }
  }
  Repaint();
}

void TKarvonaMesh::SetVertices(const TKarvonaVertexDataMap* value)
{
  if (!value || value->Count() == 0)
    return;
  if (FData)
  {
    TVertexBuffer& vertices = FData->VertexBuffer();
    // Keys are buffer indices here, not positions of the definition, so the index map is not
    // consulted. Only Position is taken from each entry. Pairs visited before an invalid key stay
    // written.
    for (const auto& pair : *value)
    {
      if (pair.Key >= static_cast<uint32_t>(vertices.Length()))
        throw Exception("failed to set vertices in mesh - invalid index");
      vertices.SetVertices(static_cast<int>(pair.Key), pair.Value.Position);
    }
  }
  Repaint();
}

std::unique_ptr<TVertexBuffer> TKarvonaMesh::CreateVertexBuffer() const
{
  return std::make_unique<TVertexBuffer>(EngineVertexFormat, 0);
}

void TKarvonaMesh::ApplyDefToMeshData(TCustomDef* def, TMeshData* data)
{
  // Null data or a definition that is no TMeshDef is passed over without an error. The vertex
  // group's override calls this first and then puts its parent's vertices in place.
  auto* meshDef = dynamic_cast<TMeshDef*>(def);
  if (meshDef && data)
    meshDef->ApplyToMeshData(data);
}

void TKarvonaMesh::SolveTangents(TMeshData& data)
{
  TMeshDef::CalcTangentBinormals(&data.VertexBuffer(), &data.IndexBuffer());
}

void TKarvonaMesh::CalcTangents()
{
  if (FData)
    SolveTangents(*FData);
}

void TKarvonaMesh::ComputeTangentsAndBinormals()
{
  // Solved in the definition as well as in FData, since either may be what the mesh draws from.
  if (TMeshDef* def = MeshDef())
    def->CalcTangentBinormals(false);
  CalcTangents();
  ForEachSubMesh([](TKarvonaMesh& mesh) { mesh.ComputeTangentsAndBinormals(); });
}

void TKarvonaMesh::ComputeAllNormalsAndTangents()
{
  // Uses face normals whatever FFlatShading says, and leaves that flag as it is.
  if (TMeshDef* def = MeshDef())
  {
    def->CalcFaceNormals(true, true);
    def->CalcTangentBinormals(false);
  }
  if (FData)
    FData->CalcFaceNormals(true);
  ComputeTangentsAndBinormals();
  ForEachSubMesh([](TKarvonaMesh& mesh) { mesh.ComputeAllNormalsAndTangents(); });
}

// --- Tree ---------------------------------------------------------------------

void TKarvonaMesh::SetModel(TKarvonaControl* value)
{
  FModel = value;
}

TKarvonaControl* TKarvonaMesh::GetModel()
{
  // Each mesh on the way up keeps the answer. With mesh C in mesh B in model A, C asks B, B finds
  // A, and both store it. Finding nothing leaves the field null, so the next call searches again.
  // Under a parent that is neither model nor mesh the result stays null unless SetModel supplied
  // one.
  if (FModel)
    return FModel;
  if (auto* model = dynamic_cast<IKarvonaMeshModel*>(Parent()))
    FModel = dynamic_cast<TKarvonaControl*>(model);
  else if (auto* parentMesh = dynamic_cast<TKarvonaMesh*>(Parent()))
    FModel = parentMesh->GetModel();
  return FModel;
}

void TKarvonaMesh::AddSubMesh(TKarvonaMesh* mesh)
{
  // The same mesh can be reported more than once, by InsertChild, by LoadChildrenFromDefinition
  // and again by Loaded. Listing it twice would apply each setting to it twice.
  if (std::find(FMeshes.begin(), FMeshes.end(), mesh) != FMeshes.end())
    return;
  // Watched: a copy listed under its owner, or a child deleted without
  // Free, leaves no other way.
  FMeshes.push_back(mesh);
  FreeNotification(mesh);
}

void TKarvonaMesh::RemoveSubMesh(TKarvonaMesh* mesh)
{
  // The notification is dropped only if the mesh was listed, which mirrors AddSubMesh.
  if (std::erase(FMeshes, mesh) > 0)
    RemoveFreeNotification(mesh);
}

void TKarvonaMesh::RegisterInParentMesh()
{
  if (auto* parent = dynamic_cast<TKarvonaMesh*>(Parent()))
    parent->AddSubMesh(this);
}

void TKarvonaMesh::UnregisterFromParentMesh()
{
  if (auto* parent = dynamic_cast<TKarvonaMesh*>(Parent()))
    parent->RemoveSubMesh(this);
}

void TKarvonaMesh::DoAddObject(TFmxObject* child)
{
  // Appending is inserting at the end; only the reported operation differs.
  InsertChild("TKarvonaMesh.DoAddObject(): %s", ChildrenCount(), child);
}

void TKarvonaMesh::DoInsertObject(int index, TFmxObject* child)
{
  InsertChild("TKarvonaMesh.DoInsertObject(): %s", index, child);
}

void TKarvonaMesh::InsertChild(const char* message, int index, TFmxObject* child)
{
  Wrapped(message, [&] {
    TKarvonaTransform::DoInsertObject(index, child);
    // A mesh under destruction neither repaints nor takes the child into its sub-mesh list.
    if (IsDestroying())
      return;
    if (FindViewport(this))
    {
      RecalcAbsolute();
      Repaint();
    }
    // The new child joins this mesh's sub-meshes, so settings reach it.
    if (auto* mesh = dynamic_cast<TKarvonaMesh*>(child))
      AddSubMesh(mesh);
  });
}

void TKarvonaMesh::DoRemoveObject(TFmxObject* child)
{
  Wrapped("TKarvonaMesh.DoRemoveObject(): %s", [&] {
    TKarvonaTransform::DoRemoveObject(child);
    // A child that leaves (also by being freed) leaves the sub-mesh list, so
    // no propagation reaches a freed mesh.
    if (auto* mesh = dynamic_cast<TKarvonaMesh*>(child))
    {
      RemoveSubMesh(mesh);
      mesh->FModel.Reset(); // cached from this parent
    }
    // Tested only after the list is updated: the child must leave FMeshes even while this mesh is
    // being destroyed. Just the recalculation and the repaint are skipped then.
    if (IsDestroying())
      return;
    if (FindViewport(this))
    {
      RecalcAbsolute();
      Repaint();
    }
  });
}

// --- Skinning -----------------------------------------------------------------

void TKarvonaMesh::GenerateVertexJoints(TControllerDef* controller, const TMatrix3D& bindShapeMatrix)
{
  // An existing table is kept even if another bind shape matrix is passed; call ClearVertexJoints
  // first to build a new one.
  if (VertexJointsExist() || !controller || !controller->Skin())
    return;
  FVertexJoints = controller->Skin()->GenerateVertexJoints(bindShapeMatrix, MeshDef());
}

void TKarvonaMesh::ClearVertexJoints()
{
  FVertexJoints.reset();
}

// --- Definitions --------------------------------------------------------------

void TKarvonaMesh::LoadFromDefinition(TCustomDef* def)
{
  if (!def)
    return;
  Wrapped("TKarvonaMesh.LoadFromDefinition(): %s", [&] {
    const TLoading loading(this, def);
    TKarvonaTransform::LoadFromDefinition(def);
    if (!loading.GoesOn())
      return;
    // Checked after the base load, so a definition of another class raises with the base part
    // already applied.
    auto* meshDef = dynamic_cast<TMeshDef*>(def);
    if (!meshDef)
      throw EInvalidCast(Format("Invalid class typecast: %s is no TMeshDef", {def->ClassName()}));
    SetDef(meshDef);
    if (QualifiedName().empty())
      SetQualifiedName(meshDef->Id());
    SetName(meshDef->GetQualifiedComponentName());
    meshDef->IncCopyCount();
    // A non-static mesh draws from FData and needs the geometry there. A static one draws from the
    // definition's buffers, which RenderMesh selects as the current cache, so it gets no geometry
    // of its own.
    if (!meshDef->IsStatic())
      ApplyDefToMeshData(meshDef, GetMeshData());
    else if (const TVertexBuffer* vertices = meshDef->GetVertexSource(); vertices && !dynamic_cast<TVertexGroupDef*>(meshDef))
    {
      // No vertices, but the layout of the GPU buffers the mesh draws from.
      FData->VertexBuffer().Assign(TVertexBuffer(vertices->Format(), 0));
      FData->IndexBuffer().Assign(TIndexBuffer(0, meshDef->IndexFormat()));
    }
    ApplyLocalMatrix(this, meshDef->Transform(), true, true, true, false);
    // The children's loads and the material factory run a game's code: a
    // raise leaves this mesh whole without its material (the collections
    // list what was made); a mesh freed, or its definition released or
    // replaced meanwhile, ends the load.
    const TGuarded<TKarvonaMesh> self(this);
    try
    {
      LoadChildrenFromDefinition(meshDef);
      LoadMaterialFromDefinition(*meshDef);
    }
    catch (...)
    {
      if (self)
        UpdateCollections();
      throw;
    }
    if (self)
      UpdateCollections();
  });
}

void TKarvonaMesh::LoadMaterialFromDefinition(TMeshDef& def)
{
  const TGuarded<TKarvonaMesh> self(this);
  const TGuarded<TMeshDef> loading(&def);
  // Asked after each step that can run a game's code. The load ends if the mesh is gone, if the
  // definition is gone, or if the mesh now has another definition. The order matters: Def() may be
  // called only once self is known to live.
  const auto stillLoading = [&] { return self && loading && Def() == loading.Get(); };
  if (!stillLoading() || !def.Material())
    return;
  TMaterialSource* source = nullptr;
  {
    // A call out whether or not a game set a factory (the call-out switch
    // tries its moves here either way); a factory runs on the main thread.
    const TMeshMaterialFactory factory = GMaterialFactory;
    const auto make = [&] {
      source = FireEventFor({this}, static_cast<TMaterialSource*>(nullptr), factory, this, def.GetModel(), def.Material())
                 .second;
    };
    // Synchronize returns only after make has run, so make can capture the locals by reference and
    // source is set when the next line reads it.
    if (factory != nullptr)
      TThread::Synchronize(make);
    else
      make();
    if (!stillLoading())
      return;
  }
  // A game's override of the setter may free this mesh or the definition.
  if (source)
    SetMaterialSource(source);
  // Read anew: the factory may have changed the reference or its material.
  TMaterialDef* material = stillLoading() && def.Material() ? def.Material()->Reference() : nullptr;
  if (!material)
    return;
  // These settings come from the definition's material, so they apply even when no factory
  // supplied a source. Without UseOpacity the mesh is made opaque again, but its opacity value is
  // not touched.
  if (material->UseOpacity)
  {
    SetOpaque(false);
    SetOpacity(material->Opacity);
  }
  else if (!Opaque())
    SetOpaque(true);
  // RenderMesh picks the culling state from the definition's face orientation, so setting TwoSide
  // alone would not change what it draws. A material that is not double-sided leaves both settings
  // as they are.
  if (material->DoubleSided)
  {
    def.SetFaceOrientation(TFaceOrientation::TwoFace);
    SetTwoSide(true);
  }
}

void TKarvonaMesh::LoadChildrenFromDefinition(TTransformDef* def)
{
  LoadEachChild(*def, [this](TTransformDef& child) {
    // Meshes and vertex groups are tried first, then segments and plain groups. Any other kind of
    // child raises below and stops the load, rather than being left out silently.
    TKarvonaTransform* node = MakeMeshNode(&child, this);
    if (!node)
    {
      if (dynamic_cast<TSegmentDef*>(&child))
        node = new TKarvonaSegment(this);
      else if (dynamic_cast<TGroupDef*>(&child))
        node = new TKarvonaGroup(this);
    }
    if (!node)
      throw Exception(Format("todo: %s type not supported yet in hierarchy", {child.ClassName()}));
    node->SetStored(false);
    node->SetParent(this);
    if (auto* mesh = dynamic_cast<TKarvonaMesh*>(node))
      AddSubMesh(mesh);
    return node;
  });
}

void TKarvonaMesh::LoadPropertiesFromDefinition(TTransformDef* def)
{
  const TLoading loading(this, def);
  TKarvonaTransform::LoadPropertiesFromDefinition(def);
  if (!loading.GoesOn())
    return;
  const TProperties& properties = def->Properties();
  TValue value;
  if (properties.TryGetValue("WrapMode", value))
  {
    // The range is checked before the cast, so FWrapMode can't receive a value outside the
    // enumeration. A missing property leaves the current mode in place.
    const int64_t ordinal = value.AsOrdinal();
    if (ordinal < 0 || ordinal > static_cast<int64_t>(TMeshWrapMode::Resize))
      throw EInvalidCast(Format("invalid wrap mode ordinal %d", {ordinal}));
    SetWrapMode(static_cast<TMeshWrapMode>(ordinal));
  }
  // Needs its setter because the normals have to be recalculated. ShowNormals and NormalsColor are
  // only read while drawing, so they are stored directly.
  if (properties.TryGetValue("FlatShading", value))
    SetFlatShading(value.AsBoolean());
  if (properties.TryGetValue("ShowNormals", value))
    FShowNormals = value.AsBoolean();
  if (properties.TryGetValue("NormalsColor", value))
    FNormalsColor = value.AsType<TAlphaColorF>().ToAlphaColor();

  const auto* meshDef = dynamic_cast<TCustomMeshDef*>(def);
  if (!meshDef || meshDef->Instances().empty())
    return;
  // A point's change handler may free the item, this mesh or def, or edit
  // def's instances: the instances are copied first, an item that went
  // gets no more points, and the load stops once it no longer goes on.
  struct TInstance
  {
    std::string Id;
    TPoint3D Position, Scale, RotationCenter, RotationAngle;
  };
  std::vector<TInstance> instances;
  instances.reserve(meshDef->Instances().size());
  for (const auto& instance : meshDef->Instances())
    instances.push_back(
      {instance->Id(), instance->Position, instance->Scale, instance->RotationCenter, instance->RotationAngle});
  // Clearing first keeps a second load from doubling the items. A definition without instances has
  // returned above, so the items the mesh already has stay in that case.
  ClearInstances();
  for (const TInstance& instance : instances)
  {
    const TGuarded<TKarvonaMeshInstance> item(AddInstanceItem(instance.Id));
    if (item)
      item->Position().SetPoint(instance.Position);
    if (item)
      item->Scale().SetPoint(instance.Scale);
    if (item)
      item->RotationCenter().SetPoint(instance.RotationCenter);
    if (item)
      item->RotationAngle().SetPoint(instance.RotationAngle);
    if (!loading.GoesOn())
      return;
  }
}

void TKarvonaMesh::StoreToDefinition(TCustomDef* def)
{
  TKarvonaTransform::StoreToDefinition(def);
  auto* meshDef = dynamic_cast<TCustomMeshDef*>(def);
  if (!meshDef)
    return;
  TCustomMeshDef::TInstances& instances = meshDef->Instances();
  // The definition's list is replaced, not extended, so storing twice gives the same result.
  instances.clear();
  // Walks the items, not the matrix array: entry 0, the mesh itself, and entries added without an
  // item are not stored.
  for (int i = 0; i < FInstances->Count(); ++i)
  {
    const TKarvonaMeshInstance& item = FInstances->Item(i);
    auto instance = std::make_unique<TMeshInstanceDef>(meshDef);
    instance->SetId(item.DisplayName());
    instance->Position = item.Position().Point();
    instance->Scale = item.Scale().Point();
    instance->RotationAngle = item.RotationAngle().Point();
    instance->RotationCenter = item.RotationCenter().Point();
    instances.push_back(std::move(instance));
  }
  TProperties& properties = meshDef->Properties();
  // Stored as a number, which LoadPropertiesFromDefinition checks against the enumeration's range
  // when it reads it back.
  properties.AddOrSetValue("WrapMode", TValue(static_cast<int32_t>(FWrapMode)));
  properties.AddOrSetValue("FlatShading", TValue(FFlatShading));
  properties.AddOrSetValue("ShowNormals", TValue(FShowNormals));
  properties.AddOrSetValue("NormalsColor", TValue::From(TAlphaColorF::Create(FNormalsColor)));
}

// --- Component life -----------------------------------------------------------

void TKarvonaMesh::DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator)
{
  TKarvonaTransform::DoDuplicate(source, duplicator);
  auto* sourceMesh = dynamic_cast<TKarvonaMesh*>(source);
  if (!sourceMesh)
    throw EInvalidCast("TKarvonaMesh.DoDuplicate(): source is no TKarvonaMesh");
  // A mesh under a segment or group (as in every imported model) has no
  // parent mesh to join; only a mesh parent, or a mesh owner for a copy
  // without parent, takes it into its sub-meshes.
  TKarvonaMesh* parentMesh =
    Parent() ? dynamic_cast<TKarvonaMesh*>(Parent()) : dynamic_cast<TKarvonaMesh*>(Owner());
  if (parentMesh)
    parentMesh->AddSubMesh(this);
  // The copied render event is bound to the source, which may go first.
  OnRender = [this](TObject* sender, TContext3D* context) { RenderDebugGeometry(sender, context); };
  // FData has no entry in the field table below, so the geometry is copied here.
  FData->Assign(*sourceMesh->FData);
  // The per-vertex joint table is definition data (bind positions, joint
  // definitions, weights), so a copy skins from its own copy of it.
  if (sourceMesh->FVertexJoints && !FVertexJoints)
    FVertexJoints = std::make_unique<TVertexJointsList>(*sourceMesh->FVertexJoints);
}

void TKarvonaMesh::Loaded()
{
  TKarvonaTransform::Loaded();
  RegisterInParentMesh();
  // Rebuilds the matrix array and hands it to the sub-meshes, some of which may have joined after
  // it was last built.
  FInstances->Changed();
  UpdateCollections();
}

void TKarvonaMesh::Notification(TComponent* component, TOperation operation)
{
  TKarvonaTransform::Notification(component, operation);
  // opRemove also arrives when a component only changes its owner, hence the second test. The
  // entry is matched by address, without a cast to TKarvonaMesh, because such a cast can fail once
  // the object's destruction is under way.
  if (operation == opRemove && component->IsDestroying())
    std::erase(FMeshes, component);
  // The material source is forgotten when it is freed (MaterialSourceFreed),
  // not when it merely moves to another owner.
  if (IsDestroying())
    return;
  // The collections are tested because a notification may arrive while the constructor is still
  // creating them.
  if (FMaterials)
    FMaterials->Notification(component, operation);
  if (FBehaviours)
    FBehaviours->Notification(component, operation);
  if (FMeshCollection)
    FMeshCollection->Notification(component, operation);
  UpdateCollections();
}

bool TKarvonaMesh::TryGetReferencedName(std::string& name) const
{
  // The argument is overwritten in either case; false means that it is now empty.
  name = FReferencedName;
  return !name.empty();
}

void RegisterMeshNodeFactory()
{
  // Gives segments the same function that meshes use, so a mesh definition becomes the same class
  // of node under both. Call it before loading definitions that have meshes under segments.
  SetSegmentChildFactory(MakeMeshNode);
}

namespace
{
TKarvonaTransform* MakeMeshNode(TTransformDef* def, TComponent* owner)
{
  // Must be tested before TMeshDef: a vertex-group definition is a mesh definition too, and would
  // otherwise become a plain mesh that never borrows its parent's vertices.
  if (dynamic_cast<TVertexGroupDef*>(def))
    return new TKarvonaVertexGroup(owner);
  if (dynamic_cast<TMeshDef*>(def))
    return new TKarvonaMesh(owner);
  return nullptr;
}
} // namespace

KARVONA_FIELDS(TKarvonaMesh)
{
  fields.Object("FModel", &TKarvonaMesh::FModel, ffReference)
    .Object("FInstances", &TKarvonaMesh::FInstances, ffAssignable)
    .Value("FWrapMode", &TKarvonaMesh::FWrapMode)
    .Value("FShowNormals", &TKarvonaMesh::FShowNormals)
    .Value("FNormalsColor", &TKarvonaMesh::FNormalsColor);
  // Set through the watch, so a copy is told when the source it points at
  // (or that source's copy, resolved late) goes away.
  TFieldEntry material;
  material.Name = "FMaterialSource";
  material.Kind = TFieldKind::Object;
  material.Owner = &TKarvonaMesh::StaticClassInfo();
  material.DeclaredClass = &TMaterialSource::StaticClassInfo();
  material.Flags = ffReference | ffAssignable;
  material.Get = [](const TObject& o) -> TObject* { return static_cast<const TKarvonaMesh&>(o).FMaterialSource.Get(); };
  // A value of another class casts to null, which ends the watch instead of storing a wrong
  // pointer.
  material.Set = [](TObject& o, TObject* value) {
    static_cast<TKarvonaMesh&>(o).WatchMaterialSource(dynamic_cast<TMaterialSource*>(value));
  };
  FieldTableDetail::AddEntry(TKarvonaMesh::StaticClassInfo(), std::move(material));
  fields.Value("FReferencedName", &TKarvonaMesh::FReferencedName)
    .Value("FFlatShading", &TKarvonaMesh::FFlatShading);
}
