// The central proof: the window-less form renders the whole scene, 640 x
// 480, through RenderManual at fixed times of the manual clock. Every
// figure is found by rendering it alone against a figure-less frame.
#include "Form1RenderSupport.h"

#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Model.Animation.h"

namespace
{
// Figures whose origins are closer than this may overlap: the character is
// about 4 units tall and the grid's spacing is 6.
constexpr double SharedSpace = 5.5;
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
    // space (the copies hover), so neither is nearer as a whole: each may
    // hide the other.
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
      const double shoulders = bandWidth(mask, 2.7f, 3.2f), knees = bandWidth(mask, 0.7f, 1.2f);
      EXPECT_GT(shoulders, 1.5 * knees) << "pixels per row: " << shoulders << " at the shoulders, " << knees
                                        << " at the knees";
    }
    start += 1;
  }
}
