// The mesh material factory is a game's function: a mesh's load calls it,
// and a model's build calls it once per mesh as it walks its definition
// (also the build of a model's source file, which is embedded after it).
// Each row runs a move from inside it (see tests/support/HandlerMoves.h), and
// the moves that only a factory can make: free the mesh being loaded, clear
// the definition being walked, set the material being applied, load the
// model anew. Then the mesh or model is used the ordinary way.
#include "tests/scene/ModelTestSupport.h"
#include "tests/support/HandlerMoves.h"

#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/scene/Karvona.Mesh.Collections.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/support/TempFolder.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace HandlerMoves;

// What the game's factory does before it answers; the mesh being loaded is
// its argument.
std::function<void(TKarvonaControl* mesh)> GFactoryAct;
// The factory's answer: one source shared by every mesh, nil once freed.
TGuarded<TMaterialSource> GFactorySource;

TMaterialSource* ActingFactory(TKarvonaControl* owner, TModelDef*, TMaterialRefDef*)
{
  // A copy: the act may replace itself.
  if (const std::function<void(TKarvonaControl*)> act = GFactoryAct)
    act(owner);
  return GFactorySource.Get();
}

// A game's mesh whose setter of the material source runs an act first.
class TMaterialActingMesh : public TKarvonaMesh
{
public:
  using TKarvonaMesh::TKarvonaMesh;
  std::function<void()> Act;
  void SetMaterialSource(TMaterialSource* value) override
  {
    const TGuarded<TMaterialActingMesh> self(this);
    // A copy: the act may free this mesh.
    if (const std::function<void()> act = Act)
      act();
    if (self)
      TKarvonaMesh::SetMaterialSource(value);
  }
};

class SceneMaterialFactoryMoves : public ModelTest
{
protected:
  void SetUp() override
  {
    ModelTest::SetUp();
    RegisterKarvonaFormats();
    FPrevious = SetMeshMaterialFactory(ActingFactory);
    FFile = FDir / "hero.kmf";
    TKarvonaKMFExporter::SaveModelDefToFile(*MakeHeroDef(), FFile, TKarvonaKMFFormat::JSONFormat, {});
  }
  void TearDown() override
  {
    GFactoryAct = nullptr;
    FRows.Reset();
    SetMeshMaterialFactory(FPrevious);
    ModelTest::TearDown();
  }

  // A fresh top owner, the factory quiet, and its answer made anew.
  void Renew()
  {
    GFactoryAct = nullptr;
    FRows.Renew();
    GFactorySource = new TColorMaterialSource(new TComponent(FRows.Get()));
  }

  // The meshes under node that hold the factory's answer, at any depth.
  static int MeshesWithTheAnswer(TFmxObject& node)
  {
    auto* mesh = dynamic_cast<TKarvonaMesh*>(&node);
    int count = mesh && mesh->GetMaterialSource() && mesh->GetMaterialSource() == GFactorySource.Get() ? 1 : 0;
    for (TFmxObject* child : node.Children())
      count += MeshesWithTheAnswer(*child);
    return count;
  }

  // A model whose build calls the factory for each of its three meshes; a
  // built model beside it (the sibling) under one owner.
  TWorld BuildWorld()
  {
    auto* owner = new TComponent(FRows.Get());
    auto* model = new TKarvonaModel(owner);
    auto* sibling = Build(MakeHeroDef("Other"), owner);
    TWorld w{model, owner, sibling};
    const TGuarded<TKarvonaModel> m(model), s(sibling);
    w.Handle = [](TMoveAction act) { GFactoryAct = [act](TKarvonaControl*) { act(); }; };
    w.Fire = [m] {
      if (m)
        m->LoadFromDefinition(MakeHeroDef());
    };
    // A raise leaves nothing of the build; the next build is whole.
    w.Whole = [m, s] {
      EXPECT_EQ(m->Def(), nullptr);
      EXPECT_TRUE(m->Meshes().empty());
      GFactoryAct = nullptr;
      m->LoadFromDefinition(MakeHeroDef());
      EXPECT_EQ(MeshesWithTheAnswer(*m), 3);
      EXPECT_EQ(MeshesWithTheAnswer(*s), 3);
    };
    return w;
  }

  // A model whose source is a model file: the load calls the factory once
  // per mesh, then the model embeds what it loaded. A built model beside it
  // (the sibling) under one owner.
  TWorld SourceWorld()
  {
    auto* owner = new TComponent(FRows.Get());
    auto* model = new TKarvonaModel(owner);
    auto* sibling = Build(MakeHeroDef("Other"), owner);
    TWorld w{model, owner, sibling};
    const TGuarded<TKarvonaModel> m(model), s(sibling);
    w.Handle = [](TMoveAction act) { GFactoryAct = [act](TKarvonaControl*) { act(); }; };
    w.Fire = [m, file = FFile] {
      if (m)
        m->SetSource(file);
    };
    // A raise leaves the model empty, nothing embedded; the next load of
    // the source is whole and embedded.
    w.Whole = [m, s, file = FFile] {
      EXPECT_EQ(m->Def(), nullptr);
      EXPECT_TRUE(m->Meshes().empty());
      EXPECT_TRUE(m->BinaryData() == nullptr || m->BinaryData()->Size() == 0);
      GFactoryAct = nullptr;
      m->SetSource("");
      m->SetSource(file);
      EXPECT_EQ(MeshesWithTheAnswer(*m), 3);
      ASSERT_NE(m->BinaryData(), nullptr);
      EXPECT_GT(m->BinaryData()->Size(), 0);
      EXPECT_EQ(MeshesWithTheAnswer(*s), 3);
    };
    return w;
  }

  // A game's mesh loading a definition with a vertex group, whose
  // material (translucent, two-sided) the factory answers; a mesh beside it
  // (the sibling) under one owner. The act runs from the factory, or from
  // the mesh's setter of the answer.
  TWorld MeshWorld(bool fromTheSetter)
  {
    auto def = MakeHeroDef();
    def->GetMaterial("wood")->UseOpacity = true;
    def->GetMaterial("wood")->DoubleSided = true;
    auto* bodyDef = dynamic_cast<TMeshDef*>(def->FindChildById("Body", true));
    auto group = std::make_unique<TVertexGroupDef>(bodyDef);
    group->SetId("Group");
    group->AddIndices(std::vector<uint32_t>{0, 2, 3}, 0, 3, 0);
    bodyDef->AddChild(std::move(group));
    auto* owner = new TComponent(FRows.Get());
    auto* mesh = new TMaterialActingMesh(owner);
    auto* sibling = new TKarvonaMesh(owner);
    TWorld w{mesh, owner, sibling};
    const TGuarded<TMaterialActingMesh> m(mesh);
    w.Handle = [m, fromTheSetter](TMoveAction act) {
      if (fromTheSetter)
        m->Act = std::move(act);
      else
        GFactoryAct = [act](TKarvonaControl*) { act(); };
    };
    // Loaded once: a mesh loaded again makes its children again.
    w.Fire = [m, def, bodyDef] {
      if (m && !m->Def())
        m->LoadFromDefinition(bodyDef);
    };
    // A raise leaves the mesh whole without the material: its definition,
    // its group listed, a draw; the next load takes the material.
    w.Whole = [this, m, bodyDef] {
      EXPECT_EQ(m->Def(), bodyDef);
      ASSERT_EQ(m->Meshes().size(), 1u);
      EXPECT_EQ(m->MeshCollection().Count(), 1);
      m->SetNewViewport(&FViewport);
      m->RenderInternal();
      GFactoryAct = nullptr;
      TKarvonaMesh* reloaded = new TKarvonaMesh(m->Owner());
      reloaded->LoadFromDefinition(bodyDef);
      EXPECT_EQ(reloaded->GetMaterialSource(), GFactorySource.Get());
      EXPECT_TRUE(reloaded->TwoSide());
      EXPECT_FALSE(reloaded->Opaque());
    };
    return w;
  }

  TMeshMaterialFactory FPrevious = nullptr;
  TRootHolder FRows;
  const TTempFolder FDir{"karvona-factory-moves"};
  std::string FFile;
};
} // namespace

TEST_F(SceneMaterialFactoryMoves, EveryCallOfTheFactoryTimesEveryMove)
{
  const std::vector<TRoom> rooms = {
    {"the material factory, TKarvonaModel::LoadFromDefinition (its walk over the definition's nodes)",
     [&] { return BuildWorld(); }},
    {"the material factory, TKarvonaMesh::LoadFromDefinition of a mesh with a vertex group",
     [&] { return MeshWorld(false); }},
    {"a mesh's SetMaterialSource override, TKarvonaMesh::LoadFromDefinition (the factory's answer set)",
     [&] { return MeshWorld(true); }},
    {"the material factory, TKarvonaModel::SetSource (the file's load, then its embedding)",
     [&] { return SourceWorld(); }},
  };
  RunRooms(rooms, [this] { Renew(); });
}

// Moves of the factory's own: on the mesh it is asked for, on the definition
// the build walks, on the material it answers. The build stops where what
// it builds went, takes what the factory left, and the model is built again
// whole.
TEST_F(SceneMaterialFactoryMoves, TheFactoryChangesWhatIsBeingBuilt)
{
  struct TCase
  {
    const char* Name;
    std::function<void(TKarvonaModel& model, TKarvonaControl& mesh)> Act;
    // The meshes that hold the answer once the build returns; -1 where the
    // model went.
    int Answered;
  };
  TGuarded<TMaterialSource> other;
  const std::vector<TCase> cases = {
    {"free the mesh being loaded", [](TKarvonaModel&, TKarvonaControl& mesh) { mesh.Free(); }, 2},
    {"free the model", [](TKarvonaModel& model, TKarvonaControl&) { model.Free(); }, -1},
    {"clear the model, releasing the definition walked", [](TKarvonaModel& model, TKarvonaControl&) { model.Clear(); },
     0},
    {"load the model anew", [](TKarvonaModel& model, TKarvonaControl&) { model.LoadFromDefinition(MakeHeroDef("New")); },
     3},
    {"remove the mesh's definition from the model's definition",
     [](TKarvonaModel& model, TKarvonaControl& mesh) {
       if (auto* def = dynamic_cast<TTransformDef*>(mesh.Def()))
         dynamic_cast<TModelDef*>(model.Def())->RemoveChild(def);
     },
     2},
    {"remove a later mesh's definition from the model's definition",
     [](TKarvonaModel& model, TKarvonaControl&) {
       auto* def = dynamic_cast<TModelDef*>(model.Def());
       def->RemoveChild(def->FindChildById("Head", true));
     },
     2},
    {"free the camera and the light the build made",
     [](TKarvonaModel& model, TKarvonaControl&) {
       model.FindComponent("Cam1")->Free();
       model.FindComponent("Lamp")->Free();
     },
     3},
    {"set the material of the mesh being loaded",
     [&other](TKarvonaModel&, TKarvonaControl& mesh) {
       dynamic_cast<TKarvonaMesh&>(mesh).SetMaterialSource(other);
     },
     3},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    Renew();
    other = new TColorMaterialSource(FRows.Get());
    auto* model = new TKarvonaModel(FRows.Get());
    const TGuarded<TKarvonaModel> m(model);
    int calls = 0;
    GFactoryAct = [&, model](TKarvonaControl* mesh) {
      if (calls++ == 0)
        c.Act(*model, *mesh);
    };
    model->LoadFromDefinition(MakeHeroDef());
    GFactoryAct = nullptr;
    if (c.Answered < 0)
    {
      EXPECT_FALSE(m);
      continue;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(MeshesWithTheAnswer(*model), c.Answered);
    model->SetNewViewport(&FViewport);
    model->RenderInternal();
    model->LoadFromDefinition(MakeHeroDef());
    EXPECT_EQ(MeshesWithTheAnswer(*model), 3);
  }
  Renew();
}
