// Deep duplication of a node tree, the way the demo copies its character.
#include "SceneTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/Log.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace
{
// A node with every kind of field a copy treats differently.
class TFixtureNode : public TKarvonaTransform
{
  KARVONA_CLASS(TFixtureNode, TKarvonaTransform, "Tests.Scene")

public:
  using TKarvonaTransform::TKarvonaTransform;

  // Guarded, as a game's references should be: a handler may free what
  // they name while the tree is copied.
  TGuarded<TKarvonaControl> Target;      // inside the copied tree
  TGuarded<TComponent> Outside;          // owned outside it
  TGuarded<TMaterialSource> Material;    // shared by the copies
  TPosition3D Offset;                    // copied through Assign
  TMatrix3D Record = TMatrix3D::Identity();
  TNotifyEvent OnPing;
  std::vector<int> Samples;              // never copied
};
} // namespace

KARVONA_FIELDS(TFixtureNode)
{
  fields.Object("Target", &TFixtureNode::Target, ffReference)
    .Object("Outside", &TFixtureNode::Outside, ffReference)
    .Object("Material", &TFixtureNode::Material, ffReference)
    .Object("Offset", &TFixtureNode::Offset)
    .Value("Record", &TFixtureNode::Record)
    .Value("OnPing", &TFixtureNode::OnPing)
    .DynArray("Samples");
}

namespace
{
// Root (parented to Scene) owns A and a material source; A owns B, which is
// parented to A and registered in it.
class KarvonaDuplicator : public SceneTest
{
protected:
  void SetUp() override
  {
    Scene = Make<TKarvonaTransform>("Scene");
    Outside = Make<TKarvonaTransform>("Outside");
    Root = Make<TFixtureNode>("Root");
    Root->SetParent(Scene);
    Root->SetQualifiedName("root");
    Root->Position().SetPoint({1, 2, 3});
    Root->RotationAngle().SetPoint({10, 20, 30});
    A = Make<TFixtureNode>("A", Root);
    A->SetParent(Root);
    A->SetQualifiedName("a");
    A->Position().SetPoint({0.5f, 0, 0});
    Material = Make<TColorMaterialSource>("Candy", Root);
    B = Make<TFixtureNode>("B", A);
    B->SetParent(A);
    B->SetQualifiedName("b");
    B->Scale().SetPoint({2, 2, 2});

    A->Target = B;
    A->Outside = Outside;
    A->Material = Material;
    A->Offset.SetPoint({7, 8, 9});
    A->Record = TMatrix3D::CreateTranslation({4, 5, 6});
    A->OnPing = [this](TObject* sender) { Pinged.push_back(sender); };
    A->Samples = {1, 2, 3};

    Def = std::shared_ptr<TCustomDef>(new TTransformDef(), [this](TCustomDef* def) {
      ++DefsFreed;
      def->Free();
    });
    Root->SetOwnedDef(Def);
  }
  // The definition's deleter counts in this fixture: everything that holds
  // it goes while the fixture is whole.
  void TearDown() override
  {
    Def.reset();
    FRoot.reset();
    // Those a handler freed too (they wait for a safe point).
    ProcessDeferredFrees();
  }
  // A fresh fixture for the next row of a table.
  void Renew()
  {
    TearDown();
    FRoot.reset(new TComponent(nullptr));
    SetUp();
  }

  static TFixtureNode* Child(TComponent* owner, const std::string& name)
  {
    for (int i = 0; i < owner->ComponentCount(); ++i)
      if (owner->Components(i)->Name() == name)
        return dynamic_cast<TFixtureNode*>(owner->Components(i));
    return nullptr;
  }

  // A copy's handlers may free the holder: the copying ends with it.
  std::vector<TComponent*> CopyInto(TComponent* holder, int count)
  {
    const TGuarded<TComponent> alive(holder);
    std::vector<TComponent*> copies;
    for (int i = 0; i < count && alive; ++i)
      copies.push_back(Root->Duplicate(holder, false));
    return copies;
  }

  TKarvonaTransform* Scene = nullptr;
  TKarvonaTransform* Outside = nullptr;
  TFixtureNode* Root = nullptr;
  TFixtureNode* A = nullptr;
  TFixtureNode* B = nullptr;
  TColorMaterialSource* Material = nullptr;
  std::shared_ptr<TCustomDef> Def;
  int DefsFreed = 0;
  std::vector<TObject*> Pinged;
};

struct TMatrices
{
  TMatrix3D Local[3], Absolute[3];
};

TMatrices MatricesOf(std::initializer_list<TControl3D*> controls)
{
  TMatrices m;
  int i = 0;
  for (TControl3D* c : controls)
  {
    m.Local[i] = c->LocalMatrix();
    m.Absolute[i] = c->AbsoluteMatrix();
    ++i;
  }
  return m;
}

TEST_F(KarvonaDuplicator, SixteenCopiesIntoOneHolder)
{
  const TMatrices before = MatricesOf({Root, A, B});
  TObjectPtr<TComponent> holder(new TComponent(nullptr));
  TLogCapture log;
  const std::vector<TComponent*> copies = CopyInto(holder.get(), 16);

  ASSERT_EQ(holder->ComponentCount(), 16);
  for (size_t i = 0; i < copies.size(); ++i)
  {
    SCOPED_TRACE(i);
    auto* root = dynamic_cast<TFixtureNode*>(copies[i]);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Owner(), holder.get());
    EXPECT_EQ(root->Parent(), nullptr);
    if (i == 0)
      EXPECT_EQ(root->Name(), "Root");
    else
      EXPECT_TRUE(IsGeneratedName(root->Name(), "FixtureNode")) << root->Name();
    EXPECT_EQ(root->QualifiedName(), "root");
    EXPECT_EQ(root->Def(), Def.get());

    // The material source is not copied; the copy owns A alone.
    ASSERT_EQ(root->ComponentCount(), 1);
    TFixtureNode* a = Child(root, "A");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, A);
    TFixtureNode* b = Child(a, "B");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b, B);

    EXPECT_EQ(a->Target, b);
    EXPECT_EQ(a->Outside, nullptr);
    EXPECT_EQ(a->Material, Material);
    EXPECT_EQ(a->Offset.Point(), TPoint3D(7, 8, 9));
    EXPECT_TRUE(SameBits(a->Record, A->Record));
    EXPECT_TRUE(a->Samples.empty());
    ASSERT_TRUE(a->OnPing);
    (void)FireEvent({}, a->OnPing, a);

    EXPECT_EQ(a->Parent(), root);
    EXPECT_EQ(b->Parent(), a);
    EXPECT_EQ(root->FindControlByDeepSearch("a"), a);
    EXPECT_EQ(a->Controls().Count(), 1);
    EXPECT_EQ(a->FindControlByDeepSearch("b"), b);
    EXPECT_EQ(a->Position().Point(), A->Position().Point());
    EXPECT_EQ(b->Scale().Point(), TPoint3D(2, 2, 2));
    EXPECT_TRUE(SameBits(root->LocalMatrix(), Root->LocalMatrix()));
    EXPECT_TRUE(SameBits(b->LocalMatrix(), B->LocalMatrix()));
    EXPECT_EQ(root->RotationAngle().Point(), Root->RotationAngle().Point());
  }
  EXPECT_EQ(Pinged.size(), 16u);

  // One warning of each kind per copy, and a notice per copied node.
  const std::vector<std::string> lines = log.Lines();
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(count("<WARNING> failed to resolve parent object - duplicated object not found for TFixtureNode."), 16);
  EXPECT_EQ(count("<WARNING> failed to resolve parent object - duplicated object not found for TFixtureNode.Root"), 1);
  EXPECT_EQ(count("<WARNING> [RawDuplicate] Class ignored for duplication TColorMaterialSource"), 16);
  EXPECT_EQ(count("<NOTICE> DynArray field ignored TFixtureNode.Samples"), 48);
  EXPECT_EQ(lines.size(), 16u * 5);

  // The source is untouched.
  const TMatrices after = MatricesOf({Root, A, B});
  EXPECT_TRUE(SameBits(before, after));
  EXPECT_EQ(Root->Parent(), Scene);
  EXPECT_EQ(A->Target, B);
  EXPECT_EQ(Root->Controls().Count(), 1);
  EXPECT_EQ(Root->Owner(), FRoot.get());
  EXPECT_EQ(Root->ComponentCount(), 2);
}

TEST_F(KarvonaDuplicator, CopiesIntoTheSourcesOwnerTakeGeneratedNames)
{
  TComponent* copy = Root->Duplicate(FRoot.get(), false);
  EXPECT_TRUE(IsGeneratedName(copy->Name(), "FixtureNode")) << copy->Name();
  EXPECT_EQ(Root->Name(), "Root");
  // Owned components keep their names inside their own copied owner.
  EXPECT_NE(Child(copy, "A"), nullptr);

  // The demo names its copies itself; those names stay.
  for (int i = 1; i <= 4; ++i)
  {
    TComponent* named = Root->Duplicate(FRoot.get(), false);
    named->SetName("Copy" + std::to_string(i));
    EXPECT_EQ(named->Name(), "Copy" + std::to_string(i));
  }
}

TEST_F(KarvonaDuplicator, FreeingInAnyOrderFreesTheDefinitionOnce)
{
  enum class TOrder { OriginalsFirst, CopiesFirst, Interleaved };
  for (TOrder order : {TOrder::OriginalsFirst, TOrder::CopiesFirst, TOrder::Interleaved})
  {
    SCOPED_TRACE(static_cast<int>(order));
    Def.reset();
    FRoot.reset(new TComponent(nullptr));
    DefsFreed = 0;
    SetUp();
    TObjectPtr<TComponent> holder(new TComponent(nullptr));
    std::vector<TComponent*> copies = CopyInto(holder.get(), 4);
    Def.reset();
    switch (order)
    {
    case TOrder::OriginalsFirst:
      FRoot.reset();
      EXPECT_EQ(DefsFreed, 0);
      holder.reset();
      break;
    case TOrder::CopiesFirst:
      holder.reset();
      EXPECT_EQ(DefsFreed, 0);
      FRoot.reset();
      break;
    case TOrder::Interleaved:
      copies[1]->Free();
      B->Free();
      copies[3]->Free();
      Root->Free();
      EXPECT_EQ(DefsFreed, 0);
      Child(copies[0], "A")->Free();
      holder.reset();
      FRoot.reset();
      break;
    }
    EXPECT_EQ(DefsFreed, 1);
  }
}

TEST_F(KarvonaDuplicator, RegisteredChildrenOwnedElsewhereAreLeftOut)
{
  // Registered in A but owned by the scene: not part of the copied tree.
  auto* stray = Make<TKarvonaTransform>("Stray");
  stray->SetParent(A);
  stray->SetQualifiedName("stray");
  TObjectPtr<TComponent> holder(new TComponent(nullptr));
  TLogCapture log;
  TComponent* copy = Root->Duplicate(holder.get(), false);
  TFixtureNode* a = Child(copy, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FindControlByDeepSearch("stray"), nullptr);
  EXPECT_EQ(a->FindControlByDeepSearch("b"), Child(a, "B"));
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "<WARNING> TKarvonaControl.DoDuplicate - cannot find duplicated control stray"),
            lines.end());
}

// The warning about a control that was not copied goes to the log's sink, a
// game's code: it may free the node being copied from, its copy, or the
// control named.
TEST_F(KarvonaDuplicator, ALogSinkFreeingANodeWhileItsControlsAreCopiedEndsThatCopyCleanly)
{
  bool first = true;
  for (const std::string which : {"source", "copy", "stray"})
  {
    SCOPED_TRACE(which);
    if (!std::exchange(first, false))
      Renew();
    auto* stray = Make<TKarvonaTransform>("Stray");
    stray->SetParent(A);
    stray->SetQualifiedName("stray");
    auto* other = Make<TKarvonaTransform>("Other");
    other->SetParent(A);
    other->SetQualifiedName("other");
    TObjectPtr<TComponent> holder(new TComponent(nullptr));
    TGuarded<TComponent> freed;
    bool fired = false;
    const TLogSink previous = Log.SetSink([&](const std::string& line) {
      if (line.find("cannot find duplicated control") == std::string::npos || fired)
        return;
      fired = true;
      TComponent* target = which == "source" ? static_cast<TComponent*>(A) : stray;
      if (which == "copy")
      {
        target = holder->ComponentCount() > 0 ? Child(holder->Components(0), "A") : nullptr;
      }
      ASSERT_NE(target, nullptr);
      freed = target;
      target->Free();
    });
    (void)Root->Duplicate(holder.get(), false);
    (void)Log.SetSink(previous);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(freed);
  }
}

// So does the notice about a field a copy leaves out: a sink that frees the
// node being copied or its copy ends that copy there.
TEST_F(KarvonaDuplicator, ALogSinkFreeingANodeWhileItsFieldsAreCopiedEndsThatCopyCleanly)
{
  bool first = true;
  for (const std::string which : {"source", "copy"})
  {
    SCOPED_TRACE(which);
    if (!std::exchange(first, false))
      Renew();
    TObjectPtr<TComponent> holder(new TComponent(nullptr));
    TGuarded<TComponent> freed;
    bool fired = false;
    const TLogSink previous = Log.SetSink([&](const std::string& line) {
      if (line.find("DynArray field ignored") == std::string::npos || fired)
        return;
      fired = true;
      TComponent* target = which == "source" ? static_cast<TComponent*>(Root)
                           : holder->ComponentCount() > 0 ? holder->Components(0)
                                                          : nullptr;
      ASSERT_NE(target, nullptr);
      freed = target;
      target->Free();
    });
    (void)Root->Duplicate(holder.get(), false);
    (void)Log.SetSink(previous);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(freed);
  }
}
} // namespace
