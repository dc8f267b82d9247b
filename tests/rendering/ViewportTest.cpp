#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/VertexData.h"
#include "tests/support/MadeUnderANamedLock.h"

#include <algorithm>

namespace
{
class Viewport : public RenderingTest
{
};

// A large square in the z = 0 plane drawn with the platform's colour
// material, whose shaders are registered once for the process and compiled
// by the context that first draws them.
class TColourSquare : public TControl3D
{
public:
  TColourSquare(TComponent* owner, TAlphaColor colour) : TControl3D(owner), FColour(colour) {}

protected:
  void Render() override
  {
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 4);
    const TPoint3D corners[] = {{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}};
    for (int i = 0; i < 4; ++i)
      vertices.SetVertices(i, corners[i]);
    TIndexBuffer indices(6);
    const uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
      indices.SetIndices(i, order[i]);
    TObjectPtr<TColorMaterial> material(TMaterial::Create<TColorMaterial>());
    material->SetColor(FColour);
    Context()->SetContextState(TContextState::csAllFace);
    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material.get(), 1);
  }

private:
  TAlphaColor FColour;
};

bool Logged(const TLogCapture& log, const std::string& line)
{
  const auto& lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

// The central proof: a scene parented to a viewport on a window-less form
// renders into the viewport's bitmap, and the form's paint shows it.
TEST_F(Viewport, FormShowsTheRenderedScene)
{
  TKarvonaViewport* viewport = MakeViewport();
  ASSERT_NE(viewport->Context(), nullptr);
  auto* quad = new TFillControl(Form.get(), -1, 0, 0, 1, 1, 0, 0);
  quad->SetParent(viewport);
  Form->PaintRects();
  EXPECT_EQ(quad->Draws, 1);
  EXPECT_EQ(FormPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(FormPixel(15, 15), 0xFFFF0000u);
  EXPECT_EQ(FormPixel(16, 0), 0xFF000000u);
  EXPECT_EQ(FormPixel(0, 16), 0xFF000000u);
  EXPECT_EQ(FormPixel(31, 31), 0xFF000000u);
}

// A game tears the engine's GL modules down and sets them up again (the
// next level, a second window): the viewport of every session draws, with
// the shaders each new context compiles again.
TEST_F(Viewport, ViewportsOfSessionsOneAfterTheOtherAllDraw)
{
  const TAlphaColor colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (const TAlphaColor colour : colours)
  {
    SCOPED_TRACE(colour);
    if (colour != colours[0])
    {
      TearDown();
      SetUp();
    }
    TKarvonaViewport* viewport = MakeViewport();
    ASSERT_NE(viewport->Context(), nullptr);
    auto* camera = new TCamera(Form.get());
    camera->SetParent(viewport);
    camera->Position().SetPoint(TPoint3D(0, 0, -10));
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    (new TColourSquare(Form.get(), colour))->SetParent(viewport);
    Form->PaintRects();
    EXPECT_EQ(FormPixel(16, 16), colour);
  }
}

TEST_F(Viewport, WithoutOwnerRaises)
{
  try
  {
    TObjectPtr<TKarvonaViewport> viewport(new TKarvonaViewport(nullptr));
    FAIL() << "no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "owner component not set");
  }
}

// A constructor calls out only to join its owner (Handlers, rule 6): made
// for an owner that is no control, a viewport and its design rig call no
// handler, which the sanitizer build's lock check shows by stopping at any
// call out under a named lock.
TEST_F(Viewport, ItsConstructorCallsNoHandler)
{
#if !KARVONA_CALLOUT_LOCK_CHECK
  GTEST_SKIP() << "the sanitizer build checks";
#endif
  TScoped<TComponent> owner(nullptr);
  auto* viewport = MadeUnderANamedLock([&owner] { return new TKarvonaViewport(&owner); });
  ASSERT_NE(viewport->GetDesignCamera(), nullptr);
  EXPECT_EQ(viewport->GetDesignCamera()->Position().Point(), TPoint3D(0, -10, -25));
  EXPECT_EQ(viewport->Width(), 100);
}

TEST_F(Viewport, HasNoContextBeforeItsFirstResize)
{
  TLogCapture log;
  auto* viewport = new TKarvonaViewport(Form.get());
  EXPECT_EQ(viewport->Context(), nullptr);
  viewport->DoRender();
  EXPECT_TRUE(Logged(log, "rendering aborted - context not assigned"));
}

TEST_F(Viewport, RefusesAnEmptyResizeAndKeepsItsState)
{
  TKarvonaViewport* viewport = MakeViewport();
  TContext3D* context = viewport->Context();
  TBitmap* bitmap = viewport->Bitmap();
  TLogCapture log;
  viewport->SetSize(0, 100);
  EXPECT_TRUE(Logged(log, "ERROR: Illegal viewport resize(0, 100)"));
  EXPECT_EQ(viewport->Context(), context);
  EXPECT_EQ(viewport->Bitmap(), bitmap);
  EXPECT_EQ(context->Width(), 32);
}

TEST_F(Viewport, LockRenderingDrawsNothing)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
  quad->SetParent(viewport);
  viewport->SetLockRendering(true);
  Form->PaintRects();
  EXPECT_EQ(quad->Draws, 0);
  viewport->SetLockRendering(false);
  Form->PaintRects();
  EXPECT_EQ(quad->Draws, 1);
}

// A control's render may free itself or another control of the render list:
// the frame goes on with every control still there, skipping none.
TEST_F(Viewport, ARenderThatFreesControlsSkipsNoneThatRemain)
{
  const struct
  {
    const char* move;
    int renderer; // whose OnRender frees
    int freed;
    std::string drawn;
  } rows[] = {
    {"the first frees itself", 0, 0, "ABC"},
    {"the first frees the second", 0, 1, "AC"},
    {"the second frees the first", 1, 0, "ABC"},
    {"the second frees itself", 1, 1, "ABC"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.move);
    TKarvonaViewport* viewport = MakeViewport();
    TFillControl* quads[3];
    std::string drawn;
    for (int i = 0; i < 3; ++i)
    {
      quads[i] = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
      quads[i]->SetParent(viewport);
      quads[i]->OnRender = [&drawn, i](TObject*, TContext3D*) { drawn += char('A' + i); };
    }
    quads[row.renderer]->OnRender = [&drawn, &quads, &row](TObject*, TContext3D*) {
      drawn += char('A' + row.renderer);
      quads[row.freed]->Free();
    };
    const size_t listed = viewport->RenderingList().size();
    Form->PaintRects();
    EXPECT_EQ(drawn, row.drawn);
    EXPECT_EQ(viewport->RenderingList().size(), listed - 1);
    viewport->Free();
    for (TFillControl* quad : quads)
      if (quad != quads[row.freed])
        quad->Free();
  }
}
