/*
 * Checks which change handlers TPosition3D fires. An axis setter calls its own handler, or
 * OnChange when that one is not set, while whole-point changes call OnChange once. Recorder counts
 * the calls, and the Axes table runs the same checks on X, Y and Z through member pointers.
 */
#include "platform/fmx/Position3D.h"

#include <gtest/gtest.h>

namespace
{
// Counts the calls of every handler.
struct Recorder
{
  // The handlers capture this, so a recorder must stay in place and alive while its position can
  // still change.
  int change = 0, x = 0, y = 0, z = 0;

  void WireAll(TPosition3D& p)
  {
    WireChange(p);
    p.OnChangeX = [this] { ++x; };
    p.OnChangeY = [this] { ++y; };
    p.OnChangeZ = [this] { ++z; };
  }
  void WireChange(TPosition3D& p) { p.OnChange = [this] { ++change; }; }
};

struct Axis
{
  // A call through a member pointer gets no default arguments, so the tests pass the file and line
  // themselves.
  void (TPosition3D::*set)(float, const char*, unsigned);
  float (TPosition3D::*get)() const;
  int Recorder::*counter;
};
const Axis Axes[] = {
  {&TPosition3D::SetX, &TPosition3D::X, &Recorder::x},
  {&TPosition3D::SetY, &TPosition3D::Y, &Recorder::y},
  {&TPosition3D::SetZ, &TPosition3D::Z, &Recorder::z},
};
} // namespace

TEST(Position3D, AxisSetterFiresItsOwnHandlerOnly)
{
  for (const Axis& axis : Axes)
  {
    TPosition3D p;
    Recorder r;
    r.WireAll(p);
    (p.*axis.set)(1, __FILE__, __LINE__);
    EXPECT_EQ((p.*axis.get)(), 1);
    EXPECT_EQ(r.*axis.counter, 1);
    // The sum over the four counters shows that no other handler fired.
    EXPECT_EQ(r.change + r.x + r.y + r.z, 1);
  }
}

TEST(Position3D, AxisSetterFallsBackToOnChange)
{
  for (const Axis& axis : Axes)
  {
    TPosition3D p;
    Recorder r;
    r.WireChange(p);
    (p.*axis.set)(1, __FILE__, __LINE__);
    EXPECT_EQ(r.change, 1);
  }
  TPosition3D silent;
  silent.SetX(3); // no handlers at all
  EXPECT_EQ(silent.X(), 3);
}

TEST(Position3D, PointAndVectorFireOnChangeOnce)
{
  TPosition3D p;
  Recorder r;
  r.WireAll(p);
  p.SetPoint({1, 2, 3});
  EXPECT_EQ(r.change, 1);
  EXPECT_EQ(r.x + r.y + r.z, 0);

  p.SetVector({4, 5, 6, 0});
  EXPECT_EQ(r.change, 2);
  EXPECT_TRUE(p.Point() == TPoint3D(4, 5, 6));
  const TVector3D v = p.Vector();
  EXPECT_EQ(v.X, 4);
  // W went in as 0 and comes back as 1: only the point is stored.
  EXPECT_EQ(v.W, 1);
}

TEST(Position3D, UnchangedValuesAndSetPointNoChangeFireNothing)
{
  TPosition3D p({1, 2, 3});
  Recorder r;
  r.WireAll(p);
  p.SetX(1);
  p.SetY(2);
  p.SetZ(3);
  p.SetPoint({1, 2, 3});
  p.SetPointNoChange({7, 8, 9});
  EXPECT_EQ(r.change + r.x + r.y + r.z, 0);
  EXPECT_TRUE(p.Point() == TPoint3D(7, 8, 9));

  // A change below the point equality's tolerance is still a change.
  p.SetPoint({7, 8, 9.00001f});
  EXPECT_EQ(r.change, 1);
}

TEST(Position3D, AssignTakesThePointAndKeepsTheHandlers)
{
  TPosition3D source({1, 2, 3});
  Recorder sourceRecorder;
  sourceRecorder.WireAll(source);
  TPosition3D p;
  Recorder r;
  r.WireAll(p);
  // Takes the coordinates only, so a later change calls p's handlers and not the source's.
  p.Assign(source);
  EXPECT_TRUE(p.Point() == TPoint3D(1, 2, 3));
  EXPECT_EQ(r.change, 1);
  p.SetX(5);
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(sourceRecorder.change + sourceRecorder.x, 0);
}

TEST(Position3D, HandlerMayReplaceItself)
{
  TPosition3D p;
  int calls = 0;
  p.OnChangeX = [&] {
    ++calls;
    // Replaces the function while it is running, which the setter has to survive. The second SetX
    // then finds no handler left.
    p.OnChangeX = nullptr;
  };
  p.SetX(1);
  p.SetX(2);
  EXPECT_EQ(calls, 1);
}
