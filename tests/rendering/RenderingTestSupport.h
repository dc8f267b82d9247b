// GL fixture of the rendering tests: the OpenGL modules started, the
// manual clock installed, a window-less 32 x 32 form, and small controls
// that draw through GL directly.
#pragma once

#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Log.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>

// Fills a part of the bound target given in normalised device coordinates
// (x and y from -1 to 1, y up) with one colour: a scissored clear.
class TFillControl : public TControl3D
{
public:
  TFillControl(TComponent* owner, float x0, float y0, float x1, float y1, float r, float g, float b)
    : TControl3D(owner), FRect{x0, y0, x1, y1}, FColor{r, g, b}
  {
  }

  int Draws = 0;

protected:
  void Render() override
  {
    ++Draws;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    auto px = [&](float v, int origin, int size) { return origin + int((v + 1) / 2 * size + 0.5f); };
    const int x0 = px(FRect[0], viewport[0], viewport[2]), x1 = px(FRect[2], viewport[0], viewport[2]);
    const int y0 = px(FRect[1], viewport[1], viewport[3]), y1 = px(FRect[3], viewport[1], viewport[3]);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    glClearColor(FColor[0], FColor[1], FColor[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!scissor)
      glDisable(GL_SCISSOR_TEST);
  }

private:
  float FRect[4];
  float FColor[3];
};

class RenderingTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FClock = std::make_shared<TManualClock>();
    TTimerService::Instance().SetClock(FClock);
    Form.reset(new TForm(nullptr));
    Form->SetFill(0xFF808080);
  }
  void TearDown() override
  {
    Form.reset();
    TTimerService::Instance().SetClock(nullptr);
    // Frees the compiled programs while the shared context lives, then
    // unregisters the context class.
    StopKarvonaContextOpenGL();
  }

  // A viewport on the form, laid out to 32 x 32 with the given renderer.
  TKarvonaViewport* MakeViewport(TRendererType type = TRendererType::LegacyRenderer)
  {
    auto* viewport = new TKarvonaViewport(Form.get());
    viewport->SetUseFixedFrameRate(false);
    viewport->SetRendererType(type);
    Form->SetClientSize(32, 32);
    return viewport;
  }

  TAlphaColor FormPixel(int x, int y)
  {
    TBitmapData data;
    EXPECT_TRUE(Form->CanvasBitmap().Map(TMapAccess::Read, data));
    TAlphaColor c = data.GetPixel(x, y);
    Form->CanvasBitmap().Unmap(data);
    return c;
  }

  std::shared_ptr<TManualClock> FClock;
  TObjectPtr<TForm> Form;
};
