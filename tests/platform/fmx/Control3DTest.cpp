/*
 * Checks the 3D controls against a fake context whose draws land in TFakeLog. The fixture
 * registers the fake context class, creates one context from it and lends that to a fake viewport;
 * controls join the viewport through SetNewViewport or through a parent. Tests of transforms and
 * tables read matrices and properties straight back, while the rendering tests call RenderInternal
 * and then look at the logged draws or at letters added by OnRender handlers. The log and the
 * hit-test distance are static state, so they are reset before use. The last two tests run several
 * rows in one fixture and replace FRoot after each.
 */
#include "FakeContext3D.h"

#include "platform/fmx/FieldTable.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/Objects3D.h"
#include "platform/math/Scalars.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace
{
void ExpectPointNear(const TPoint3D& actual, const TPoint3D& expected, float tolerance = 1e-4f)
{
  EXPECT_NEAR(actual.X, expected.X, tolerance);
  EXPECT_NEAR(actual.Y, expected.Y, tolerance);
  EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// A tolerance of 0 makes this an exact comparison, used where not even rounding may differ.
void ExpectMatrixNear(const TMatrix3D& actual, const TMatrix3D& expected, float tolerance = 1e-4f)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "row " << r << " column " << c;
}

class Control3D : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The log outlives a single test, so it is emptied here, and again at the end of SetUp so that
    // nothing logged by registering or creating the context counts as a test's draw.
    TFakeLog::Reset();
    TContextManager::RegisterContext(TFakeContextClass::Instance(), true);
    FContext.reset(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false));
    FViewport.Context = FContext.get();
    TFakeLog::Reset();
  }
  void TearDown() override
  {
    // The order matters: controls go while their context and viewport still exist, and the context
    // goes while its class is still registered.
    FRoot.reset();
    FContext.reset();
    TShaderManager::UnregisterShaders();
    TContextManager::UnregisterContext(TFakeContextClass::Instance());
  }

  // FRoot owns the result, so a test need not free it. Owning is not parenting: the control joins
  // no tree until SetParent is called.
  template <class T>
  T* Make()
  {
    return new T(FRoot.get());
  }

  TObjectPtr<TContext3D> FContext;
  TFakeViewport FViewport;
  // Declared last, so even by member order it would be destroyed before the viewport and the
  // context.
  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
};

TEST_F(Control3D, LocalMatrixScalesRotatesThenTranslatesAndParentsCompose)
{
  auto* control = Make<TControl3D>();
  control->Position().SetPoint({1, 2, 3});
  control->Scale().SetPoint({2, 2, 2});
  control->RotationAngle().SetZ(90);
  // (1, 0, 0) is scaled to (2, 0, 0), turned a quarter about Z to (0, 2, 0), then moved by (1, 2,
  // 3) to (1, 4, 3). Another order would give another point.
  ExpectPointNear(control->LocalToAbsolute({1, 0, 0}), {1, 4, 3});

  auto* parent = Make<TDummy>();
  parent->Position().SetX(10);
  control->SetParent(parent);
  ExpectPointNear(control->LocalToAbsolute({1, 0, 0}), {11, 4, 3});
  ExpectPointNear(control->AbsolutePosition(), {11, 2, 3});
  ExpectPointNear(control->AbsoluteToLocal({11, 4, 3}), {1, 0, 0});

  // Moving the parent moves the child.
  parent->Position().SetX(20);
  ExpectPointNear(control->LocalToAbsolute({1, 0, 0}), {21, 4, 3});
  control->SetAbsolutePosition({0, 0, 0});
  // The parent stands at X 20 with no turn or scale, so the absolute origin is -20 in its
  // coordinates.
  ExpectPointNear(control->Position().Point(), {-20, 0, 0});
}

TEST_F(Control3D, RotationFollowsAngleChangesAndWraps)
{
  auto* control = Make<TControl3D>();
  // Rotating about the centre (1, 0, 0) keeps that point in place.
  control->RotationCenter().SetPoint({1, 0, 0});
  // Angles are kept within one turn: 370 is stored as 10.
  control->RotationAngle().SetY(370);
  EXPECT_FLOAT_EQ(control->RotationAngle().Y(), 10);
  ExpectPointNear(control->LocalToAbsolute({1, 0, 0}), {1, 0, 0});
  const TMatrix3D tenDegrees = control->LocalMatrix();
  control->RotationAngle().SetY(10);  // the same angle: nothing turns
  // Compared exactly, since turning again by nothing could still leave rounding in the matrix.
  ExpectMatrixNear(control->LocalMatrix(), tenDegrees, 0);

  // The change is applied after the rotation the control had.
  control->RotationCenter().SetPoint({0, 0, 0});
  // Starts again from no rotation, so the matrix below comes from the X and Z turns alone.
  control->ResetRotationAngle();
  control->RotationAngle().SetX(90);
  control->RotationAngle().SetZ(90);
  // Turns about different axes do not commute, so the order of the factors states which turn came
  // first: X, then Z.
  const TQuaternion3D expected = TQuaternion3D::Create({1, 0, 0}, DegToRad(90.0f)) *
                                 TQuaternion3D::Create({0, 0, 1}, DegToRad(90.0f));
  ExpectMatrixNear(control->LocalMatrix(), static_cast<TMatrix3D>(expected));

  // A whole-point write turns every changed axis at once.
  control->RotationAngle().SetPoint({0, 0, 0});
  // Exact again: going from (90, 0, 90) back to zero must leave no rounding behind.
  ExpectMatrixNear(control->LocalMatrix(), TMatrix3D::Identity(), 0);

  // Negative angles wrap as well: -45 becomes 315.
  control->RotationAngle().SetPoint({30, -45, 0});
  EXPECT_FLOAT_EQ(control->RotationAngle().Y(), 315);
  control->ResetRotationAngle();
  EXPECT_EQ(control->RotationAngle().Point(), TPoint3D(0, 0, 0));
  EXPECT_EQ(control->SavedRotationAngle(), TPoint3D(0, 0, 0));
  ExpectMatrixNear(control->LocalMatrix(), TMatrix3D::Identity(), 0);
}

TEST_F(Control3D, CopyThroughTheFieldTableKeepsTheLocalMatrix)
{
  auto* source = Make<TControl3D>();
  source->Position().SetPoint({1, 2, 3});
  source->Scale().SetPoint({1, 2, 1});
  source->RotationCenter().SetPoint({0, 1, 0});
  source->RotationAngle().SetPoint({10, 200, 30});
  source->SetSize(3, 4, 5);
  source->SetOpacity(0.25f);

  auto* copy = Make<TControl3D>();
  // Copies the way a generic cloner would, knowing only the table and nothing of TControl3D's
  // members.
  for (const TFieldEntry* field : FieldTable(TControl3D::StaticClassInfo()))
  {
    if (field->Name == "FName")
      continue;
    // Plain values are copied directly. Objects marked assignable take over the source's contents
    // through Assign, so the copy keeps its own Position, Scale and so on. References and other
    // kinds are left alone.
    if (field->Kind == TFieldKind::Value)
      field->Copy(*copy, *source);
    else if (field->Kind == TFieldKind::Object && field->Has(ffAssignable) && !field->Has(ffReference))
      static_cast<TPersistent*>(field->Get(*copy))->Assign(static_cast<TPersistent*>(field->Get(*source)));
  }
  // Neither control has a parent, so local and absolute matrices must both agree, and to the last
  // bit.
  ExpectMatrixNear(copy->LocalMatrix(), source->LocalMatrix(), 0);
  ExpectMatrixNear(copy->AbsoluteMatrix(), source->AbsoluteMatrix(), 0);
  EXPECT_EQ(copy->RotationAngle().Point(), source->RotationAngle().Point());
  EXPECT_EQ(copy->Depth(), 5);
  EXPECT_EQ(copy->Opacity(), 0.25f);

  // The copy keeps turning like the source.
  source->RotationAngle().SetX(50);
  // Both go from 10 to 50 on X. The results would part if the copy had the right matrix but had
  // missed the state from which the next turn is worked out.
  copy->RotationAngle().SetX(50);
  ExpectMatrixNear(copy->LocalMatrix(), source->LocalMatrix());
}

TEST_F(Control3D, MemberTableReachesTransformAndSize)
{
  auto* control = Make<TControl3D>();
  TObject* instance = nullptr;
  const TMemberEntry* member = nullptr;
  // The path is walked to its last part: instance becomes the object holding that member, here the
  // position and not the control, and Write must be given that object.
  ASSERT_TRUE(ResolveMemberPath(control, "Position.Point", instance, member));
  member->Write(*instance, TValue::From(TPoint3D(4, 5, 6)));
  ExpectPointNear(control->AbsolutePosition(), {4, 5, 6});

  ASSERT_TRUE(ResolveMemberPath(control, "RotationAngle.Z", instance, member));
  member->Write(*instance, TValue::From(90.0f));
  // (1, 0, 0) turns to (0, 1, 0), and the position written above moves it to (4, 6, 6).
  ExpectPointNear(control->LocalToAbsolute({1, 0, 0}), {4, 6, 6});

  for (const char* name : {"Opacity", "Width", "Height", "Depth"})
  {
    ASSERT_TRUE(ResolveMemberPath(control, name, instance, member)) << name;
    member->Write(*instance, TValue::From(0.5f));
  }
  EXPECT_EQ(control->Opacity(), 0.5f);
  EXPECT_EQ(control->Width(), 0.5f);
  EXPECT_EQ(control->Height(), 0.5f);
  EXPECT_EQ(control->Depth(), 0.5f);
  EXPECT_NE(FindMember(TControl3D::StaticClassInfo(), "Scale"), nullptr);
}

TEST_F(Control3D, CameraLooksAlongPlusZWithMinusYUpOrAtItsTarget)
{
  auto* camera = Make<TCamera>();
  EXPECT_EQ(camera->AngleOfView(), 45);
  // A new camera stands at the origin, so its matrix must equal this look-at matrix exactly.
  ExpectMatrixNear(camera->CameraMatrix(), TMatrix3D::CreateLookAtDirRH({0, 0, 0}, {0, 0, 1}, {0, -1, 0}), 0);

  auto* target = Make<TDummy>();
  camera->Position().SetPoint({0, -10, -35});
  camera->SetTarget(target);
  // In a right-handed view the camera looks along minus Z. The target at the origin therefore lies
  // on the axis at minus its distance, sqrt(10 * 10 + 35 * 35), about -36.4.
  const TPoint3D seen = TPoint3D(0, 0, 0) * camera->CameraMatrix();
  ExpectPointNear(seen, {0, 0, -TPoint3D(0, -10, -35).Length()});

  // The camera does not own its target, so it has to forget the pointer when the target goes.
  target->Free();
  EXPECT_EQ(camera->Target(), nullptr);
}

TEST_F(Control3D, LightJoinsAndLeavesItsViewport)
{
  auto* light = Make<TLight>();
  EXPECT_EQ(light->SpotCutOff(), 180);
  light->RotationAngle().SetY(90);
  ExpectPointNear(light->Direction(), {1, 0, 0});
  light->Position().SetPoint({1, 2, 3});
  const TLightDescription d = light->LightDescription();
  ExpectPointNear(d.Position, {1, 2, 3});
  ExpectPointNear(d.Direction, {1, 0, 0});

  auto* parent = Make<TDummy>();
  parent->SetNewViewport(&FViewport);
  light->SetParent(parent);
  // The light was given no viewport itself; it is listed because its parent has one.
  EXPECT_EQ(FViewport.Lights, std::vector<TLight*>{light});
  light->SetParent(nullptr);
  EXPECT_TRUE(FViewport.Lights.empty());

  light->SetParent(parent);
  // Freed while still in the tree, the light must take itself off the list, or the viewport would
  // keep a dangling pointer.
  light->Free();
  EXPECT_TRUE(FViewport.Lights.empty());
}

// A control's viewport is set through the tree: the subtree takes the
// viewport it joins, and loses it when it leaves, also when the viewport
// object is freed.
TEST_F(Control3D, AControlLeavesItsViewportWithTheTreeOrTheViewportsFree)
{
  // Both a tree object and a viewport, so parenting a control to it is enough to hand the viewport
  // down.
  struct TViewportObject : TFmxObject, TFakeViewport
  {
    using TFmxObject::TFmxObject;
  };
  auto* viewport = Make<TViewportObject>();
  auto* parent = Make<TDummy>();
  auto* child = Make<TDummy>();
  child->SetParent(parent);
  parent->SetParent(viewport);
  // The grandchild is checked, not just the direct child. The cast picks the interface part of the
  // object, whose address may differ from the object's own.
  EXPECT_EQ(child->Viewport(), static_cast<IViewport3D*>(viewport));
  parent->SetParent(nullptr);
  EXPECT_EQ(child->Viewport(), nullptr);
  parent->SetParent(viewport);
  // FRoot owns parent and child, so they outlive the viewport object and can still be asked
  // afterwards.
  viewport->Free();
  EXPECT_EQ(parent->Viewport(), nullptr);
  EXPECT_EQ(child->Viewport(), nullptr);
}

// Draws a one-triangle mesh with its context's current matrix.
class TTriangle : public TControl3D
{
public:
  using TControl3D::TControl3D;
  TMeshData Mesh;

protected:
  void Render() override
  {
    // The mesh is filled on the first draw and kept for later ones. The vertices stay at their
    // defaults, as the tests look only at counts, sizes, matrix and opacity.
    if (Mesh.VertexBuffer().Length() == 0)
    {
      Mesh.VertexBuffer().SetLength(3);
      Mesh.IndexBuffer().SetLength(3);
      for (int i = 0; i < 3; ++i)
        Mesh.IndexBuffer().SetIndices(i, uint32_t(i));
    }
    Mesh.Render(*Context(), nullptr, AbsoluteOpacity());
  }
};

// A child deleted without Free leaves from its base destructor, when it is no
// longer a TControl3D; the parent must still drop it from what it draws.
TEST_F(Control3D, AChildDeletedWithoutFreeLeavesTheRenderingList)
{
  auto* parent = Make<TDummy>();
  parent->SetNewViewport(&FViewport);
  auto* kept = Make<TControl3D>();
  kept->SetParent(parent);
  // Created without an owner, so FRoot will not delete it a second time.
  auto* deleted = new TControl3D(nullptr);
  deleted->SetParent(parent);
  ASSERT_EQ(parent->RenderingList().size(), 2u);
  delete deleted;
  EXPECT_EQ(parent->RenderingList(), (std::vector<TControl3D*>{kept}));
  // Walks the list once more, where a stale entry would be used.
  parent->RenderInternal();
}

TEST_F(Control3D, RenderingDrawsVisibleControlsWithTheirAbsoluteMatrix)
{
  auto* parent = Make<TDummy>();
  parent->SetNewViewport(&FViewport);
  parent->SetOpacity(0.5f);
  auto* translucent = Make<TTriangle>();
  translucent->SetOpaque(false);
  translucent->SetParent(parent);
  auto* solid = Make<TTriangle>();
  solid->SetParent(parent);
  solid->Position().SetX(7);
  auto* hidden = Make<TTriangle>();
  hidden->SetVisible(false);
  hidden->SetParent(parent);
  // Opaque controls come before translucent ones whatever the order of joining. Hidden ones stay
  // listed, as visibility is decided when drawing.
  EXPECT_EQ(parent->RenderingList(), (std::vector<TControl3D*>{solid, hidden, translucent}));

  int rendered = 0;
  solid->OnRender = [&](TObject* sender, TContext3D* context) {
    EXPECT_EQ(sender, solid);
    EXPECT_EQ(context, FContext.get());
    ++rendered;
  };
  parent->RenderInternal();
  EXPECT_EQ(rendered, 1);
  const auto& draws = TFakeLog::Get().Draws;
  // Three triangles are listed but the hidden one draws nothing.
  ASSERT_EQ(draws.size(), 2u);
  // TMeshData.Render arrives as triangles, opaque controls first.
  EXPECT_EQ(draws[0].Kind, TPrimitivesKind::Triangles);
  EXPECT_EQ(draws[0].IndexCount, 3);
  EXPECT_EQ(draws[0].IndexSize, 4);
  EXPECT_EQ(draws[0].VertexSize, 32);
  ExpectMatrixNear(draws[0].Matrix, TMatrix3D::CreateTranslation({7, 0, 0}), 0);
  // The parent's 0.5 reaches the child's draw through AbsoluteOpacity.
  EXPECT_EQ(draws[0].Opacity, 0.5f);
  ExpectMatrixNear(draws[1].Matrix, TMatrix3D::Identity(), 0);

  // Repaints reach the viewport unless updates are held.
  const int before = FViewport.RenderRequests;
  parent->BeginUpdate();
  // The hold is on the parent, yet it also keeps back the child's request until EndUpdate.
  solid->Position().SetX(8);
  EXPECT_EQ(FViewport.RenderRequests, before);
  parent->EndUpdate();
  EXPECT_GT(FViewport.RenderRequests, before);
}

TEST_F(Control3D, ProxyDrawsItsSourceOnceWithItsOwnMatrix)
{
  auto* source = Make<TTriangle>();
  source->Position().SetX(100);
  // Neither being hidden nor having no viewport keeps the source from being drawn by a proxy,
  // which provides the context.
  source->SetVisible(false);
  auto* proxy = Make<TProxyObject>();
  proxy->SetNewViewport(&FViewport);
  proxy->Position().SetPoint({1, 2, 3});
  proxy->SetSourceObject(source);

  proxy->RenderInternal();
  ASSERT_EQ(TFakeLog::Get().Draws.size(), 1u);
  ExpectMatrixNear(TFakeLog::Get().Draws[0].Matrix, TMatrix3D::CreateTranslation({1, 2, 3}), 0);
  // The source is placed where it was before.
  ExpectPointNear(source->AbsolutePosition(), {100, 0, 0});

  // A proxy inside its own source draws the source once more, then stops
  // instead of drawing itself again.
  auto* inner = Make<TProxyObject>();
  inner->SetSourceObject(source);
  inner->SetParent(source);
  proxy->RenderInternal();
  // The log was not cleared, so this is the one draw from before plus two: the source for proxy,
  // and once more for inner.
  EXPECT_EQ(TFakeLog::Get().Draws.size(), 3u);

  source->Free();
  EXPECT_EQ(proxy->SourceObject(), nullptr);
}

TEST_F(Control3D, ObjectAtPointFindsTheNearestControlUnderThePoint)
{
  FContext->SetSize(100, 100);
  FContext->SetCameraMatrix(TMatrix3D::CreateLookAtDirRH({0, 0, -10}, {0, 0, 1}, {0, -1, 0}));
  auto* scene = Make<TDummy>();
  // Keeps the scene itself from answering, so a hit can only be one of the boxes.
  scene->SetHitTest(false);
  scene->SetNewViewport(&FViewport);
  auto* nearBox = Make<TControl3D>();
  nearBox->Position().SetZ(-2);
  auto* farBox = Make<TControl3D>();
  farBox->Position().SetZ(2);
  nearBox->SetParent(scene);
  farBox->SetParent(scene);

  // The search keeps its nearest distance in static state and accepts only closer hits, so it has
  // to be set back before each search.
  TControl3D::SetGlobalDistance(TControl3D::InitialGlobalDistance);
  TControl3D::SetGlobalProjection(TProjection::Camera);
  EXPECT_EQ(TControl3D::GlobalDistance(), 65535.0f);
  EXPECT_EQ(scene->ObjectAtPoint({50, 50}), static_cast<IControl*>(nearBox));
  // The camera is 8 from the box's centre; half the box's depth of 1 and the near plane's 1 come
  // off, which leaves 6.5.
  EXPECT_NEAR(TControl3D::GlobalDistance(), 10 - 2 - 0.5f - 1.0f, 1e-3f);  // from the near plane at 1

  TControl3D::SetGlobalDistance(TControl3D::InitialGlobalDistance);
  EXPECT_EQ(scene->ObjectAtPoint({0, 0}), nullptr);

  TPoint3D hit;
  EXPECT_TRUE(nearBox->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hit));
  // The hit is in the box's own coordinates: its front face is at local Z -0.5, which is -2.5 in
  // the scene.
  ExpectPointNear(hit, {0, 0, -0.5f});
  EXPECT_FALSE(nearBox->RayCastIntersect({2, 0, -5}, {0, 0, 1}, hit));
}
} // namespace

// An OnRender handler may free its own control, a sibling, the parent being
// drawn or a proxied source: what was freed draws no further, the rest of
// the tree draws once.
TEST_F(Control3D, RenderHandlersMayFreeControls)
{
  // The handler of freer frees victim during the walk; drawn lists the controls expected to draw,
  // in order.
  struct TRow
  {
    const char* name;
    std::string freer, victim, drawn;
  };
  // With nothing freed the walk gives "pxzys": p, then x and its child z, then y, then s through
  // the proxy. Each row drops only what the free takes away; freeing s from its own handler drops
  // nothing, since s is already drawing.
  const TRow rows[] = {
    {"its own control, whose child then draws not", "x", "x", "pxys"},
    {"a sibling not yet drawn", "x", "y", "pxzs"},
    {"the parent of the tree being drawn", "z", "p", "pxz"},
    {"the source a proxy draws", "s", "s", "pxzys"},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    // p holds x (which holds z), y and a proxy of s.
    std::map<std::string, TControl3D*> controls;
    for (const char* name : {"p", "x", "y", "z", "s"})
      controls[name] = Make<TDummy>();
    auto* proxy = Make<TProxyObject>();
    for (const char* child : {"x", "y"})
      controls[child]->SetParent(controls["p"]);
    controls["z"]->SetParent(controls["x"]);
    proxy->SetParent(controls["p"]);
    proxy->SetSourceObject(controls["s"]);
    controls["p"]->SetNewViewport(&FViewport);
    std::string drawn;
    // The name is captured by copy, as a structured binding cannot be captured directly in C++17.
    for (auto& [name, control] : controls)
      control->OnRender = [&drawn, name = name](TObject*, TContext3D*) { drawn += name; };
    // Replaces the plain handler of freer. Exchanging the entry for null means the victim is freed
    // once. The letter is added after the free and comes from the handler's own capture, so the
    // handler must live until it returns, even when it frees its own control.
    controls[row.freer]->OnRender = [&, freer = row.freer, victim = row.victim](TObject*, TContext3D*) {
      if (TControl3D* control = std::exchange(controls[victim], nullptr))
        control->Free();
      drawn += freer;
    };
    controls["p"]->RenderInternal();
    EXPECT_EQ(drawn, row.drawn);
    // Ends the row's controls while drawn and controls, which their handlers refer to, still
    // exist, and gives the next row a new owner.
    FRoot.reset(new TComponent(nullptr));
  }
}

// A child of a proxied source whose OnRender frees the context the proxy
// draws on (a renderer switch, which gives the viewport a new one, or the
// viewport's free): the freed context is not drawn on, and the source's
// next child draws on no other in the same walk. A later frame draws it all
// on the new context.
TEST_F(Control3D, AProxiedChildsRenderMayFreeTheContext)
{
  const struct
  {
    const char* name;
    bool newContext;
  } rows[] = {
    {"a renderer switch", true},
    {"the viewport's free", false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    if (!FContext)
      FContext.reset(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false));
    FViewport.Context = FContext.get();
    // The proxy draws s, which holds a then b; s is in the viewport too, so
    // its children would find its context without the proxy's.
    auto* source = Make<TDummy>();
    auto* a = Make<TDummy>();
    auto* b = Make<TDummy>();
    a->SetParent(source);
    b->SetParent(source);
    source->SetNewViewport(&FViewport);
    auto* proxy = Make<TProxyObject>();
    proxy->SetNewViewport(&FViewport);
    proxy->SetSourceObject(source);
    std::string drawn;
    // Only a's first render frees the context; in a later frame a just draws.
    bool armed = true;
    a->OnRender = [&](TObject*, TContext3D*) {
      drawn += "a";
      if (!std::exchange(armed, false))
        return;
      // The fixture owns the context and the viewport only points to it, so the viewport's pointer
      // is cleared by hand.
      FContext.reset();
      FViewport.Context = nullptr;
      if (row.newContext)
      {
        FContext.reset(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false));
        FViewport.Context = FContext.get();
      }
    };
    b->OnRender = [&](TObject*, TContext3D* context) {
      EXPECT_EQ(context, FContext.get());
      drawn += "b";
    };
    proxy->RenderInternal();
    // b is skipped in both rows, even when a new context is already in the viewport, so one walk
    // never mixes two contexts.
    EXPECT_EQ(drawn, "a");
    drawn.clear();
    if (row.newContext)
    {
      proxy->RenderInternal();
      EXPECT_EQ(drawn, "ab");
    }
    FRoot.reset(new TComponent(nullptr));
  }
}
