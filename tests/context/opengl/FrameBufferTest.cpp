/*
 * Drives framebuffer objects against a live GL context and checks the results by querying GL
 * itself: bindings, draw buffers, attachments and pixels read back. The fixture creates a context
 * on a 16 x 16 target texture and keeps the buffers and textures that tests request, so they
 * outlive the test body and are released in a fixed order. Attaching, binding and detaching all
 * take effect on GL's current state, which is why tests unbind before they query textures or
 * finish.
 */
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/fmx/Texture.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <vector>

namespace
{
class FrameBuffer : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FTarget = Texture(16);
    FContext.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
      TContextManager::CreateFromTexture(FTarget.get(), TMultisample::None, false)));
    // A failed dynamic_cast gives null; the fatal assertion stops the test body from running with
    // no context.
    ASSERT_NE(FContext, nullptr);
  }
  void TearDown() override
  {
    // Buffers go before the textures attached to them, and both before the context whose GL
    // objects they hold. The target outlives the context created from it, and the modules stop
    // last.
    FBuffers.clear();
    FTextures.clear();
    FContext.reset();
    FTarget.reset();
    StopKarvonaContextOpenGL();
  }

  static std::unique_ptr<TTexture> Texture(int size)
  {
    auto texture = std::make_unique<TTexture>();
    texture->SetSize(size, size);
    texture->SetPixelFormat(TPixelFormat::BGRA);
    texture->SetStyle({TTextureStyle::RenderTarget});
    return texture;
  }

  TFrameBufferObject& NewBuffer()
  {
    // The vector owns the object through a pointer, so the returned reference stays valid when a
    // later call makes the vector grow.
    FBuffers.push_back(DefaultFrameBufferObjectClass(FContext.get(), false, TMultisample::None));
    return *FBuffers.back();
  }

  TTexture& NewTexture(int size = 16)
  {
    FTextures.push_back(Texture(size));
    return *FTextures.back();
  }

  static GLint Integer(GLenum name)
  {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
  }

  std::unique_ptr<TTexture> FTarget;
  TObjectPtr<TKarvonaContextOpenGLES> FContext;
  std::vector<std::unique_ptr<TTexture>> FTextures;
  std::vector<std::unique_ptr<TFrameBufferObject>> FBuffers;
};
} // namespace

TEST_F(FrameBuffer, UnbindingRestoresTheBufferBoundBefore)
{
  TFrameBufferObject& a = NewBuffer();
  TFrameBufferObject& b = NewBuffer();
  a.Bind(FContext.get());
  b.Bind(FContext.get());
  // Bindings nest: a is bound, then b over it, so unbinding b must bring back a's handle, and
  // unbinding a must bring back 0, the default framebuffer.
  b.Unbind(FContext.get());
  EXPECT_EQ(static_cast<GLuint>(Integer(GL_FRAMEBUFFER_BINDING)), a.Handle());
  a.Unbind(FContext.get());
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(FrameBuffer, PrepareSelectsTheColourTargetsInOrder)
{
  TFrameBufferObject& fbo = NewBuffer();
  fbo.AttachTexture(FContext.get(), &NewTexture(), TRenderTarget::Color_0);
  fbo.AttachTexture(FContext.get(), &NewTexture(), TRenderTarget::Color_2);
  fbo.CreateDepthBuffer(16, 16);
  EXPECT_EQ(fbo.Textures().Count(), 2);
  fbo.Bind(FContext.get());
  // Depth stands between the two colours but takes no draw buffer slot, so Color_0 lands in slot 0
  // and Color_2 in slot 1, not slot 2.
  fbo.Prepare({TRenderTarget::Color_0, TRenderTarget::Depth, TRenderTarget::Color_2});
  EXPECT_EQ(Integer(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(Integer(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
  fbo.Unbind(FContext.get());
}

TEST_F(FrameBuffer, ColourAttachmentsBeyondTheLimitRaise)
{
  // The rest of the test counts on this limit: with 8 attachments Color_0 to Color_7 are usable
  // and Color_8 is the first one past the end.
  ASSERT_EQ(Integer(GL_MAX_COLOR_ATTACHMENTS), 8);
  TFrameBufferObject& fbo = NewBuffer();
  EXPECT_EQ(MessageOf([&] { fbo.AttachTexture(FContext.get(), &NewTexture(), TRenderTarget::Color_8); }),
            "failed to attach texture to FBO - not enough attachments available");
  // The refused texture must not stay in the list, or the count would be 1 here.
  EXPECT_EQ(fbo.Textures().Count(), 0);
  EXPECT_NO_THROW(fbo.AttachTexture(FContext.get(), &NewTexture(), TRenderTarget::Color_7));
}

TEST_F(FrameBuffer, AForcedClearFillsThatColourTarget)
{
  TFrameBufferObject& fbo = NewBuffer();
  fbo.AttachTexture(FContext.get(), &NewTexture(), TRenderTarget::Color_0);
  TTexture& second = NewTexture();
  fbo.AttachTexture(FContext.get(), &second, TRenderTarget::Color_1);
  fbo.Bind(FContext.get());
  // Only Color_1 is cleared, to opaque green; the last argument forces the clear.
  fbo.Clear(TRenderTarget::Color_1, TAlphaColorF(0, 1, 0, 1), 1, 0, true);
  fbo.Unbind(FContext.get());
  // 16 x 16 texels of four bytes, 1024 in all, zeroed so that a read that writes nothing fails the
  // check for 255.
  std::vector<uint8_t> pixels(16 * 16 * 4, 0);
  glBindTexture(GL_TEXTURE_2D, second.Handle());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(pixels[1], 255);
  EXPECT_EQ(pixels[0], 0);
  // Offset 4 * 255 + 1 = 1021 is the green byte of the last of 256 texels, so the clear reached
  // the far corner as well as the first texel.
  EXPECT_EQ(pixels[4 * 255 + 1], 255);
}

TEST_F(FrameBuffer, AnIncompleteBufferWithTexturesRaises)
{
  TFrameBufferObject& fbo = NewBuffer();
  fbo.AttachTexture(FContext.get(), &NewTexture(16), TRenderTarget::Color_0);
  // A zero-sized image leaves the attachment incomplete.
  TTexture& empty = NewTexture(16);
  // The texture needs its GL name before its image can be replaced by hand.
  empty.Initialize();
  glBindTexture(GL_TEXTURE_2D, empty.Handle());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  const std::string message = MessageOf([&] { fbo.AttachTexture(FContext.get(), &empty, TRenderTarget::Color_1); });
  // Code 36054 is GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT. Searching backwards from position 0 can
  // match only at the start, so this is a prefix test, and what follows the first line break is
  // left open.
  EXPECT_EQ(message.rfind("error #36054: failed to use framebuffer-object #" + std::to_string(fbo.Handle()) + "\r\n", 0),
            0u)
    << message;
  // The attach has to bind the buffer to check it; raising must not leave it bound.
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(FrameBuffer, APendingErrorDoesNotCostATextureItsName)
{
  glEnable(0xFFFF);  // leaves GL_INVALID_ENUM pending
  TLogCapture log;
  TTexture& texture = NewTexture();
  texture.Initialize();
  EXPECT_NE(texture.Handle(), 0u);
  ASSERT_EQ(log.Lines().size(), 1u);
  // 1280 is GL_INVALID_ENUM, the error left by the call above. It is logged and drained before the
  // texture is created, so it is not taken for a failure of that creation.
  EXPECT_EQ(log.Lines()[0], "TKarvonaContextOpenGLES.DoInitializeTexture: pending GL error 1280 drained");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FrameBuffer, RemovingADepthTextureDetachesIt)
{
  TFrameBufferObject& fbo = NewBuffer();
  fbo.AttachTexture(FContext.get(), &NewTexture(), TRenderTarget::Color_0);
  TKarvonaTexture depth;
  depth.SetSize(16, 16);
  depth.SetPixelFormat(TPixelFormat::BGRA);
  depth.SetStyle({TTextureStyle::RenderTarget});
  depth.Components = TPixelFormatEx::Depth24;
  depth.Format = TPixelFormatEx::Depth;
  depth.DataType = TKarvonaTextureDataType::dtUnsignedInt;
  fbo.AttachTexture(FContext.get(), &depth, TRenderTarget::Depth);
  const auto depthAttachment = [&] {
    // Starting at -1 keeps a failed query from passing for 0, the name GL reports when nothing is
    // attached.
    GLint name = -1;
    // The query reads whichever framebuffer is bound, so the buffer is bound just around it.
    fbo.Bind(FContext.get());
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &name);
    fbo.Unbind(FContext.get());
    return static_cast<GLuint>(name);
  };
  ASSERT_NE(depth.Handle(), 0u);
  EXPECT_EQ(depthAttachment(), depth.Handle());
  fbo.DetachTexture(&depth);
  EXPECT_EQ(depthAttachment(), 0u);
  // Only the depth texture leaves the list; the colour texture stays.
  EXPECT_EQ(fbo.Textures().Count(), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FrameBuffer, ACubeMapIsAttachedAndDetachedThroughItsFace)
{
  TFrameBufferObject& fbo = NewBuffer();
  TKarvonaTexture cube;
  cube.SetSize(16, 16);
  cube.SetPixelFormat(TPixelFormat::BGRA);
  cube.SetStyle({TTextureStyle::RenderTarget});
  cube.Kind = TKarvonaTextureKind::CubeMap;
  // A framebuffer attachment takes one face of a cube map, and this field picks which one.
  cube.AttachedCubeMapFace = TKarvonaCubeMapFace::NegativeZ;
  fbo.AttachTexture(FContext.get(), &cube, TRenderTarget::Color_0);
  fbo.Bind(FContext.get());
  // Zero is none of the face constants, so an unanswered query fails the comparison below.
  GLint face = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
  EXPECT_EQ(face, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);
  fbo.Unbind(FContext.get());
  fbo.DetachTexture(&cube);
  EXPECT_EQ(fbo.Textures().Count(), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
