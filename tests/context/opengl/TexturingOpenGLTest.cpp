/*
 * Checks which GL constants the engine's pixel formats, wrap modes and data types turn into. The
 * fixture starts the module around the lookups, and a test outside it shows that they raise an
 * error when the module is not running.
 */
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/context/Karvona.Context.Texturing.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

namespace
{
class TexturingOpenGL : public ::testing::Test
{
protected:
  void SetUp() override { StartKarvonaContextOpenGL(); }
  void TearDown() override { StopKarvonaContextOpenGL(); }
};
} // namespace

TEST_F(TexturingOpenGL, ValuesOfTheLooseRows)
{
  using F = TPixelFormatEx;
  using H = TPixelFormatExHelper;
  // RGBA16 means the half-float format here, not the normalized GL_RGBA16.
  EXPECT_EQ(H::ToValue(F::RGBA16), GL_RGBA16F);
  EXPECT_EQ(H::ToValue(TPixelFormat::A), GL_ALPHA);
  EXPECT_EQ(H::ToValue(F::BGR_565), GL_BGR);
  EXPECT_EQ(H::ToValue(F::L16), GL_LUMINANCE);
  EXPECT_EQ(H::ToValue(F::Depth32Stencil8), GL_DEPTH32F_STENCIL8);
  EXPECT_EQ(H::ToValue(F::RGBA32I), GL_RGBA32I);
  EXPECT_EQ(H::ToValue(F::RGBA32UI), GL_RGBA32UI);
  EXPECT_TRUE(H::IsIntegerTexture(intptr_t{GL_RGB10_A2UI}));
  EXPECT_FALSE(H::IsIntegerTexture(intptr_t{GL_RGBA8}));
  EXPECT_EQ(TKarvonaTextureWrapHelper::ToValue(TKarvonaTextureWrap::MirroredRepeat), GL_MIRRORED_REPEAT);
  EXPECT_EQ(TKarvonaTextureDataTypeHelper::ToValue(TKarvonaTextureDataType::dtHalfFloat), GL_HALF_FLOAT);
}

// A plain TEST without the fixture, so nothing has started the module when the lookup runs.
TEST(TexturingOpenGLStopped, WithoutTheGraphicsModuleValuesRaise)
{
  EXPECT_THROW(TPixelFormatExHelper::ToValue(TPixelFormatEx::RGBA), EInvalidOperation);
}
