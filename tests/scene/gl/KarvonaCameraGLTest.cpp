// What a camera draws of itself at design time, read back from a 32 x 32
// engine target with identity camera and projection.
#include "lib/scene/Karvona.Camera.h"
#include "platform/fmx/Objects3D.h"
#include "tests/platform/fmx/FakeContext3D.h"
#include "tests/support/EngineQuadHarness.h"

#include <optional>

namespace
{
class KarvonaCameraGL : public EngineTarget
{
protected:
  static constexpr TRgb Body{0x60, 0xA7, 0x99};
  static constexpr TRgb Lens{0x9C, 0x60, 0xA7};
  static constexpr TRgb Clear{0, 0, 0};

  static bool Is(const TRgba& pixel, const TRgb& colour)
  {
    for (int i = 0; i < 3; ++i)
      if (std::abs(pixel[i] - colour[i]) > 2)
        return false;
    return true;
  }
};

TEST_F(KarvonaCameraGL, DrawsBodyLensAndLineAtDesignTimeOnly)
{
  struct TCase
  {
    const char* Name;
    bool Designing;
    int64_t Tag;
    std::optional<TPoint3D> Target;
    bool Drawn;
    // With a target to the left, the lens points right and the line runs
    // left towards the target.
    bool TurnedToTheLeft;
  };
  const TCase cases[] = {
    {"without target", true, 0, std::nullopt, true, false},
    {"target to the left", true, 0, TPoint3D(-10, 0, 0), true, true},
    {"target on the camera", true, 0, TPoint3D(0, 0, 0), true, false},
    {"design camera", true, TKarvonaCamera::DesignCameraTag, std::nullopt, false, false},
    {"design camera with target", true, TKarvonaCamera::DesignCameraTag, TPoint3D(-10, 0, 0), false, false},
    {"run time", false, 0, TPoint3D(-10, 0, 0), false, false},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TObjectPtr<TComponent> root(new TComponent(nullptr));
    auto* camera = new TKarvonaCamera(root.get());
    camera->SetTag(c.Tag);
    if (c.Target)
    {
      auto* target = new TDummy(root.get());
      target->Position().SetPoint(*c.Target);
      camera->SetTarget(target);
    }
    root->SetDesigning(c.Designing);
    TFakeViewport viewport;
    viewport.Context = FContext.get();
    camera->SetNewViewport(&viewport);

    ASSERT_TRUE(FContext->BeginSceneRendering());
    FContext->Clear(ClearColour);
    camera->RenderInternal();
    FContext->EndSceneRendering();
    const std::vector<uint8_t> bits = ReadBack();
    camera->SetNewViewport(nullptr);
    // The saved matrix is back after the turned drawing.
    const TMatrix3D& after = FContext->CurrentMatrix();
    const TMatrix3D& own = camera->AbsoluteMatrix();
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(after.M[r][k], own.M[r][k]) << r << "," << k;

    if (!c.Drawn)
    {
      for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
          ASSERT_TRUE(Is(PixelAt(bits, x, y), Clear)) << x << "," << y;
      continue;
    }
    // The body cube (0.8) covers the centre band; above it nothing is drawn.
    EXPECT_TRUE(Is(PixelAt(bits, 16, 20), Body));
    EXPECT_TRUE(Is(PixelAt(bits, 16, 28), Clear));
    // Turned, the long lens cube sticks out to the right of the body and
    // the line runs along the middle rows to the left edge.
    const bool lensRight = Is(PixelAt(bits, 27, 16), Lens) || Is(PixelAt(bits, 27, 15), Lens);
    const bool lineLeft = Is(PixelAt(bits, 2, 16), Lens) || Is(PixelAt(bits, 2, 15), Lens);
    EXPECT_EQ(lensRight, c.TurnedToTheLeft);
    EXPECT_EQ(lineLeft, c.TurnedToTheLeft);
    EXPECT_TRUE(Is(PixelAt(bits, 27, 20), Clear));
  }
}
} // namespace
