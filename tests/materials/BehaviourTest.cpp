/*
 * Checks how behaviours are attached to a material, replaced, applied and freed, mainly by the
 * order of their callbacks. A recording subclass and the fixture's attach and detach handlers
 * append to one shared Log, which the tests compare with the expected steps. A behaviour reaches a
 * material through an item of its collection, either directly with SetBehaviour or through the
 * source's AttachMaterialBehaviour. Tests clear the Log after their setup steps when just the
 * later ones matter.
 */
#include "MaterialTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/materials/Karvona.Material.Default.Nodes.h"
#include "platform/fmx/CallOut.h"

#include <cstring>

namespace
{
std::vector<std::string> Log;

// Records its steps; hands out a new block on every registration.
class TRecordingBehaviour : public TKarvonaMaterialBehaviour
{
public:
  using TKarvonaMaterialBehaviour::TKarvonaMaterialBehaviour;
  // Cleared by a test to make registration return false with the name, block and size left
  // untouched.
  bool Register = true;
  int Initialisations = 0;

  bool DoOnRegisterUniformBuffer(std::string& name, void*& ubo, int32_t& size) override
  {
    if (!Register)
      return false;
    name = "Extra";
    size = 16;
    ubo = AllocateBehaviourBlock(size);
    return true;
  }
  void DoOnInitializeUniformBuffer(TMaterial& material, bool& initialized) override
  {
    ++Initialisations;
    TKarvonaMaterialBehaviour::DoOnInitializeUniformBuffer(material, initialized);
  }
  void DoOnCreateShader(TKarvonaNodeBuilder&, TContextShaderKind kind) override { Note("create", kind); }
  // Shader updates leave no trace, so the expected logs list just create, remove, attach, detach
  // and apply steps.
  void DoOnUpdateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnRemoveShader(TKarvonaNodeBuilder&, TContextShaderKind kind) override { Note("remove", kind); }
  void Apply(TMaterial&, TContext3D&, TKarvonaMaterialBehaviourItem&) override { Log.push_back(Name() + " apply"); }

private:
  void Note(const char* step, TContextShaderKind kind)
  {
    // Any kind other than the vertex shader is logged as F.
    Log.push_back(Name() + " " + step + (kind == TContextShaderKind::VertexShader ? " V" : " F"));
  }
};

class Behaviour : public MaterialOnContext
{
protected:
  Behaviour()
  {
    // The Log is global and outlives each fixture, so entries from an earlier test must go first.
    Log.clear();
    B1->SetName("B1");
    B2->SetName("B2");
    for (TRecordingBehaviour* b : {B1.get(), B2.get()})
    {
      // The handler holds a plain pointer to the behaviour that owns it and reads the name when it
      // fires.
      b->OnAttached = [b](TObject*) { Log.push_back(b->Name() + " attached"); };
      b->OnDetached = [b](TObject*) { Log.push_back(b->Name() + " detached"); };
    }
  }
  // As members of the derived fixture, both behaviours are destroyed before anything the base
  // class holds.
  TObjectPtr<TRecordingBehaviour> B1{new TRecordingBehaviour(nullptr)};
  TObjectPtr<TRecordingBehaviour> B2{new TRecordingBehaviour(nullptr)};
};

TEST_F(Behaviour, HasABracedGuidThatSurvivesADefinition)
{
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(B1->UniqueID().size(), 38u);
  EXPECT_EQ(B1->UniqueID().front(), '{');
  EXPECT_NE(B1->UniqueID(), B2->UniqueID());
  TMaterialBehaviourDef def;
  B1->StoreToDefinition(&def);
  B2->LoadFromDefinition(&def);
  EXPECT_EQ(B2->UniqueID(), B1->UniqueID());
  TExtensionDef other;
  EXPECT_THROW(B1->LoadFromDefinition(&other), EInvalidCast);
}

TEST_F(Behaviour, ReplacingRunsRemoveStepsThenCreateSteps)
{
  TKarvonaMaterialBehaviourItem* item = Material().Behaviours()->Add();
  item->SetBehaviour(B1.get());
  // Drops the steps of attaching B1, so the list below holds the replacement alone: the old
  // behaviour is fully detached before the new one creates its shader parts.
  Log.clear();
  item->SetBehaviour(B2.get());
  EXPECT_EQ(Log, (std::vector<std::string>{"B1 remove V", "B1 remove F", "B1 detached", "B2 create V",
                                           "B2 create F", "B2 attached"}));
  EXPECT_TRUE(Material().ShaderProgramPending());
  Log.clear();
  // Setting the behaviour the item already holds must run no step at all.
  item->SetBehaviour(B2.get());
  EXPECT_TRUE(Log.empty());
}

TEST_F(Behaviour, ItemWithoutMaterialStaysUnchanged)
{
  // With no owner the collection has no material to build shaders for, so the item refuses the
  // behaviour and stays empty.
  TKarvonaMaterialBehaviourCollection orphan(nullptr);
  TKarvonaMaterialBehaviourItem* item = orphan.Add();
  item->SetBehaviour(B1.get());
  EXPECT_EQ(item->Behaviour(), nullptr);
  EXPECT_TRUE(Log.empty());
}

// A removal notice that is only an owner move keeps the behaviour; its free
// empties the item silently, without the detach steps.
TEST_F(Behaviour, AFreedBehaviourEmptiesTheItemSilently)
{
  FSource->AttachMaterialBehaviour(B1.get());
  EXPECT_TRUE(FSource->MaterialBehaviourAttached(B1.get()));
  EXPECT_EQ(Material().Behaviours()->Items(0)->DisplayName(), "_B1");
  // The notice arrives while B1 is still alive, so the item must keep it.
  Material().Behaviours()->Notification(B1.get(), opRemove);
  EXPECT_EQ(Material().Behaviours()->Items(0)->Behaviour(), B1.get());
  Log.clear();
  // This really frees B1. The item must let go of its pointer, or the Apply below would reach a
  // dead object.
  B1.reset();
  EXPECT_EQ(Material().Behaviours()->Items(0)->Behaviour(), nullptr);
  Material().Behaviours()->Items(0)->Apply(Material(), *FContext);
  EXPECT_TRUE(Log.empty());
}

// A behaviour's events are fired for its material's collection, whose owner
// is the source holding that material: what frees the source or an owner of
// it (a model with its meshes) frees the collection, and the call-out
// switch's moves free along that chain.
TEST_F(Behaviour, TheCollectionIsOwnedByItsMaterialsSource)
{
  TObjectPtr<TComponent> root(new TComponent(nullptr));
  // The raw pointer is not deleted here, because root owns the source and frees it.
  auto* source = new TKarvonaDefaultMaterialSource(root.get());
  TKarvonaMaterialBehaviourCollection* collection = source->DefaultMaterial()->Behaviours();
  EXPECT_EQ(collection->GetOwner(), source);
  // The chain runs from the nearest owner outwards: the source first, then the root that owns it.
  EXPECT_EQ(callout::ChainOf(collection), (std::vector<TObject*>{source, root.get()}));
  TKarvonaMaterialBehaviourCollection loose(nullptr);
  EXPECT_EQ(loose.GetOwner(), nullptr);
}

TEST_F(Behaviour, TwoMaterialsSharingABehaviourInitialiseItOnce)
{
  TObjectPtr<TKarvonaDefaultMaterialSource> other(new TKarvonaDefaultMaterialSource(nullptr));
  FSource->AttachMaterialBehaviour(B1.get());
  other->AttachMaterialBehaviour(B1.get());
  Material().DoApplyBehaviours(*FContext);
  other->DefaultMaterial()->DoApplyBehaviours(*FContext);
  // Each material runs its own create, attach and apply steps, but the initialised state lives in
  // the shared behaviour, so the second material finds it set.
  EXPECT_EQ(B1->Initialisations, 1);
  EXPECT_TRUE(B1->Initialized());
  EXPECT_EQ(Log, (std::vector<std::string>{"B1 create V", "B1 create F", "B1 attached", "B1 create V", "B1 create F",
                                           "B1 attached", "B1 apply", "B1 apply"}));
}

TEST_F(Behaviour, FalseRegistrationKeepsTheBlock)
{
  TKarvonaMaterialBehaviourItem* item = Material().Behaviours()->Add();
  item->SetBehaviour(B1.get());
  item->OnRegisterUniformBuffer(Material(), *FContext, nullptr);
  void* block = item->UBO();
  // The first registration must yield a block, or the comparisons below would hold for two null
  // pointers.
  ASSERT_NE(block, nullptr);
  B1->Register = false;
  item->OnRegisterUniformBuffer(Material(), *FContext, nullptr);
  EXPECT_EQ(item->UBO(), block);
  B1->Register = true;
  item->OnRegisterUniformBuffer(Material(), *FContext, nullptr); // a new hand-out of the same size is dropped
  EXPECT_EQ(item->UBO(), block);
  EXPECT_EQ(item->UBOSize(), 16);
}
} // namespace
