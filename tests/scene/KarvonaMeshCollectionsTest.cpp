// The read-only collections and the material operations over a mesh tree.
#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/materials/Karvona.Material.Behaviour.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "lib/scene/Karvona.Mesh.Collections.h"
#include "tests/scene/MeshTestSupport.h"
#include "tests/support/QuietBehaviour.h"

namespace
{
// A render-pass controller that is also a component.
class TPassComponent : public TComponent, public TFakeController
{
public:
  using TComponent::TComponent;
};

// Default material sources need the default context class.
class KarvonaMeshCollections : public MeshRenderTest
{
protected:
  // mesh with sub-meshes a and b; b has grandchild c.
  void SetUp() override
  {
    MeshRenderTest::SetUp();
    Mesh = Make<TKarvonaMesh>("M");
    A = Make<TKarvonaMesh>("A");
    B = Make<TKarvonaMesh>("B");
    C = Make<TKarvonaMesh>("C");
    A->SetParent(Mesh);
    B->SetParent(Mesh);
    // The grandchild tells the two kinds of reach apart: the mesh collection stops at A and B,
    // while the material operations go down to C.
    C->SetParent(B);
  }
  // The source is owned by FRoot, so tests need not free it. Its name matters, because the
  // materials collection shows it as the item's display name.
  TKarvonaDefaultMaterialSource* MakeSource(const std::string& name)
  {
    auto* source = new TKarvonaDefaultMaterialSource(FRoot.get());
    source->SetName(name);
    return source;
  }
  // Rebuilds the collections as a notification does.
  void Rebuild() { Mesh->Notification(nullptr, opInsert); }

  TKarvonaMesh* Mesh = nullptr;
  TKarvonaMesh* A = nullptr;
  TKarvonaMesh* B = nullptr;
  TKarvonaMesh* C = nullptr;
};

TEST_F(KarvonaMeshCollections, MaterialsAreDistinctAndMeshesDirectOnly)
{
  // The collection is empty before the first rebuild and stays empty after it, because meshes
  // without a material source add no item.
  EXPECT_EQ(Mesh->Materials().Count(), 0);
  Rebuild();
  EXPECT_EQ(Mesh->Materials().Count(), 0);
  // Only A and B are listed, in the order they were parented; C belongs to B's own collection.
  ASSERT_EQ(Mesh->MeshCollection().Count(), 2);
  EXPECT_EQ(Mesh->MeshCollection().Item(0).Mesh(), A);
  EXPECT_EQ(Mesh->MeshCollection().Item(1).Mesh(), B);
  EXPECT_EQ(Mesh->MeshCollection().Item(1).DisplayName(), "B");

  TKarvonaDefaultMaterialSource* shared = MakeSource("Shared");
  A->SetMaterialSource(shared);
  C->SetMaterialSource(shared);
  Rebuild();
  // Two meshes use the same source, yet it is listed once: items stand for distinct sources, not
  // for users.
  ASSERT_EQ(Mesh->Materials().Count(), 1);
  EXPECT_EQ(Mesh->Materials().Item(0).DisplayName(), "Shared");
}

TEST_F(KarvonaMeshCollections, EnvironmentMappingTakesOnlyARenderPassController)
{
  TKarvonaDefaultMaterialSource* first = MakeSource("First");
  TKarvonaDefaultMaterialSource* second = MakeSource("Second");
  A->SetMaterialSource(first);
  C->SetMaterialSource(second);

  // FRoot is a component but no render-pass controller, so the call leaves the materials as they
  // are instead of raising.
  Mesh->SetEnvironmentMapping(FRoot.get(), 0.5f, 0.25f);
  EXPECT_FALSE(first->DefaultMaterial()->Environment());
  EXPECT_FALSE(second->DefaultMaterial()->Environment());

  // The mapping call takes a component and needs a controller in it, hence a class that is both.
  // Two passes are made so that unsetting one can be told from unsetting the other.
  auto* pass = new TPassComponent(FRoot.get());
  auto* otherPass = new TPassComponent(FRoot.get());
  Mesh->SetEnvironmentMapping(pass, 0.5f, 0.25f);
  // The second source is used only by the grandchild C, so this shows the mapping going below the
  // direct sub-meshes.
  EXPECT_TRUE(second->DefaultMaterial()->Environment());
  EXPECT_EQ(second->GetEnvironmentPass(), pass);
  EXPECT_FLOAT_EQ(second->DefaultMaterial()->GetReflectionPower(), 0.5f);

  // Called on C, this rebinds only the second material. The first stays bound to `pass`, so the
  // next call, which unsets by pass, clears the first and skips the second.
  C->SetEnvironmentMapping(otherPass, 0.5f, 0.25f);
  Mesh->UnsetEnvironmentMapping(pass);
  EXPECT_FALSE(first->DefaultMaterial()->Environment());
  EXPECT_EQ(first->GetEnvironmentPass(), nullptr);
  EXPECT_TRUE(second->DefaultMaterial()->Environment()); // bound to the other pass
  // Unlike UnsetEnvironmentMapping, this clears a mapping whatever pass it is bound to.
  Mesh->UnsetAllEnvironmentMappings();
  EXPECT_FALSE(second->DefaultMaterial()->Environment());
}

TEST_F(KarvonaMeshCollections, PBRPropertiesSwitchReflectionsAndRefractionsOff)
{
  TKarvonaDefaultMaterialSource* source = MakeSource("S");
  C->SetMaterialSource(source);
  // Both are switched on beforehand, so that the false results below can only come from the PBR
  // call.
  source->DefaultMaterial()->SetReflections(true);
  source->DefaultMaterial()->SetRefractions(true);
  // The last three arguments are the ambient occlusion, roughness and metallic biases, in that
  // order; distinct values would expose a mix-up.
  Mesh->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
  EXPECT_FALSE(source->DefaultMaterial()->Reflections());
  EXPECT_FALSE(source->DefaultMaterial()->Refractions());
  EXPECT_FLOAT_EQ(source->DefaultMaterial()->GetAOBias(), 0.3f);
  EXPECT_FLOAT_EQ(source->DefaultMaterial()->GetRoughnessBias(), 0.4f);
  EXPECT_FLOAT_EQ(source->DefaultMaterial()->GetMetallicBias(), 0.5f);
}

TEST_F(KarvonaMeshCollections, ABehaviourItemAttachesItsBehaviourToTheTree)
{
  TKarvonaDefaultMaterialSource* source = MakeSource("S");
  C->SetMaterialSource(source);
  auto* behaviour = new TQuietBehaviour(FRoot.get());
  // Add returns the base item type, so the cast is needed to reach SetBehaviour.
  auto* item = static_cast<TKarvonaMeshBehaviourCollectionItem*>(Mesh->Behaviours().Add());
  item->SetBehaviour(behaviour);
  // Setting the behaviour on one item attaches it to the mesh itself and to the material source of
  // the grandchild C.
  EXPECT_TRUE(source->MaterialBehaviourAttached(behaviour));
  EXPECT_TRUE(Mesh->MaterialBehaviourAttached(behaviour));

  Rebuild(); // the rebuild lists what is attached
  ASSERT_EQ(Mesh->Behaviours().Count(), 1);
  EXPECT_EQ(Mesh->Behaviours().Item(0).Behaviour(), behaviour);
  // The item is fetched from the collection again rather than through `item`, because the rebuild
  // has listed the attached behaviours anew. Setting null detaches the behaviour from the whole
  // tree, not just from the item.
  Mesh->Behaviours().Item(0).SetBehaviour(nullptr);
  EXPECT_FALSE(source->MaterialBehaviourAttached(behaviour));
}

TEST_F(KarvonaMeshCollections, AFreedMaterialSourceLeavesTheCollectionsAndTheMeshes)
{
  TKarvonaDefaultMaterialSource* source = MakeSource("S");
  A->SetMaterialSource(source);
  B->SetMaterialSource(source);
  Rebuild();
  ASSERT_EQ(Mesh->Materials().Count(), 1);
  // Both users must drop their pointer when the source goes; otherwise A and B would be left
  // pointing at freed memory.
  source->Free();
  EXPECT_EQ(A->GetMaterialSource(), nullptr);
  EXPECT_EQ(B->GetMaterialSource(), nullptr);
  EXPECT_EQ(Mesh->Materials().Count(), 0); // rebuilt by the removal notice
}
} // namespace
