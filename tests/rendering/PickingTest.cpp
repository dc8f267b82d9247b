/*
 * Exercises how a viewport finds the item under a point, converts between screen and world
 * coordinates, and copies its picture into a bitmap. The picking cases share one viewport and one
 * log: each recording control writes its name there when a ray test reaches it, so the log tells
 * which items were considered while the return value tells which one won. A frame has to be
 * painted before a point is tested, and the point it yields is where the world origin appears on
 * the viewport. The screenshot cases compare pixels of the copy with the viewport's own bitmap.
 */
#include "tests/rendering/RenderingTestSupport.h"

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/Objects3D.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// A control that notes every ray test it is asked for.
template <class Base>
class TRecording : public Base
{
public:
  TRecording(TComponent* owner, std::vector<std::string>& log, std::string name)
    : Base(owner), FLog(log), FName(std::move(name))
  {
  }

  bool RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection) override
  {
    // The name goes into the log before the test runs, so a ray that misses is noted as well.
    FLog.push_back(FName);
    // The call names TControl3D and not Base, so a recording dummy, camera or light gets the same
    // ray test as a plain control, whatever its own class does.
    return TControl3D::RayCastIntersect(rayPos, rayDir, intersection);
  }

private:
  // Held by reference: probes built with the same list write into it in call order, and the list
  // has to outlive those calls.
  std::vector<std::string>& FLog;
  std::string FName;
};

using TProbe = TRecording<TControl3D>;

// Does nothing when called. Assigning it is enough to give an item a mouse event.
void NoMove(TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&) {}

class Picking : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    View = MakeViewport();
  }

  // The form is the owner and the viewport the parent. T must have the constructor of TRecording,
  // which takes the log and the name.
  template <class T = TProbe>
  T* Add(const std::string& name, const TPoint3D& position = {0, 0, 0})
  {
    auto* item = new T(Form.get(), Log, name);
    item->Position().SetPoint(position);
    item->SetParent(View);
    return item;
  }

  // A frame leaves the render list, the frustum and the camera matrices.
  TPointF Frame()
  {
    Form->PaintRects();
    // The projected origin is returned, so an item left at the default position lies under this
    // point.
    return View->WorldToScreen({0, 0, 0});
  }

  TKarvonaViewport* View = nullptr;
  std::vector<std::string> Log;
};

class Screenshot : public RenderingTest
{
};
} // namespace

// --- RayCastIntersect -----------------------------------------------------

TEST_F(Picking, RayCastIntersectConsidersOnlyItemsThatCanReact)
{
  struct Case
  {
    const char* name;
    bool withEvent;
    bool hidden;
    bool designing;
    bool locked;
    TPoint3D position;
    // Whether at least one ray test is expected, on the item or on its child.
    bool tested;
  };
  const Case cases[] = {
    {"no mouse event", false, false, false, false, {0, 0, 0}, false},
    {"with mouse event", true, false, false, false, {0, 0, 0}, true},
    {"hidden", true, true, false, false, {0, 0, 0}, false},
    {"hidden at design time", true, true, true, false, {0, 0, 0}, true},
    {"hidden and locked at design time", true, true, true, true, {0, 0, 0}, false},
    {"outside the frustum box", true, false, false, false, {5000, 0, 0}, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Log.clear();
    TProbe* probe = Add(c.name, c.position);
    // The engine's ray test asks the children first: a visible child shows
    // whether a hidden item was considered at all.
    auto* child = new TProbe(Form.get(), Log, "child");
    child->SetParent(probe);
    // The frame is painted while the item is still visible, unlocked and without a handler. The
    // flags set below are therefore judged by the ray walk itself and not by the painting.
    const TPointF p = Frame();
    if (c.withEvent)
      probe->OnMouseDown = [](TObject*, TMouseButton, TShiftState, float, float, const TVector3D&,
                              const TVector3D&) {};
    probe->SetVisible(!c.hidden);
    probe->SetLocked(c.locked);
    View->SetDesigning(c.designing, false);
    // Drops whatever the painting and the setup may have logged, leaving the names of this one ray
    // cast.
    Log.clear();
    TControl3D* hit = View->RayCastIntersect(p);
    EXPECT_EQ(!Log.empty(), c.tested);
    // The cases that expect a test have their item at the origin, right under the point, so there
    // the item must also be the hit. In the other cases the result must be something else.
    EXPECT_EQ(hit == probe, c.tested && c.position.X == 0);
    View->SetDesigning(false, false);
    // Both go at the end of the case, so the next one starts with none of these items in the
    // viewport.
    delete child;
    delete probe;
  }
}

TEST_F(Picking, LightsDummiesAndCamerasSkipTheFrustumBoxTest)
{
  Add("anchor");
  // The items share one position far to the side, which leaves their class as the difference
  // between them.
  std::vector<TControl3D*> items{Add<TRecording<TDummy>>("dummy", {5000, 0, 0}),
                                 Add<TRecording<TCamera>>("camera", {5000, 0, 0}),
                                 Add<TRecording<TLight>>("light", {5000, 0, 0}), Add("cube", {5000, 0, 0})};
  const TPointF p = Frame();
  for (TControl3D* item : items)
  {
    // One reacting item at a time, so an earlier hit cannot end the walk.
    for (TControl3D* other : items)
      other->OnMouseMove = nullptr;
    item->OnMouseMove = NoMove;
    // Set explicitly, so that a class's own default for hit testing has no say in the result.
    item->SetHitTest(true);
    Log.clear();
    View->RayCastIntersect(p);
    const bool tested = std::find(Log.begin(), Log.end(), "cube") == Log.end() && !Log.empty();
    EXPECT_EQ(tested, item != items.back()) << Log.size();
  }
}

TEST_F(Picking, TheHitItemsMouseMoveFiresOnceWithThePointAndRay)
{
  TProbe* probe = Add("cube");
  int calls = 0;
  TObject* sender = nullptr;
  TPointF at;
  TVector3D pos, dir;
  probe->OnMouseMove = [&](TObject* s, TShiftState, float x, float y, const TVector3D& rp, const TVector3D& rd) {
    ++calls;
    sender = s;
    at = {x, y};
    pos = rp;
    dir = rd;
  };
  const TPointF p = Frame();
  // No form mouse event is sent here: the ray cast itself raises the item's OnMouseMove.
  EXPECT_EQ(View->RayCastIntersect(p), probe);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, probe);
  EXPECT_FLOAT_EQ(at.X, p.X);
  EXPECT_FLOAT_EQ(at.Y, p.Y);
  // The ray starts at the camera's side and points at the cube.
  const TPoint3D toCube = (TPoint3D(0, 0, 0) - pos.ToPoint3D()).Normalize();
  // The vector to the cube has length 1, so matching it in each component also means that the
  // reported direction is about unit length.
  EXPECT_NEAR(toCube.X, dir.X, 0.01);
  EXPECT_NEAR(toCube.Y, dir.Y, 0.01);
  EXPECT_NEAR(toCube.Z, dir.Z, 0.01);
  // The corner of the viewport is off the cube. The count must stay at 1, because a miss fires no
  // handler.
  EXPECT_EQ(View->RayCastIntersect({0, 0}), nullptr);
  EXPECT_EQ(calls, 1);
}

// --- ObjectAtPoint3D ------------------------------------------------------

TEST_F(Picking, ObjectAtPointReturnsTheNearerOfTwoHits)
{
  // Both on the line from the design camera through the origin.
  const TPoint3D eye = View->GetDesignCamera()->AbsolutePosition();
  // The origin lies between the two. With the camera 10 units from it, the first probe is 8 units
  // from the camera and the second 12, and both project onto the point of the origin.
  TProbe* first = Add("first", eye * 0.2f);
  TProbe* second = Add("second", eye * -0.2f);
  const TPointF p = Frame();
  TProbe* nearer = eye.Distance(first->AbsolutePosition()) < eye.Distance(second->AbsolutePosition()) ? first : second;
  // The lookup takes screen coordinates while Frame gives viewport ones, hence the conversion.
  // Neither probe has a mouse handler: unlike RayCastIntersect, this lookup accepts items without
  // one.
  IControl* hit = View->ObjectAtPoint3D(View->LocalToScreen(p));
  EXPECT_EQ(hit, static_cast<IControl*>(nearer)) << (hit == View ? "viewport" : hit == first ? "first" : "other");
  // The child order does not decide it.
  first->SetParent(nullptr);
  // Taking the first probe out and adding it again puts it behind the second, and the same one
  // must still win.
  first->SetParent(View);
  EXPECT_EQ(View->ObjectAtPoint3D(View->LocalToScreen(p)), static_cast<IControl*>(nearer));
}

TEST_F(Picking, TheScreenProjectionWalkRunsOnlyWhenTheCameraWalkFindsNothing)
{
  TProbe* screen = Add("screen");
  screen->SetProjection(TProjection::Screen);
  // Large enough to cover the tested point in a view of 32 by 32, so this probe would be hit if it
  // were asked.
  screen->SetSize(1000, 1000, 1000);
  TProbe* world = Add("world");
  const TPointF p = Frame();
  Log.clear();
  EXPECT_EQ(View->ObjectAtPoint3D(View->LocalToScreen(p)), static_cast<IControl*>(world));
  // The screen probe is absent from the log, so it was not asked at all, as opposed to being asked
  // and losing to the nearer cube.
  EXPECT_EQ(Log, (std::vector<std::string>{"world"}));

  world->SetVisible(false);
  Log.clear();
  EXPECT_EQ(View->ObjectAtPoint3D(View->LocalToScreen(p)), static_cast<IControl*>(screen));
  EXPECT_EQ(Log, (std::vector<std::string>{"screen"}));
}

TEST_F(Picking, ObjectAtPointOffTheViewportIsNullAndOverEmptySpaceTheViewport)
{
  Add("cube");
  Frame();
  // The view is 32 by 32, so (100, 100) lies outside it. At (0, 0) the view is there but the cube
  // is not, and the viewport itself is the answer.
  EXPECT_EQ(View->ObjectAtPoint3D({100, 100}), nullptr);
  EXPECT_EQ(View->ObjectAtPoint3D({0, 0}), static_cast<IControl*>(View));
}

TEST_F(Picking, FormMouseEventsReachTheCubeUnderThePointElseTheViewport)
{
  TProbe* cube = Add("cube");
  std::vector<std::string> events;
  TVector3D downDir;
  cube->OnMouseDown = [&](TObject* s, TMouseButton, TShiftState, float x, float y, const TVector3D&,
                          const TVector3D& rd) {
    EXPECT_EQ(s, cube);
    events.push_back("cube down " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    downDir = rd;
  };
  cube->OnMouseMove = [&](TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&) {
    events.push_back("cube move");
  };
  cube->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, float, float, const TVector3D&, const TVector3D&) {
    events.push_back("cube up");
  };
  View->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { events.push_back("view down"); };
  View->OnMouseMove = [&](TObject*, TShiftState, float, float) { events.push_back("view move"); };
  View->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, float, float) { events.push_back("view up"); };
  const TPointF p = Frame();
  // Cut to whole pixels, so the coordinates in the event text compare exactly: 16.4 is sent as 16
  // and must come back as 16.
  const int x = int(p.X), y = int(p.Y);
  Form->MouseDown(TMouseButton::mbLeft, {}, float(x), float(y));
  Form->MouseMove({}, float(x), float(y));
  Form->MouseUp(TMouseButton::mbLeft, {}, float(x), float(y));
  // The same three events at the corner, where no cube is, must reach the handlers of the
  // viewport.
  Form->MouseDown(TMouseButton::mbLeft, {}, 0, 0);
  Form->MouseMove({}, 0, 0);
  Form->MouseUp(TMouseButton::mbLeft, {}, 0, 0);
  // One list for both senders also proves that an event taken by the cube is not passed on to the
  // viewport as well.
  EXPECT_EQ(events, (std::vector<std::string>{"cube down " + std::to_string(x) + "," + std::to_string(y),
                                              "cube move", "cube up", "view down", "view move", "view up"}));
  // The absolute components of a unit vector add up to at least 1, so this tells a real direction
  // from a zero one.
  EXPECT_GT(std::abs(downDir.X) + std::abs(downDir.Y) + std::abs(downDir.Z), 0.5f);
}

// --- screen and world -----------------------------------------------------

TEST_F(Picking, ConversionsGoThroughTheDesignCameraAndInvertEachOther)
{
  View->SetUsingDesignCamera(true);
  ASSERT_EQ(View->GetCamera(), nullptr);
  Frame();
  TCamera* design = View->GetDesignCamera();
  const TPoint3D eye = design->AbsolutePosition();
  // The centre of the view lies straight ahead of the design camera.
  const TPoint3D ahead = (View->ScreenToWorld({16, 16}) - eye).Normalize();
  // The design camera looks at its controller.
  const TPoint3D direction = (design->Target()->AbsolutePosition() - eye).Normalize();
  EXPECT_NEAR(ahead.X, direction.X, 0.01);
  EXPECT_NEAR(ahead.Y, direction.Y, 0.01);
  EXPECT_NEAR(ahead.Z, direction.Z, 0.01);
  // At the centre the offsets from the middle vanish, so the two other points are needed to bring
  // in the scale of both axes.
  for (const TPointF p : {TPointF{16, 16}, TPointF{3, 7}, TPointF{30, 2}})
  {
    const TPointF back = View->WorldToScreen(View->ScreenToWorld(p));
    EXPECT_NEAR(back.X, p.X, 0.01);
    EXPECT_NEAR(back.Y, p.Y, 0.01);
  }
}

TEST_F(Picking, ConversionsWithoutAContextGiveZero)
{
  // It never gets a parent and so has no context. The inputs below are not zero, which tells a
  // zero result from an input handed back.
  auto* detached = new TKarvonaViewport(Form.get());
  ASSERT_EQ(detached->Context(), nullptr);
  const TPoint3D world = detached->ScreenToWorld({5, 5});
  EXPECT_EQ(world.X, 0);
  EXPECT_EQ(world.Y, 0);
  EXPECT_EQ(world.Z, 0);
  const TPointF screen = detached->WorldToScreen({1, 2, 3});
  EXPECT_EQ(screen.X, 0);
  EXPECT_EQ(screen.Y, 0);
}

// --- MakeScreenshot -------------------------------------------------------

TEST_F(Screenshot, ALargeViewportIsShrunkIntoTheMaximumSizeKeepingItsAspect)
{
  // The longer side sets the factor: 32 into 16 is one half, so 16 becomes 8. A size already
  // within the limit, such as 8 by 8, is not enlarged.
  EXPECT_EQ(FitScreenshotSize(32, 16, 16), (TPoint{16, 8}));
  EXPECT_EQ(FitScreenshotSize(16, 32, 16), (TPoint{8, 16}));
  EXPECT_EQ(FitScreenshotSize(8, 8, 16), (TPoint{8, 8}));
}

TEST_F(Screenshot, HoldsTheViewportBitmapsPixels)
{
  TKarvonaViewport* viewport = MakeViewport();
  // The quad spans x from -1 to 0 and y from 0 to 1, one quarter of the view, so a flipped or
  // shifted copy would differ.
  auto* quad = new TFillControl(Form.get(), -1, 0, 0, 1, 1, 0, 0);
  quad->SetParent(viewport);
  Form->PaintRects();
  std::unique_ptr<TBitmap> shot = viewport->MakeScreenshot();
  ASSERT_EQ(shot->Width(), 32);
  ASSERT_EQ(shot->Height(), 32);
  TBitmapData a, b;
  ASSERT_TRUE(shot->Map(TMapAccess::Read, a));
  ASSERT_TRUE(viewport->Bitmap()->Map(TMapAccess::Read, b));
  int differing = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      differing += a.GetPixel(x, y) != b.GetPixel(x, y);
  // The red corner pixel shows that the quad was drawn. Two empty bitmaps would be equal too.
  EXPECT_EQ(a.GetPixel(0, 0), 0xFFFF0000u);
  viewport->Bitmap()->Unmap(b);
  shot->Unmap(a);
  EXPECT_EQ(differing, 0);
}

TEST_F(Screenshot, BeforeTheFirstFrameIsTransparent)
{
  TKarvonaViewport* viewport = MakeViewport();
  // No frame has been painted yet, but the bitmap must already have the full size of the view.
  std::unique_ptr<TBitmap> shot = viewport->MakeScreenshot();
  ASSERT_EQ(shot->Width(), 32);
  ASSERT_EQ(shot->Height(), 32);
  TBitmapData data;
  ASSERT_TRUE(shot->Map(TMapAccess::Read, data));
  int opaque = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      opaque += data.GetPixel(x, y) != 0;
  // The count took in each pixel with a non-zero value, so colour left behind under zero alpha
  // would show up too.
  shot->Unmap(data);
  EXPECT_EQ(opaque, 0);
}
