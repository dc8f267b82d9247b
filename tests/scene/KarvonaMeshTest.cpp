// The mesh node: defaults, propagation, vertex access, normals, loading and
// storing definitions, ownership of the definition.
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/scene/Karvona.Scene.Registration.h"
#include "tests/scene/MeshTestSupport.h"

#include <cmath>
#include <functional>

namespace
{
using KarvonaMesh = SceneTest;

// Reads the normals through the buffer's accessor into a plain list, so that the mesh data and the
// definition's vertex source can be compared entry by entry. An empty buffer gives an empty list.
std::vector<TPoint3D> NormalsOf(const TVertexBuffer& vertices)
{
  std::vector<TPoint3D> normals;
  for (int i = 0; i < vertices.Length(); ++i)
    normals.push_back(vertices.Normals(i));
  return normals;
}

// A bent strip: two triangles at an angle, so face and smooth normals differ.
std::shared_ptr<TMeshDef> MakeBentDef()
{
  auto def = std::make_shared<TMeshDef>();
  def->SetId("Bent");
  // The triangles 0, 1, 2 and 1, 3, 2 share the edge between vertices 1 and 2. The first lies in
  // the plane Z = 0, and vertex 3 at Z = 1 lifts the second out of it. Vertices 0 and 3 belong to
  // one triangle each, which lets a test tell a pure face normal from a blended one.
  FillMesh(*def, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 1}}, {0, 1, 2, 1, 3, 2},
           {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0, TVertexFormat::BiNormal,
            TVertexFormat::Tangent});
  return def;
}

TEST_F(KarvonaMesh, StartsEmptyInTheEngineVertexFormat)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().Format().Value(), 0xC443u);
  EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().Length(), 0);
  EXPECT_EQ(mesh->WrapMode(), TMeshWrapMode::Original);
  // The colour word carries alpha in its top byte, so this is opaque red.
  EXPECT_EQ(mesh->GetNormalsColor(), 0xFFFF0000u);
  EXPECT_EQ(mesh->Instances().Count(), 0);
  EXPECT_FALSE(mesh->GetIsStatic());
  // Without vertices the two readers answer differently: GetVertices gives null, which a caller
  // has to check, while GetCoordinates gives an empty list that can be looped over at once.
  EXPECT_EQ(mesh->GetVertices(), nullptr);
  EXPECT_TRUE(mesh->GetCoordinates().empty());
}

TEST_F(KarvonaMesh, OpacityAboveOneMakesOpaqueAndSubMeshesGetTheValueUnchanged)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  auto* sub = Make<TKarvonaMesh>("M2");
  sub->SetParent(mesh);
  // SetParent alone enters the child in the parent's mesh list. The checks on sub below depend on
  // that, so the test stops here if it fails.
  ASSERT_EQ(mesh->Meshes(), std::vector<TKarvonaMesh*>{sub});

  // The limit itself does not count as above one: exactly 1.0 leaves the opaque flag off.
  mesh->SetOpacityValue(1.0f);
  EXPECT_FALSE(mesh->Opaque());
  EXPECT_FLOAT_EQ(mesh->Opacity(), 1.0f);
  // 1.5 sets the flag, but the opacity read back is held at 1.0. The excess serves as the signal
  // and is not kept as a value.
  mesh->SetOpacityValue(1.5f);
  EXPECT_TRUE(mesh->Opaque());
  EXPECT_FLOAT_EQ(mesh->Opacity(), 1.0f);
  // Had the parent passed on its limited 1.0, sub would not be opaque, as the 1.0 case above
  // shows. The flag here proves that sub received 1.5 itself.
  EXPECT_TRUE(sub->Opaque());
  // A value below one has to take the flag away again, on the sub-mesh too.
  mesh->SetOpacityValue(0.25f);
  EXPECT_FALSE(sub->Opaque());
  EXPECT_FLOAT_EQ(sub->Opacity(), 0.25f);
}

TEST_F(KarvonaMesh, SettingsReachEverySubMeshAndAFreedSubMeshLeavesTheList)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  auto* sub = Make<TKarvonaMesh>("M2");
  // A third level shows that a setting travels on from sub to its own sub-meshes and does not stop
  // at the direct children of the mesh it was set on.
  auto* grandChild = Make<TKarvonaMesh>("M3");
  sub->SetParent(mesh);
  grandChild->SetParent(sub);
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  mesh->SetTwoSide(true);
  mesh->SetHitTestValue(true);
  mesh->SetVisibility(false);
  EXPECT_EQ(grandChild->WrapMode(), TMeshWrapMode::Stretch);
  EXPECT_TRUE(grandChild->TwoSide());
  EXPECT_TRUE(grandChild->HitTest());
  EXPECT_FALSE(grandChild->Visible());

  sub->Free();
  EXPECT_TRUE(mesh->Meshes().empty());
  mesh->SetWrapMode(TMeshWrapMode::Fit); // would reach a freed mesh otherwise (asan)

  // Deleted without Free, a child leaves from its base destructor, when it is
  // no mesh any more; it still leaves the list.
  auto* deleted = new TKarvonaMesh(nullptr);
  deleted->SetParent(mesh);
  ASSERT_EQ(mesh->Meshes(), std::vector<TKarvonaMesh*>{deleted});
  delete deleted;
  EXPECT_TRUE(mesh->Meshes().empty());

  // A copy without parent joins its owner's sub-meshes, and has no parent
  // to leave when it goes.
  auto* orphan = new TKarvonaMesh(mesh);
  // The copy keeps this name, which is how FindComponent finds it below; no parent is set on
  // purpose.
  orphan->SetName("Orphan");
  auto* copy = dynamic_cast<TKarvonaMesh*>(mesh->Duplicate(FRoot.get(), false));
  ASSERT_NE(copy, nullptr);
  auto* orphanCopy = dynamic_cast<TKarvonaMesh*>(copy->FindComponent("Orphan"));
  ASSERT_NE(orphanCopy, nullptr);
  ASSERT_EQ(copy->Meshes(), std::vector<TKarvonaMesh*>{orphanCopy});
  orphanCopy->Free();
  EXPECT_TRUE(copy->Meshes().empty());
  // With the list empty this call must not touch the freed orphanCopy.
  copy->SetWrapMode(TMeshWrapMode::Stretch);
}

namespace
{
// A child that fails when it gets a parent.
class TRefusingChild : public TFmxObject
{
public:
  using TFmxObject::TFmxObject;

protected:
  // The parent is already assigned when this hook runs, so it can tell joining from leaving. It
  // throws on joining alone; losing the parent again passes quietly, and cleaning up raises no
  // second error.
  void ParentChanged() override
  {
    if (Parent() != nullptr)
      throw EInvalidOperation("no parent wanted");
  }
};
} // namespace

TEST_F(KarvonaMesh, AFailingChildHookNamesTheOperation)
{
  // Pairs a way of attaching the child with the message it must give: the operation's name, then
  // the text thrown by the hook. Add and insert have separate rows because each puts its own name
  // in front.
  struct Case
  {
    const char* expected;
    std::function<void(TKarvonaMesh&, TFmxObject&)> attach;
  };
  const Case cases[] = {
    {"TKarvonaMesh.DoAddObject(): no parent wanted", [](TKarvonaMesh& m, TFmxObject& c) { m.AddObject(&c); }},
    {"TKarvonaMesh.DoInsertObject(): no parent wanted", [](TKarvonaMesh& m, TFmxObject& c) { m.InsertObject(0, &c); }},
  };
  for (const Case& c : cases)
  {
    // A new mesh and a new child for each row, so nothing left over from a failed attach can
    // affect the next one.
    auto* mesh = Make<TKarvonaMesh>();
    auto* child = Make<TRefusingChild>();
    EXPECT_EQ(c.expected, MessageOf([&] { c.attach(*mesh, *child); }));
  }
}

TEST_F(KarvonaMesh, SetVerticesRefusesAnIndexAtTheVertexCount)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(MakeQuadDef());
  TKarvonaVertexDataMap vertices;
  TVertexData moved = TVertexData::Create();
  moved.Position = {5, 6, 7};
  // The map is sparse: its key is the vertex index, and vertices without an entry stay out of the
  // call.
  vertices.Add(1, moved);
  mesh->SetVertices(&vertices);
  EXPECT_TRUE(SameBits(mesh->GetCoordinates()[1], TPoint3D(5, 6, 7)));

  TKarvonaVertexDataMap outside;
  // The quad has four vertices, so 0 to 3 are valid and 4 is the first index past the end. This is
  // the value an off-by-one check would let through.
  outside.Add(4, moved);
  EXPECT_EQ(MessageOf([&] { mesh->SetVertices(&outside); }), "failed to set vertices in mesh - invalid index");
}

TEST_F(KarvonaMesh, FlatShadingSwitchesBetweenFaceAndSmoothNormalsOnDataAndDefinition)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  std::shared_ptr<TMeshDef> def = MakeBentDef();
  // Used for reading the definition's own vertices after the switch; def stays in scope and keeps
  // the object alive for it.
  TMeshDef* raw = def.get();
  mesh->LoadFromOwnedDefinition(def);

  mesh->SetFlatShading(true);
  // Vertex 3 belongs to the second triangle only: its face normal.
  const TPoint3D face = mesh->GetMeshData()->VertexBuffer().Normals(3);
  EXPECT_TRUE(mesh->FlatShading());

  mesh->SetFlatShading(false);
  // Smooth normals must reach both the mesh data and the definition. They are compared bit for
  // bit, so a second, slightly different calculation for one side would show.
  const std::vector<TPoint3D> onData = NormalsOf(mesh->GetMeshData()->VertexBuffer());
  const std::vector<TPoint3D> onDef = NormalsOf(*raw->GetVertexSource());
  ASSERT_EQ(onData.size(), onDef.size());
  for (size_t i = 0; i < onData.size(); ++i)
    EXPECT_TRUE(SameBits(onData[i], onDef[i])) << i;
  // The shared corners 1 and 2 take both faces; 3 keeps its own face.
  EXPECT_NEAR(onData[3].Distance(face), 0.0f, 1e-6f);
  // The two faces point along (0, 0, 1) and about (-0.71, 0, 0.71), up to sign. Blended evenly,
  // corner 1 gets a Z near 0.92 against 0.71 for the face, a gap of about 0.21 and well over the
  // limit.
  EXPECT_GT(std::fabs(onData[1].Z - face.Z), 0.01f);
  // A blend of two unit vectors at an angle is shorter than one, so this fails if the sum is not
  // normalized again.
  EXPECT_NEAR(onData[1].Length(), 1.0f, 1e-5f);
}

TEST_F(KarvonaMesh, ALightInTheDefinitionTreeIsRefused)
{
  auto def = MakeQuadDef();
  // The child gets its parent as a plain pointer, while AddChild takes over the ownership of the
  // light definition.
  def->AddChild(std::make_unique<TLightDef>(def.get()));
  auto* mesh = Make<TKarvonaMesh>("M1");
  // The message names LoadFromDefinition although the call enters through LoadFromOwnedDefinition,
  // so code matching the text has to look for the former.
  EXPECT_EQ(MessageOf([&] { mesh->LoadFromOwnedDefinition(def); }),
            "TKarvonaMesh.LoadFromDefinition(): todo: TLightDef type not supported yet in hierarchy");
}

TEST_F(KarvonaMesh, AStaticDefinitionKeepsTheMeshDataEmptyUntilSwitchedBack)
{
  // This local ends before the fixture does, which is why the mesh is freed by hand in the last
  // line.
  TFakeMeshBuffers buffers;
  auto def = MakeQuadDef();
  def->SetIsStatic(true);
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(def);
  EXPECT_TRUE(mesh->GetIsStatic());
  EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().Length(), 0);
  EXPECT_TRUE(mesh->GetCoordinates().empty());

  // Switching back writes through to the definition's flag and fills the mesh data again from the
  // definition, here with the quad's four vertices.
  mesh->SetIsStatic(false);
  EXPECT_FALSE(def->IsStatic());
  EXPECT_EQ(mesh->GetCoordinates().size(), 4u);
  // Turning static on later has to empty the data just as loading a static definition does.
  mesh->SetIsStatic(true);
  EXPECT_EQ(mesh->GetMeshData()->IndexBuffer().Length(), 0);
  mesh->Free(); // before the fake buffers go
}

TEST_F(KarvonaMesh, SetCoordinatesFollowsTheVertexIndexMap)
{
  auto def = std::make_shared<TMeshDef>();
  // 22 vertices make 20 and 21 the last valid indices, both of them targets of the map below.
  std::vector<TPoint3D> positions(22);
  std::vector<uint32_t> indices{0, 1, 2};
  FillMesh(*def, positions, indices);
  // Coordinate 7 now stands for the two vertices 20 and 21, as happens when one point is split
  // over several vertices.
  def->VertexIndexMap().AddIndex(7, 20);
  def->VertexIndexMap().AddIndex(7, 21);
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(def);

  // Eight entries for 22 vertices: a shorter list is accepted. Entries 0 to 6 have no mapping and
  // go to the vertex of the same index; entry 7 goes to 20 and 21.
  std::vector<TPoint3D> coordinates(8, TPoint3D(1, 1, 1));
  coordinates[7] = {7, 7, 7};
  mesh->SetCoordinates(coordinates);
  const std::vector<TPoint3D> result = mesh->GetCoordinates();
  EXPECT_TRUE(SameBits(result[20], TPoint3D(7, 7, 7)));
  EXPECT_TRUE(SameBits(result[21], TPoint3D(7, 7, 7)));
  // A mapped entry replaces the direct write, so vertex 7 keeps its old zero position.
  EXPECT_TRUE(SameBits(result[7], TPoint3D(0, 0, 0)));
  EXPECT_TRUE(SameBits(result[6], TPoint3D(1, 1, 1)));

  // One entry more than there are vertices: entry 22 has neither a mapping nor a vertex of its
  // own.
  EXPECT_THROW(mesh->SetCoordinates(std::vector<TPoint3D>(23)), ERangeError);
}

TEST_F(KarvonaMesh, StoringThenLoadingKeepsTheMeshSettingsAndInstances)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(MakeQuadDef());
  mesh->SetWrapMode(TMeshWrapMode::Fit);
  mesh->SetFlatShading(true);
  mesh->SetShowNormals(true);
  mesh->SetNormalsColor(0xFF00FF00);
  TKarvonaMeshInstance* item = mesh->AddInstanceItem("first");
  // The four settings differ from one another, so a key stored under the wrong name would show
  // after loading.
  item->Position().SetPoint({1, 2, 3});
  item->Scale().SetPoint({2, 2, 2});
  item->RotationCenter().SetPoint({0, 1, 0});
  item->RotationAngle().SetPoint({0, 90, 0});

  // A separate definition takes the settings, so whatever M2 shows must have passed through
  // StoreToDefinition and the load, not through a shared object.
  auto stored = MakeQuadDef("Stored");
  mesh->StoreToDefinition(stored.get());
  auto* copy = Make<TKarvonaMesh>("M2");
  copy->LoadFromOwnedDefinition(stored);

  EXPECT_EQ(copy->WrapMode(), TMeshWrapMode::Fit);
  EXPECT_TRUE(copy->FlatShading());
  EXPECT_TRUE(copy->ShowNormals());
  EXPECT_EQ(copy->GetNormalsColor(), 0xFF00FF00u);
  ASSERT_EQ(copy->Instances().Count(), 1);
  const TKarvonaMeshInstance& loaded = copy->Instances().Item(0);
  EXPECT_EQ(loaded.DisplayName(), "first");
  EXPECT_TRUE(SameBits(loaded.Position().Point(), TPoint3D(1, 2, 3)));
  EXPECT_TRUE(SameBits(loaded.Scale().Point(), TPoint3D(2, 2, 2)));
  EXPECT_TRUE(SameBits(loaded.RotationAngle().Point(), TPoint3D(0, 90, 0)));
  EXPECT_TRUE(SameBits(loaded.RotationCenter().Point(), TPoint3D(0, 1, 0)));
  // The transform is derived from the four settings. Comparing it as well catches a load that sets
  // the parts but leaves the combined matrix stale.
  EXPECT_TRUE(SameBits(loaded.Transform(), item->Transform()));
}

TEST_F(KarvonaMesh, AFreeStandingMeshFreesItsDefinitionOnceAndAModelsMeshLeavesIt)
{
  // Watches the definition without holding it, so expired() tells whether the last real holder has
  // gone.
  std::weak_ptr<TMeshDef> watched;
  {
    auto def = MakeQuadDef();
    watched = def;
    auto* mesh = Make<TKarvonaMesh>("M1");
    // Moved in, so this scope keeps no hold and the mesh is the first holder; the copy made next
    // becomes the second.
    mesh->LoadFromOwnedDefinition(std::move(def));
    TComponent* copy = mesh->Duplicate(FRoot.get(), false);
    mesh->Free();
    EXPECT_FALSE(watched.expired()); // the copy shares it
    copy->Free();
  }
  EXPECT_TRUE(watched.expired());

  TModelDef model;
  auto owned = std::make_unique<TMeshDef>(&model);
  FillMesh(*owned, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2});
  TMeshDef* modelMesh = owned.get();
  model.AddMesh(std::move(owned));
  auto* mesh = Make<TKarvonaMesh>("M3");
  // Loading from a plain pointer takes no ownership: the model keeps the definition, and freeing
  // the mesh must leave it in place.
  mesh->LoadFromDefinition(modelMesh);
  mesh->Free();
  EXPECT_EQ(modelMesh->GetVertexSource()->Length(), 3); // still alive (asan)
}

TEST_F(KarvonaMesh, SegmentsMakeMeshesForTheirMeshChildrenOnceRegistered)
{
  // The segment creates its child meshes through the registered classes, so this has to come
  // before the load. The registration is taken back at the end to keep it out of other tests.
  RegisterSceneClasses();
  auto def = MakeQuadDef("Parent");
  auto child = std::make_unique<TMeshDef>(def.get());
  child->SetId("Child");
  FillMesh(*child, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2});
  def->AddChild(std::move(child));
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(def);
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  EXPECT_EQ(mesh->Meshes()[0]->GetCoordinates().size(), 3u);
  // The child was built from a free-standing mesh, so there is no model for it to report.
  EXPECT_EQ(mesh->Meshes()[0]->GetModel(), nullptr);
  UnregisterSceneClasses();
}
} // namespace

namespace
{
// RemoveUser is public: a source may go without telling a mesh a game took
// off its users. The mesh reads no source then, and leaves no list.
TEST_F(KarvonaMesh, ASourceThatGoesWithoutTellingTheMeshIsReadAsNone)
{
  // Both ways in which a mesh lets go of its source are tried, since each might call back into the
  // source that no longer exists.
  for (const bool freeTheMesh : {false, true})
  {
    SCOPED_TRACE(freeTheMesh ? "the mesh freed after" : "another source set after");
    auto* mesh = Make<TKarvonaMesh>("M1");
    auto* source = Make<TColorMaterialSource>("Paint");
    mesh->SetMaterialSource(source);
    // From here the source no longer knows the mesh, so its end below goes unannounced.
    source->RemoveUser(mesh);
    source->Free();
    EXPECT_EQ(mesh->GetMaterialSource(), nullptr);
    if (freeTheMesh)
    {
      mesh->Free();
      continue;
    }
    auto* next = Make<TColorMaterialSource>("Next");
    // Setting a new source normally means leaving the old one's users first; with the old one
    // gone, that step must be skipped.
    mesh->SetMaterialSource(next);
    EXPECT_EQ(mesh->GetMaterialSource(), next);
  }
}

TEST_F(KarvonaMesh, ACopyTakesTheMeshDataSubMeshesAndWatchesTheMaterial)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(MakeQuadDef());
  // Owned by and parented to the mesh, so the copy has to carry it over in both relations.
  auto* sub = new TKarvonaMesh(mesh);
  sub->SetName("Sub");
  sub->SetParent(mesh);
  // Ownership by the mesh puts the source inside the copied tree, which is what allows a copy with
  // materials to have its own.
  auto* source = new TColorMaterialSource(mesh);
  source->SetName("Paint");
  mesh->ApplyMaterialToAll(source);

  // Without materials (Duplicate's way) the copies share the source.
  auto* plain = dynamic_cast<TKarvonaMesh*>(mesh->Duplicate(FRoot.get(), false));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetCoordinates().size(), 4u);
  ASSERT_EQ(plain->Meshes().size(), 1u);
  EXPECT_NE(plain->Meshes()[0], sub);
  EXPECT_EQ(plain->GetMaterialSource(), source);

  // With materials they point at the source's copy and watch it.
  TKarvonaDuplicator duplicator;
  auto* copy = dynamic_cast<TKarvonaMesh*>(duplicator.Duplicate(mesh, FRoot.get(), {}));
  ASSERT_NE(copy, nullptr);
  auto* copiedSource = dynamic_cast<TMaterialSource*>(copy->FindComponent("Paint"));
  ASSERT_NE(copiedSource, nullptr);
  EXPECT_EQ(copy->GetMaterialSource(), copiedSource);
  ASSERT_EQ(copy->Meshes().size(), 1u);
  EXPECT_EQ(copy->Meshes()[0]->GetMaterialSource(), copiedSource);
  // Both copied meshes watch this source, so both must read null afterwards, while the original's
  // source is untouched.
  copiedSource->Free();
  EXPECT_EQ(copy->GetMaterialSource(), nullptr);
  EXPECT_EQ(copy->Meshes()[0]->GetMaterialSource(), nullptr);
  EXPECT_EQ(mesh->GetMaterialSource(), source);
  // The shared source going leaves the copies without material (asan).
  source->Free();
  EXPECT_EQ(plain->GetMaterialSource(), nullptr);
  EXPECT_EQ(plain->Meshes()[0]->GetMaterialSource(), nullptr);
}
} // namespace
