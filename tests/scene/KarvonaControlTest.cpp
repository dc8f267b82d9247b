/*
 * Checks how scene nodes behave when they are named, registered, searched, moved, transformed,
 * drawn, proxied and freed. Tests build small trees through the fixture's Make, where ownership,
 * parenting and registration under a key are three separate links that can point at different
 * nodes. A node is usually given its parent first and its qualified name second, because setting
 * the name is what registers it with that parent; AddControl registers directly instead. The
 * searches then walk down those keys, and the freeing tests check that a key goes away with its
 * control, whichever side dies first.
 */
#include "SceneTestSupport.h"

#include "platform/fmx/Texture.h"
#include "tests/context/FakeFrameBuffer.h"
#include "tests/context/RecordingContext.h"

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "platform/fmx/Objects3D.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/rtl/Guid.h"

#include <numbers>

namespace
{
// A node that answers a referenced name, as meshes do.
class TReferencingNode : public TKarvonaTransform
{
  KARVONA_CLASS(TReferencingNode, TKarvonaTransform, "Tests.Scene")

public:
  using TKarvonaTransform::TKarvonaTransform;
  // Handed back as it stands, even when empty, since the override below reports success in every
  // case.
  std::string Referenced;

protected:
  bool TryGetReferencedName(std::string& name) const override
  {
    name = Referenced;
    return true;
  }
};

using KarvonaControl = SceneTest;

TEST_F(KarvonaControl, NamesStayUnique)
{
  auto* node = Make<TKarvonaTransform>();
  node->SetName("Fresh");
  EXPECT_EQ(node->Name(), "Fresh");
  node->SetName("");
  EXPECT_EQ(node->Name(), "");

  // Its own current name and another component's name (any letter case)
  // count as taken.
  node->SetName("Walker");
  node->SetName("Walker");
  EXPECT_TRUE(IsGeneratedName(node->Name(), "KarvonaTransform")) << node->Name();
  Make<TKarvonaTransform>("Runner");
  node->SetName("RUNNER");
  EXPECT_TRUE(IsGeneratedName(node->Name(), "KarvonaTransform")) << node->Name();

  std::vector<TKarvonaTransform*> copies;
  for (int i = 1; i <= 4; ++i)
    copies.push_back(Make<TKarvonaTransform>("Copy" + std::to_string(i)));
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(copies[i - 1]->Name(), "Copy" + std::to_string(i));
}

TEST_F(KarvonaControl, NameStaysWhenEveryGeneratedNameIsTaken)
{
  // The same GUID every time: the first generated name is then always taken.
  TGuidRandomSourceOverride pinned([] { return uint64_t{0x0123456789abcdefULL}; });
  // The steps are: "Same" set again is taken by the node itself, so it gets the pinned generated
  // name. The second node then asks for that name, finds it taken, generates the identical one,
  // finds that taken as well, and keeps "Other" without raising.
  auto* first = Make<TKarvonaTransform>("Same");
  first->SetName("Same");
  ASSERT_TRUE(IsGeneratedName(first->Name(), "KarvonaTransform"));
  auto* second = Make<TKarvonaTransform>("Other");
  EXPECT_NO_THROW(second->SetName(first->Name()));
  EXPECT_EQ(second->Name(), "Other");
}

TEST_F(KarvonaControl, RegistersUnderQualifiedNames)
{
  auto* parent = Make<TKarvonaTransform>("Parent");
  parent->SetQualifiedName("parent");
  auto* child = Make<TKarvonaTransform>("Child");
  // The parent has to be set before the qualified name, so that the name lands in that parent's
  // table. Grandchild is therefore a key of child, not of parent, and only a deep search from
  // parent reaches it.
  child->SetParent(parent);
  child->SetQualifiedName("child");
  auto* grandchild = Make<TKarvonaTransform>("Grandchild");
  grandchild->SetParent(child);
  grandchild->SetQualifiedName("grandchild");

  EXPECT_EQ(parent->FindControlByDeepSearch("grandchild"), grandchild);
  EXPECT_EQ(parent->FindControlByDeepSearch("child"), child);
  // A node's own qualified name is not part of its search: only keys registered at or below it
  // count. An empty name finds nothing either.
  EXPECT_EQ(parent->FindControlByDeepSearch("parent"), nullptr);
  EXPECT_EQ(parent->FindControlByDeepSearch(""), nullptr);
  EXPECT_EQ(parent->GetControlName(child), "child");

  auto* other = Make<TKarvonaTransform>();
  EXPECT_EQ(MessageOf([&] { parent->AddControl("child", other); }), "control \"child\" already exists in parent");
  // The refused add leaves the table as it was. The count is 1, not 2, because grandchild is
  // registered in child.
  EXPECT_EQ(parent->Controls().Count(), 1);
  // Registering with a parent that has the key raises there.
  other->SetParent(parent);
  EXPECT_EQ(MessageOf([&] { other->SetQualifiedName("child"); }), "control \"child\" already exists in parent");

  // A control under several keys loses all of them at once.
  parent->AddControl("alias", child);
  parent->RemoveControl(child);
  EXPECT_EQ(parent->Controls().Count(), 0);
  // Removing a key that was never registered does nothing and must not raise.
  parent->RemoveControl("absent");
}

TEST_F(KarvonaControl, SearchesByDefinition)
{
  TCustomDef parentDef, childDef, strayDef;
  auto* parent = Make<TKarvonaTransform>();
  parent->SetDef(&parentDef);
  auto* child = Make<TKarvonaTransform>();
  child->SetParent(parent);
  child->SetQualifiedName("child");
  child->SetDef(&childDef);

  // Unlike the search by name, the search by definition includes the node it starts from. A null
  // definition matches nothing.
  EXPECT_EQ(parent->FindControlByDefDeepSearch(&parentDef), parent);
  EXPECT_EQ(parent->FindControlByDefDeepSearch(&childDef), child);
  EXPECT_EQ(parent->FindControlByDefDeepSearch(&strayDef), nullptr);
  EXPECT_EQ(parent->FindControlByDefDeepSearch(nullptr), nullptr);
}

TEST_F(KarvonaControl, CollectsByKeyAndByReferencedName)
{
  auto* parent = Make<TKarvonaTransform>();
  auto* byKey = Make<TKarvonaTransform>();
  byKey->SetParent(parent);
  byKey->SetQualifiedName("leg");
  auto* referencing = Make<TReferencingNode>();
  referencing->Referenced = "leg";
  // Placed below the node that matches by key, so the search has to continue past a match to find
  // this one. Its own key "leg_mesh" differs from "leg", which leaves the referenced name as the
  // only reason it is found.
  referencing->SetParent(byKey);
  referencing->SetQualifiedName("leg_mesh");

  TDictionary<TComponent*, bool> found;
  parent->FindControlsByDeepSearch("leg", &found);
  ASSERT_EQ(found.Count(), 2);
  // The stored value tells how the control was found: false for a match by key, true for a match
  // by referenced name.
  EXPECT_FALSE(found.Items(byKey));
  EXPECT_TRUE(found.Items(referencing));

  EXPECT_EQ(MessageOf([&] { parent->FindControlsByDeepSearch("leg", nullptr); }), "result list not assigned");
  parent->FindControlsByDeepSearch("", nullptr); // the empty name: nothing, not even the check
}

TEST_F(KarvonaControl, NoKeyOutlivesItsControl)
{
  auto* first = Make<TKarvonaTransform>();
  first->SetQualifiedName("first");
  auto* second = Make<TKarvonaTransform>();
  auto* node = Make<TKarvonaTransform>("Node");
  node->SetParent(first);
  node->SetQualifiedName("one");
  node->SetQualifiedName("two");
  node->SetName("Renamed");
  node->SetParent(second);
  // Neither the second qualified name, the new component name nor the new parent removes an
  // earlier registration, so first still holds "one" and "two". Freeing the node must clear both,
  // although first is no longer its parent.
  ASSERT_EQ(first->Controls().Count(), 2);
  node->Free();
  EXPECT_EQ(first->Controls().Count(), 0);

  // A registering control that goes first leaves its children nothing to
  // undo.
  auto* child = Make<TKarvonaTransform>();
  child->SetParent(second);
  child->SetQualifiedName("child");
  second->Free();
  child->Free();
}

// A delete without Free skips the farewell that unregisters; the watch the
// two sides share still clears both.
TEST_F(KarvonaControl, NoKeyOutlivesAControlDeletedWithoutFree)
{
  auto* registrar = Make<TKarvonaTransform>();
  // Created with no owner because the test deletes it by hand; an owner would hold it as well.
  auto* node = new TKarvonaTransform(nullptr);
  registrar->AddControl("node", node);
  // A second key for the same node, so that the delete has more than one entry to clear.
  registrar->AddControl("alias", node);
  delete node;
  EXPECT_EQ(registrar->Controls().Count(), 0);

  // The registrar deleted: its control's later free must not reach it.
  auto* deletedRegistrar = new TKarvonaTransform(nullptr);
  auto* kept = Make<TKarvonaTransform>();
  deletedRegistrar->AddControl("kept", kept);
  delete deletedRegistrar;
  kept->Free();

  // Unregistered before the delete: nothing is left to clear.
  auto* unregistered = new TKarvonaTransform(nullptr);
  registrar->AddControl("gone", unregistered);
  registrar->RemoveControl("gone");
  delete unregistered;
  EXPECT_EQ(registrar->Controls().Count(), 0);
}

TEST_F(KarvonaControl, MovesARegistration)
{
  auto* from = Make<TKarvonaTransform>();
  auto* to = Make<TKarvonaTransform>();
  to->SetQualifiedName("to");
  auto* node = Make<TKarvonaTransform>("Node", from);
  node->SetParent(from);
  node->SetQualifiedName("node");
  from->AddControl("alias", node);

  // One call changes the registration, the owner and the parent together. The "alias" key leaves
  // the old registrar too, which is why its count falls from 2 to 0.
  from->MoveControlTo(node, to);
  EXPECT_EQ(from->Controls().Count(), 0);
  EXPECT_EQ(to->FindControlByDeepSearch("node"), node);
  EXPECT_EQ(node->Owner(), to);
  EXPECT_EQ(node->Parent(), to);

  // A key the new owner has already leaves everything where it was.
  auto* back = Make<TKarvonaTransform>("Back", to);
  back->SetParent(to);
  back->SetQualifiedName("back");
  from->AddControl("node", Make<TKarvonaTransform>());
  // The message ends after "in " because the target node has no name. The clash must be found
  // before anything is changed, since owner and key are expected to be intact afterwards.
  EXPECT_EQ(MessageOf([&] { to->MoveControlTo(node, from); }), "control \"node\" already exists in ");
  EXPECT_EQ(node->Owner(), to);
  EXPECT_EQ(to->GetControlName(node), "node");
}

TEST_F(KarvonaControl, RebuildsTheLocalMatrixFromTheQuaternion)
{
  auto* node = Make<TKarvonaTransform>();
  node->Scale().SetPointNoChange({2, 2, 2});
  node->SetQuaternion(TQuaternion3D::Create({0, 0, 1}, std::numbers::pi_v<float> / 2));
  node->Position().SetPointNoChange({1, 2, 3});
  node->RotationCenter().SetPointNoChange({5, 5, 5}); // not used
  node->RebuildLocalMatrix();
  // Points are row vectors, so scaling applies first, then rotation, then translation: (1,0,0)
  // doubles to (2,0,0), a quarter turn about Z gives (0,2,0), and adding (1,2,3) gives (1,4,3).
  const TPoint3D mapped = TPoint3D(1, 0, 0) * node->LocalMatrix();
  EXPECT_NEAR(mapped.X, 1, 1e-5);
  EXPECT_NEAR(mapped.Y, 4, 1e-5);
  EXPECT_NEAR(mapped.Z, 3, 1e-5);

  // Changes within the tolerances are left out.
  node->SetQuaternion(TQuaternion3D::Identity());
  node->Scale().SetPointNoChange({1.00005f, 1, 1});
  node->Position().SetPointNoChange({0.0005f, 0, 0});
  node->RebuildLocalMatrix();
  // Compared bit by bit, not nearly: a scale off by 0.00005 and a position off by 0.0005 must
  // leave no trace in the matrix.
  EXPECT_TRUE(SameBits(node->LocalMatrix(), TMatrix3D::Identity()));
}

TEST_F(KarvonaControl, AppliesALocalMatrix)
{
  auto* camera = Make<TCamera>();
  camera->RotationAngle().SetPoint({10, 20, 30});
  const TMatrix3D matrix = TMatrix3D::CreateScaling({2, 3, 4}) *
                           static_cast<TMatrix3D>(TQuaternion3D::Create({0, 1, 0}, 0.5f)) *
                           TMatrix3D::CreateTranslation({7, 8, 9});

  // With the first two flags set, position and scale are taken from the matrix while the rotation
  // is reset: the angles set to (10,20,30) above, the saved angles and the quaternion all go back
  // to none. The local matrix still equals the one passed in, rotation included.
  ApplyLocalMatrix(camera, matrix, true, true, false, false);
  EXPECT_TRUE(SameBits(camera->LocalMatrix(), matrix));
  EXPECT_EQ(camera->Position().Point(), TPoint3D(7, 8, 9));
  EXPECT_NEAR(camera->Scale().X(), 2, 1e-5);
  EXPECT_TRUE(SameBits(camera->Quaternion(), TQuaternion3D::Identity()));
  EXPECT_EQ(camera->RotationAngle().Point(), TPoint3D(0, 0, 0));
  EXPECT_EQ(camera->SavedRotationAngle(), TPoint3D(0, 0, 0));

  ApplyLocalMatrix(camera, matrix, false, false, true, false);
  // A quaternion holds the sine of half the angle, so a turn of 0.5 radians about Y gives
  // sin(0.25). The same turn is about 28.65 degrees, hence the bound of 28.6 below.
  EXPECT_NEAR(camera->Quaternion().ImagPart.Y, std::sin(0.25f), 1e-5);
  EXPECT_EQ(camera->RotationAngle().Point(), QuaternionToEuler(camera->Quaternion(), 0));
  EXPECT_GT(camera->RotationAngle().Point().Length(), 28.6f);
}

TEST_F(KarvonaControl, BoundingBoxesFollowTheAbsoluteMatrix)
{
  auto* parent = Make<TKarvonaTransform>();
  parent->Position().SetPoint({10, 0, 0});
  auto* node = Make<TKarvonaTransform>();
  node->SetParent(parent);
  node->SetSize(2, 4, 6);
  node->Position().SetPoint({0, 1, 0});

  const TBoundingBox local = node->GetBoundingBox();
  // The box is centred on the node, so a size of (2,4,6) reaches half of that to each side. The
  // absolute box is the same one shifted by both positions, (10,0,0) plus (0,1,0), which turns X
  // from -1..1 into 9..11 and Y from -2..2 into -1..3.
  EXPECT_EQ(local, TBoundingBox(TPoint3D(-1, -2, -3), TPoint3D(1, 2, 3)));
  const TBoundingBox world = node->GetAbsoluteBoundingBox();
  EXPECT_EQ(world, TBoundingBox(TPoint3D(9, -1, -3), TPoint3D(11, 3, 3)));
}

TEST_F(KarvonaControl, DrawsTranslucentNodesWithoutDepthWrites)
{
  TFakeFrameBuffers frameBuffers;
  TRecordingContextClass engineClass;
  TDefaultContextClassScope scope{engineClass};
  TTexture texture;
  texture.SetSize(32, 32);
  TObjectPtr<TContext3D> context(engineClass.CreateFromTexture(&texture, TMultisample::None, true));
  TFakeViewport viewport;
  viewport.Context = context.get();

  auto* node = Make<TKarvonaTransform>();
  node->SetNewViewport(&viewport);
  const TContextStates before = context->CurrentStates();
  node->RenderInternal(); // opaque: nothing changes
  EXPECT_EQ(context->CurrentStates(), before);
  node->SetZWrite(false);
  node->SetOpaque(false);
  node->RenderInternal(); // translucent without depth writes: nothing changes
  EXPECT_EQ(context->CurrentStates(), before);

  node->SetZWrite(true);
  // Only this combination, translucent with depth writes requested, changes the context: depth
  // testing stays on, depth writing goes off and both faces are drawn.
  node->RenderInternal();
  const TContextStates expected{TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace};
  EXPECT_EQ(expected.Value(), 0x10024u);
  for (TContextState state : {TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace})
    EXPECT_TRUE(context->GetCurrentState(state));

  // Any other context is a programming error.
  TFakeContext plain;
  // The viewport keeps its place and only its context is swapped, so the node must look the
  // context up when it renders.
  viewport.Context = &plain;
  EXPECT_THROW(node->RenderInternal(), EInvalidCast);
  // The viewport is a local of this test, while the node belongs to the fixture and outlives it,
  // so the link is cut here.
  node->SetNewViewport(nullptr);
}

TEST_F(KarvonaControl, ProxyDuplicatesNothing)
{
  auto* node = Make<TKarvonaTransform>("Node");
  Make<TKarvonaTransform>("Inner", node);
  TObjectPtr<TComponent> holder(new TComponent(nullptr));
  // With true as the second argument the result is a proxy that points back at the source. The
  // holder owns the proxy, and "Inner" is not copied into it.
  TComponent* proxy = node->Duplicate(holder.get(), true);
  ASSERT_NE(dynamic_cast<TProxyObject*>(proxy), nullptr);
  EXPECT_EQ(static_cast<TProxyObject*>(proxy)->SourceObject(), node);
  EXPECT_EQ(holder->ComponentCount(), 1);
  EXPECT_EQ(proxy->ComponentCount(), 0);
}

TEST_F(KarvonaControl, DestroysOwnedComponentsButTheKeptClasses)
{
  auto* node = Make<TKarvonaTransform>();
  Make<TKarvonaTransform>("A", node);
  Make<TCamera>("Cam", node);
  Make<TKarvonaTransform>("B", node);
  Make<TDummy>("Dummy", node);
  // Kept and destroyed components alternate, so a loop that skipped an entry after a removal would
  // show up. The survivors keep their relative order.
  node->DestroyComponentsButIgnoreClass({&TCamera::StaticClassInfo(), &TDummy::StaticClassInfo()});
  ASSERT_EQ(node->ComponentCount(), 2);
  EXPECT_EQ(node->Components(0)->Name(), "Cam");
  EXPECT_EQ(node->Components(1)->Name(), "Dummy");
}
} // namespace
