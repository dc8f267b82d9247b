// The window-system context class: registration, the one shared context
// made on first need (or failing once, until the module is set up again),
// texture contexts and the OpenGL states they set.
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/gl/SharedContext.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

namespace
{
using Lines = std::vector<std::string>;

// Starts and stops the module around each test. Starting it does not create the shared GL context;
// that happens on first need, so a test can arrange a failure beforehand.
class WindowsContext : public ::testing::Test
{
protected:
  void SetUp() override { StartKarvonaContextOpenGL(); }
  void TearDown() override
  {
    // The context must go while the module is still up, as stopping comes next.
    FContext.reset();
    StopKarvonaContextOpenGL();
    // The handler is global, and a test may have stored a lambda that refers to its own locals.
    ContextErrorHandler = nullptr;
  }

  // Makes a context that renders into FTexture and replaces the one made before, so references
  // from an earlier call die. The cast to a reference throws if the manager built another class,
  // which fails the test at once instead of handing on a null pointer.
  TKarvonaContextOpenGLES& TextureContext(bool depth = true)
  {
    FTexture.SetSize(32, 32);
    FTexture.SetPixelFormat(TPixelFormat::BGRA);
    FTexture.SetStyle({TTextureStyle::RenderTarget});
    FContext.reset(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, depth));
    return dynamic_cast<TKarvonaContextOpenGLES&>(*FContext);
  }

  static bool Enabled(GLenum cap) { return glIsEnabled(cap) == GL_TRUE; }
  static GLint Integer(GLenum name)
  {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
  }

  // Declared before FContext and so destroyed after it: the context refers to this texture as its
  // render target. The texture itself is freed only after TearDown has stopped the module.
  TTexture FTexture;
  TObjectPtr<TContext3D> FContext;
};

// Makes a context for the state tests: GL calls need the shared context.
class WindowsContextStates : public WindowsContext
{
protected:
  // The base SetUp comes first, because the context class has to be registered before the manager
  // can create from it.
  void SetUp() override
  {
    WindowsContext::SetUp();
    Context = &TextureContext();
  }
  // Borrowed from FContext, which owns the object. Calling TextureContext again in a test would
  // leave this pointer dangling.
  TKarvonaContextOpenGLES* Context = nullptr;
};
} // namespace

TEST(WindowsContextRegistration, LogLinesAndTheClassStaysRegistered)
{
  TLogCapture log;
  RegisterContextOpenGLWindows();
  UnregisterContextOpenGLWindows();
  EXPECT_EQ(log.Lines(), (Lines{"Registering Karvona3D TContextOpenGLWindows context ...",
                                "Karvona3D TContextOpenGLWindows context registered",
                                "Unregistering Karvona3D TContextOpenGLWindows context...",
                                "Karvona3D TContextOpenGLWindows context unregistered"}));
  // Unregistering writes its log lines but leaves the class as the manager's default.
  EXPECT_EQ(TContextManager::DefaultContextClass(), &ContextOpenGLWindowsClass());
}

TEST_F(WindowsContext, TheSharedContextIsMadeOnFirstNeed)
{
  EXPECT_EQ(SharedContext(), nullptr);
  GLMaxDrawBuffers = 0; // a context of an earlier test set it
  TLogCapture log;
  // The question itself creates the context, so a plain availability check can have this side
  // effect, log lines included.
  EXPECT_TRUE(TKarvonaContextClass::IsContextAvailable());
  ASSERT_NE(SharedContext(), nullptr);
  // glGetString needs a current context, so the lambda may run only after the check above has made
  // one.
  const auto text = [](GLenum name) { return std::string(reinterpret_cast<const char*>(glGetString(name))); };
  EXPECT_EQ(log.Lines(), (Lines{text(GL_VENDOR), text(GL_RENDERER), text(GL_VERSION), text(GL_EXTENSIONS)}));
  // The value was zeroed before, so a match shows that creating the context filled it in.
  EXPECT_EQ(GLMaxDrawBuffers, Integer(GL_MAX_DRAW_BUFFERS));
  EXPECT_EQ(GLMaxDrawBuffers, 8);
  EXPECT_TRUE(ContextOpenGLWindowsClass().Valid());
  EXPECT_EQ(TKarvonaContextClass::MaxDrawBuffers(), 8);
}

TEST_F(WindowsContext, AFailedCreationIsReportedOnceAndNeverRetried)
{
  // Arms a single failure. A second attempt would succeed, so the false answers further down prove
  // that none is made.
  FailNextSharedContextCreation(TEGLStep::Create, 0x3009);
  std::vector<uint8_t> kinds;
  ContextErrorHandler = [&](TObject*, uint8_t kind, const std::string&) { kinds.push_back(kind); };
  TLogCapture log;
  // Only this first call raises. Later ones answer false quietly, and the handler has been called
  // just once, with kind 2.
  EXPECT_EQ(MessageOf([] { TKarvonaContextClass::IsContextAvailable(); }),
            "Failed to initialize context: Could not create the desired OpenGL rendering context!");
  EXPECT_EQ(log.Lines(), (Lines{"[Initialization Exception]: Failed to initialize context: Could not create the "
                                "desired OpenGL rendering context!"}));
  EXPECT_EQ(kinds, std::vector<uint8_t>{2});
  EXPECT_FALSE(TKarvonaContextClass::IsContextAvailable());
  EXPECT_FALSE(ContextOpenGLWindowsClass().Valid());
  EXPECT_EQ(SharedContext(), nullptr);
  FTexture.SetSize(8, 8);
  // Creating from a texture raises its own error once the shared context has failed; it does not
  // repeat the first message.
  EXPECT_EQ(MessageOf([&] { TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false); }),
            "TKarvonaContext.CreateFromTexture failed - invalid context");
}

TEST_F(WindowsContext, AFailureAtAnotherStepCarriesTheEGLMessage)
{
  // The step that fails chooses the text: this one yields the message about the missing function
  // pointer instead of the general one about the rendering context.
  FailNextSharedContextCreation(TEGLStep::CreateContextSupport, 0x3001);
  EXPECT_EQ(MessageOf([] { TKarvonaContextClass::IsContextAvailable(); }),
            "Failed to initialize context: Could not get function pointer adress for wglCreateContextAttribsARB - "
            "OpenGL 3.x and above not supported!");
}

TEST_F(WindowsContext, ATextureContextHasItsBuffersAndPasses)
{
  TKarvonaContextOpenGLES& context = TextureContext();
  ASSERT_NE(context.DefaultFrameBuf(), nullptr);
  // The frame buffer draws into the caller's texture itself, not into a copy. Creating the context
  // also gave that texture its handle, as no test code initializes it.
  EXPECT_EQ(context.DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0), &FTexture);
  // TextureContext asks for depth by default, so a depth buffer must exist.
  EXPECT_NE(context.DefaultFrameBuf()->DepthBuf(), 0u);
  EXPECT_NE(FTexture.Handle(), 0u);
  EXPECT_NE(context.TranslucentBuf(), nullptr);
  EXPECT_NE(context.RenderPasses(), nullptr);
  EXPECT_TRUE(Enabled(GL_TEXTURE_CUBE_MAP));

  // A window context has no render passes, and its pre- and post-processing answer false instead
  // of failing on the missing passes.
  TObjectPtr<TContext3D> window(TContextManager::CreateFromWindow(nullptr, 64, 64, TMultisample::None, false));
  auto& engineWindow = dynamic_cast<TKarvonaContext&>(*window);
  EXPECT_EQ(engineWindow.RenderPasses(), nullptr);
  TRenderContext render;
  EXPECT_FALSE(engineWindow.PreProcessing(&render));
  EXPECT_FALSE(engineWindow.PostProcessing(&render));
}

// A teardown keeps the shared context away from what is freed after it;
// setting the module up again (a new level, window or test) makes a new one,
// as often as it happens.
TEST_F(WindowsContext, ATeardownLastsUntilTheModuleIsSetUpAgain)
{
  // Several rounds show that a teardown leaves nothing behind that blocks the next set-up. From
  // the second round on, the context comes from the registration at the end of the round before.
  for (int round = 0; round < 3; ++round)
  {
    SCOPED_TRACE(round);
    {
      // Each round's texture: GL names do not outlive their context.
      TTexture texture;
      // The inner block sets the order: the context, declared last, is freed before the texture it
      // draws into, and both are gone before the module is unregistered.
      texture.SetSize(8, 8);
      texture.SetPixelFormat(TPixelFormat::BGRA);
      texture.SetStyle({TTextureStyle::RenderTarget});
      TObjectPtr<TContext3D> context(TContextManager::CreateFromTexture(&texture, TMultisample::None, false));
      ASSERT_NE(dynamic_cast<TKarvonaContextOpenGLES&>(*context).DefaultFrameBuf(), nullptr);
      EXPECT_NE(texture.Handle(), 0u);
    }
    // The flag is already up here, after the block has released the context and before anything is
    // unregistered.
    EXPECT_TRUE(TCustomContextWindows::ContextDestroying());
    UnregisterContextOpenGLWindows();
    EXPECT_FALSE(ContextOpenGLWindowsClass().Valid());
    // During a teardown this check answers false and creates nothing, which the null shared
    // context below confirms.
    EXPECT_FALSE(TKarvonaContextClass::IsContextAvailable());
    EXPECT_EQ(SharedContext(), nullptr);
    RegisterContextOpenGLWindows();
    // Registering lowers the flag again; without that, the check below could not make a new
    // context.
    EXPECT_FALSE(TCustomContextWindows::ContextDestroying());
    EXPECT_TRUE(TKarvonaContextClass::IsContextAvailable());
  }
}

// A failed creation is not retried within a session, but the next session
// tries again.
TEST_F(WindowsContext, AFailedCreationIsRetriedAfterASetUp)
{
  FailNextSharedContextCreation(TEGLStep::Create, 0x3009);
  EXPECT_THROW(TKarvonaContextClass::IsContextAvailable(), Exception);
  // The failure is remembered: the second question returns false where the first one threw.
  EXPECT_FALSE(TKarvonaContextClass::IsContextAvailable());
  // Unregistering and registering forms the new session that forgets the failure. The armed
  // failure is used up by then, so this attempt succeeds.
  UnregisterContextOpenGLWindows();
  RegisterContextOpenGLWindows();
  EXPECT_TRUE(TKarvonaContextClass::IsContextAvailable());
}

TEST_F(WindowsContextStates, StateSetsLetTheOffStateWin)
{
  Context->SetContextStates({TContextState::csZTestOn, TContextState::csZTestOff});
  EXPECT_FALSE(Enabled(GL_DEPTH_TEST));
  // Given alone, csAllFace turns culling off, as the end of this test shows. Together with the
  // other two it does not win: culling stays on for back faces, with clockwise fronts where GL's
  // default is counter-clockwise.
  Context->SetContextStates({TContextState::csFrontFace, TContextState::csBackFace, TContextState::csAllFace});
  EXPECT_TRUE(Enabled(GL_CULL_FACE));
  EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_BACK);
  EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CW);
  Context->SetContextStates({TContextState::csZTestOn});
  EXPECT_TRUE(Enabled(GL_DEPTH_TEST));
  // GL's default is GL_LESS; with GL_LEQUAL a fragment at exactly the stored depth passes too.
  EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
  Context->SetContextState(TContextState::csAllFace);
  EXPECT_FALSE(Enabled(GL_CULL_FACE));
}

TEST_F(WindowsContextStates, Blending)
{
  // The indexes below depend on this count: with 8 buffers the valid ones are 0 to 7, so 8 is the
  // first outside.
  ASSERT_EQ(GLMaxDrawBuffers, 8);
  const TBlendSetting on = TBlendSetting::Create(true, TBlendEquationFunc::befSubtract, TBlendFactor::bfSrcAlpha,
                                                 TBlendFactor::bfZero);
  // Setting an index out of range is ignored, and reading it gives a disabled setting, not an
  // error.
  Context->SetBlendingByIndex(8, on);
  EXPECT_FALSE(Context->GetBlendingByIndex(8).Enabled);
  Context->SetBlendingByIndex(2, on);
  EXPECT_EQ(Context->GetBlendingByIndex(2), on);
  GLboolean enabled = GL_FALSE;
  // Blending is switched per draw buffer, so the query names buffer 2; glIsEnabled would tell only
  // about buffer 0.
  glGetBooleani_v(GL_BLEND, 2, &enabled);
  EXPECT_TRUE(enabled);

  // Equation and factors reach GL even though blending is being turned off, as the two queries
  // below show.
  Context->SetGlobalBlending(TBlendSetting::Create(false, TBlendEquationFunc::befMax, TBlendFactor::bfDstColor,
                                                   TBlendFactor::bfOne));
  EXPECT_FALSE(Enabled(GL_BLEND));
  EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_MAX);
  EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_DST_COLOR);

  // All entries start disabled. Applying the whole set therefore turns buffer 2 off again, while
  // entry 9 lies beyond the 8 buffers and is dropped although it is enabled.
  TBlendSettings settings{};
  settings[9] = on;
  Context->SetBlendings(settings);
  EXPECT_FALSE(Context->GetBlendingByIndex(9).Enabled);
  EXPECT_FALSE(Context->GetBlendingByIndex(2).Enabled);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(WindowsContextStates, CapabilityAnswers)
{
  EXPECT_EQ(TKarvonaContextClass::DirectStateAccess(), 2000);
  EXPECT_EQ(Context->GetTextureByTextureIndex(0), GL_TEXTURE0);
  // Texture units run from 0 to 31. An index on either side of that range falls back to unit 0.
  EXPECT_EQ(Context->GetTextureByTextureIndex(-1), GL_TEXTURE0);
  EXPECT_EQ(Context->GetTextureByTextureIndex(32), GL_TEXTURE0);
  EXPECT_EQ(Context->GetTextureByTextureIndex(31), GL_TEXTURE0 + 31);
  EXPECT_EQ(ContextOpenGLWindowsClass().GetIndexBufferSupport(), TIndexBufferSupport::Int32);
  EXPECT_EQ(ContextOpenGLWindowsClass().MaxLightCount(), 32);

  // A row of 48 bytes at 4 bytes a pixel is 12 pixels long, though only 10 are used, so GL must be
  // told the row length to skip the padding.
  TKarvonaContextClass::SetPixelState(10, 4, 0, 4, 48);
  EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 4);
  EXPECT_EQ(Integer(GL_UNPACK_ROW_LENGTH), 12);
  TKarvonaContextClass::UnsetPixelState();
  // GL accepts alignments of 1, 2, 4 and 8 only, so 3 ends as 1. The 32 bytes hold 8 pixels, fewer
  // than the 10 wanted, and the row length stays 0, which GL reads as "as wide as the upload".
  TKarvonaContextClass::SetPixelState(10, 4, 0, 3, 32);
  EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 1);
  EXPECT_EQ(Integer(GL_UNPACK_ROW_LENGTH), 0);
  TKarvonaContextClass::UnsetPixelState();
}

// Unpack state that other code leaves behind must not shift the engine's
// uploads; the bracket's end gives that code its state back.
TEST_F(WindowsContextStates, PixelStateStartsFromTheDefaultUnpackState)
{
  ASSERT_EQ(TKarvonaContextClass::DirectStateAccess(), 2000);
  // Left in place, these values would make GL start each upload 2 rows and 3 pixels into the
  // source data.
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
  TKarvonaContextClass::SetPixelState(10, 4, 0, 4, 48);
  EXPECT_EQ(Integer(GL_UNPACK_SKIP_PIXELS), 0);
  EXPECT_EQ(Integer(GL_UNPACK_SKIP_ROWS), 0);
  EXPECT_EQ(Integer(GL_UNPACK_ROW_LENGTH), 12);
  TKarvonaContextClass::UnsetPixelState();
  // The earlier values are back, not GL's defaults. The row length is 0 because that is what it
  // was before the bracket.
  EXPECT_EQ(Integer(GL_UNPACK_SKIP_PIXELS), 3);
  EXPECT_EQ(Integer(GL_UNPACK_SKIP_ROWS), 2);
  EXPECT_EQ(Integer(GL_UNPACK_ROW_LENGTH), 0);
  // The bracket rightly restored 3 and 2, so the test has to clear its own values.
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(WindowsContextStates, DrawScreenRectangleFillsTheTarget)
{
  // Drawing goes to a framebuffer of the test's own, so its size and format are known when the
  // pixels are read.
  GLuint colour = 0, fbo = 0;
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  // Matches the 16 x 16 renderbuffer, so that the rectangle reaches its corners.
  Context->SetContextSize(0, 0, 16, 16);
  // Black has no red in it, so the red found below can only come from the rectangle.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  Context->DrawScreenRectangle(TAlphaColor{0xFFFF0000});
  uint8_t pixels[16 * 16 * 4] = {};
  glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // Samples the first pixel, the one at column 1 of row 1 (16 + 1) and the last (16 * 16 - 1). The
  // colour is ARGB red, so in RGBA order byte 0 is 255 and byte 1 is 0.
  for (int i : {0, 17, 255})
  {
    EXPECT_EQ(pixels[4 * i], 255) << i;
    EXPECT_EQ(pixels[4 * i + 1], 0) << i;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &colour);
}

TEST_F(WindowsContextStates, CompileShaderPrefixesFragmentCodeAfterTheVersionLine)
{
  // GLSL wants #version ahead of other code, so the precision line goes in behind it. It ends in a
  // bare CR, which GLSL also takes as a line end.
  const std::string fragment = "#version 130\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
  EXPECT_EQ(TCustomContextWindows::CompileShader(GL_FRAGMENT_SHADER, ShaderCodeFromText(fragment)),
            "#version 130\nprecision highp   float;\rout vec4 o;\nvoid main() { o = vec4(1.0); }\n");
  const std::string vertex = "#version 130\nvoid main() { gl_Position = vec4(0.0); }\n";
  // Vertex code comes back unchanged; the prefix is for fragment shaders alone.
  EXPECT_EQ(TCustomContextWindows::CompileShader(GL_VERTEX_SHADER, ShaderCodeFromText(vertex)), vertex);
}

TEST_F(WindowsContextStates, InstanceMatricesGoToTheInstanceBuffer)
{
  // A count of zero with no matrices is allowed and creates no buffer.
  Context->SetInstances(0, nullptr);
  EXPECT_EQ(Context->InstanceBuffer(), nullptr);
  EXPECT_EQ(Context->InstanceCount(), 0);
  const TMatrix3D matrices[3] = {TMatrix3D::Identity(), TMatrix3D::Identity(), TMatrix3D::Identity()};
  Context->SetInstances(3, matrices);
  ASSERT_NE(Context->InstanceBuffer(), nullptr);
  EXPECT_EQ(Context->InstanceCount(), 3);
  glBindBuffer(GL_ARRAY_BUFFER, Context->InstanceBuffer()->Handle());
  GLint size = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Three matrices of 16 floats at 4 bytes each: 3 * 64 = 192.
  EXPECT_EQ(size, 192);
  Context->UnsetInstances();
  EXPECT_EQ(Context->InstanceCount(), 0);
}
