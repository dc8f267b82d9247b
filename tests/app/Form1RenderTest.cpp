// The central proof: the window-less form renders the whole scene, 640 x
// 480, through RenderManual at fixed times of the manual clock. Every
// figure is found by rendering it alone against a figure-less frame.
#include "Form1RenderSupport.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Model.Animation.h"

namespace
{
// Figures whose origins are closer than this may overlap: the character is
// 5 units tall and the grid's spacing is 6.
constexpr double SharedSpace = 5.5;

// The world y of the figure's skinned vertex nearest the floor, read from
// the cached frame it draws now. The floor lies at y = 0 and the figures
// above it at negative y, so the nearest vertex has the largest y.
double NearestToFloor(TKarvonaModel& figure)
{
  TKarvonaMesh* mesh = figure.MeshAt(0);
  TMeshBufferObject* frame = nullptr;
  if (!figure.GetCurrentCachedFrame(mesh->Def(), frame) || !frame)
  {
    ADD_FAILURE() << "no cached frame";
    return 0;
  }
  TBufferObject& positions = frame->GetComponent(TMeshBufferComponent::Vertex);
  const int64_t size = positions.Bind();
  const auto* xyz = static_cast<const float*>(positions.SynchronizedMap(TBufferAccessMode::ReadOnly));
  const TMatrix3D toWorld = mesh->AbsoluteMatrix();
  double nearest = -1e9;
  for (int64_t i = 0; xyz && i + 3 <= size / int64_t(sizeof(float)); i += 3)
    nearest = std::max(nearest, double((TPoint3D{xyz[i], xyz[i + 1], xyz[i + 2]} * toWorld).Y));
  positions.SynchronizedUnmap();
  positions.Unbind();
  return nearest;
}
} // namespace

TEST_F(Form1Render, FloorShowsTheWood)
{
  // The running figures' limbs sweep over the far floor points at times.
  ShowOnly(nullptr);
  const TImage frame = RenderAt(0.25);
  const TAlphaColor clear = Form->Viewport()->Color();
  for (const TPoint3D& world : {TPoint3D{-20, 0, 20}, TPoint3D{20, 0, 20}, TPoint3D{0, 0, -15}})
  {
    const TAlphaColor c = frame[Index(world)];
    EXPECT_TRUE(R(c) > G(c) && G(c) > B(c)) << std::hex << c;
    EXPECT_NE(c | 0xFF000000u, clear | 0xFF000000u);
  }
}

TEST_F(Form1Render, AllSeventeenFiguresArePlacedStripedAndDepthOrdered)
{
  const double t = 0.25;
  // FXAA smooths across silhouettes, so a figure's edge pixels depend on its
  // neighbours; without it each figure's pixels are its own.
  Form->Viewport()->SetFXAA(0);
  const std::vector<TKarvonaModel*> figures = Figures();
  ShowOnly(nullptr);
  const TImage none = RenderAt(t);
  std::vector<TImage> own;
  std::vector<TMask> masks;
  for (TKarvonaModel* figure : figures)
  {
    ShowOnly(figure);
    own.push_back(RenderAt(t));
    masks.push_back(Differs(own.back(), none));
  }
  for (TKarvonaModel* figure : figures)
    figure->SetVisible(true);
  const TImage full = RenderAt(t);

  TKarvonaCamera& camera = *Form->Camera();
  TMask anyFigure(none.size());
  for (size_t k = 0; k < figures.size(); ++k)
  {
    SCOPED_TRACE(figures[k]->Name().empty() ? "character" : figures[k]->Name());
    const TMask& mask = masks[k];
    size_t red = 0, pale = 0;
    for (size_t i = 0; i < mask.size(); ++i)
      if (mask[i])
      {
        anyFigure[i] = true;
        red += R(own[k][i]) > 1.5 * G(own[k][i]);
        pale += G(own[k][i]) > 0.8 * R(own[k][i]);
      }
    const size_t area = Count(mask);
    ASSERT_GE(area, 200u);
    EXPECT_GE(red * 20, area);
    EXPECT_GE(pale * 20, area);

    // Its visible part: its mask minus the masks of the figures nearer the
    // camera. The character at the origin and Copy11 at (0, -5, 0) share
    // space (the copy stands on its head where the character stands), so
    // neither is nearer as a whole: each may hide the other.
    TMask visible = mask;
    const double distance = DistanceTo(*figures[k], camera);
    for (size_t j = 0; j < figures.size(); ++j)
      if (j != k && (DistanceTo(*figures[j], camera) < distance || DistanceTo(*figures[j], *figures[k]) < SharedSpace))
        for (size_t i = 0; i < visible.size(); ++i)
          visible[i] = visible[i] && !masks[j][i];
    size_t visibleArea = 0, same = 0;
    for (size_t i = 0; i < visible.size(); ++i)
      if (visible[i])
      {
        ++visibleArea;
        same += Near(full[i], own[k][i], 8);
      }
    ASSERT_GT(visibleArea, 0u);
    EXPECT_GE(same * 10, visibleArea * 9);
  }
  size_t outside = 0, unchanged = 0;
  for (size_t i = 0; i < none.size(); ++i)
    if (!anyFigure[i])
    {
      ++outside;
      unchanged += full[i] == none[i];
    }
  EXPECT_GE(unchanged * 100, outside * 98);
}

TEST_F(Form1Render, FiguresChangePoseWhileTheFloorStandsStill)
{
  ASSERT_NE(ModelAnimationServices(), nullptr) << "the program installs the animation layer";
  ShowOnly(nullptr);
  const TImage noneEarly = RenderAt(0.25), noneLate = RenderAt(0.5);
  EXPECT_EQ(noneEarly, noneLate);
  // The manual clock only moves forward: each figure gets its own second.
  double start = 1;
  for (TKarvonaModel* figure : Figures())
  {
    // A hidden figure's animation stops at the next tick (an animation never
    // runs under an invisible parent), so a shown figure starts it again,
    // here at the start of its second.
    ShowOnly(figure);
    RenderAt(start);
    StartCurrentAnimation(*figure);
    const TImage early = RenderAt(start + 0.25), late = RenderAt(start + 0.5);
    start += 1;
    size_t unionArea = 0, changed = 0;
    for (size_t i = 0; i < early.size(); ++i)
      if (early[i] != noneEarly[i] || late[i] != noneEarly[i])
      {
        ++unionArea;
        changed += early[i] != late[i];
      }
    EXPECT_GE(changed * 20, unionArea) << figure->Name();
  }
}

// The character stands on the floor and the copies stand on their heads on
// it: all through the run cycle the body comes down to the floor at its
// start and never sinks into it.
TEST_F(Form1Render, FiguresMeetTheFloorWithFeetOrHeadsAllThroughTheCycle)
{
  const std::vector<TKarvonaModel*> figures = {Figures()[0], Figures()[1], Figures()[16]};
  std::vector<double> deepest(figures.size(), -1e9), highest(figures.size(), 1e9);
  // The frames the headless run would draw over one cycle; drawing them is
  // not needed, the cached frame follows the animation's time.
  for (int frame = 0; frame <= 60; ++frame)
  {
    Clock->SetNow(frame * HeadlessFrameStep);
    Application.ProcessMessages();
    for (size_t k = 0; k < figures.size(); ++k)
    {
      SCOPED_TRACE(figures[k]->Name().empty() ? "character" : figures[k]->Name());
      const double nearest = NearestToFloor(*figures[k]);
      if (frame == 0)
      {
        EXPECT_NEAR(nearest, 0, 0.05) << "at the cycle's start";
      }
      deepest[k] = std::max(deepest[k], nearest);
      highest[k] = std::min(highest[k], nearest);
    }
  }
  for (size_t k = 0; k < figures.size(); ++k)
  {
    SCOPED_TRACE(figures[k]->Name().empty() ? "character" : figures[k]->Name());
    EXPECT_LT(deepest[k], 0.05) << "into the floor";
    EXPECT_GT(highest[k], -0.5) << "off the floor";
  }
}

// A running figure is drawn the way its model is turned: at its model's
// shoulder height (chest between the arms) it is far wider than at knee
// height (two legs). Skinned positions or cached frames that left the
// model's space would turn the figure over against its own transform.
TEST_F(Form1Render, RunningFiguresKeepTheirModelsUpAxis)
{
  ShowOnly(nullptr);
  const TImage none = RenderAt(0.5);
  double start = 1;
  for (TKarvonaModel* figure : Figures())
  {
    ShowOnly(figure);
    RenderAt(start);
    StartCurrentAnimation(*figure);
    const auto screenY = [&](float modelY) {
      return Form->Viewport()->Context()->WorldToScreen(TProjection::Camera, figure->LocalToAbsolute({0, modelY, 0})).Y;
    };
    // Mask pixels per row between two heights of the model.
    const auto bandWidth = [&](const TMask& mask, float low, float high) {
      const double a = screenY(low), b = screenY(high);
      const int first = std::clamp(int(std::lround(std::min(a, b))), 0, 479);
      const int last = std::clamp(int(std::lround(std::max(a, b))), 0, 479);
      const auto begin = mask.begin() + first * 640, end = mask.begin() + (last + 1) * 640;
      return double(std::count(begin, end, true)) / (last - first + 1);
    };
    for (const double t : {0.0, 0.25, 0.5})
    {
      SCOPED_TRACE(figure->Name() + " at " + std::to_string(t) + " s into the cycle");
      const TMask mask = Differs(RenderAt(start + t + 0.001), none);
      const double shoulders = bandWidth(mask, 3.4f, 4.0f), knees = bandWidth(mask, 0.9f, 1.5f);
      EXPECT_GT(shoulders, 1.5 * knees) << "pixels per row: " << shoulders << " at the shoulders, " << knees
                                        << " at the knees";
    }
    start += 1;
  }
}
