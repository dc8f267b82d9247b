/*
 * Exercises the single GL context a process shares: creating it with default or requested
 * settings, handing the same one to later callers, moving it between threads and reporting
 * failures by EGL step and error code. The fixture destroys the context around each case, so every
 * case decides for itself how creation happens. Drawing cases render into an off-screen
 * TFrameBuffer and compare the bytes read back. Two orders matter throughout: GL objects must go
 * while the context is still current, and a thread must release the context before another can
 * take it.
 */
#include "platform/gl/SharedContext.h"
#include "tests/support/GLShaders.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Size = 32;
using TPixel = std::array<std::uint8_t, 4>;

// A 32x32 RGBA8 frame buffer, bound while it lives.
class TFrameBuffer
{
public:
  // Needs a current context. It does not check the result itself, so callers ask Complete before
  // they rely on the target.
  TFrameBuffer()
  {
    glGenRenderbuffers(1, &FColour);
    glBindRenderbuffer(GL_RENDERBUFFER, FColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, Size, Size);
    glGenFramebuffers(1, &FFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColour);
    glViewport(0, 0, Size, Size);
  }
  // Makes GL calls, so the object must die before the context is released or destroyed. As a local
  // in a test body it goes before TearDown runs.
  ~TFrameBuffer()
  {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &FFrameBuffer);
    glDeleteRenderbuffers(1, &FColour);
  }

  // GL answers for whichever frame buffer is bound, so this speaks for this object only while its
  // binding stands.
  bool Complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }

  void Clear(float r, float g, float b, float a) const
  {
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Rows from the bottom, as GL counts them.
  std::vector<TPixel> Read() const
  {
    // Four bytes a pixel and 32 * 32 pixels make 4096 bytes, exactly what glReadPixels writes for
    // GL_RGBA with GL_UNSIGNED_BYTE.
    std::vector<TPixel> pixels(Size * Size);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

  // Reads the whole target back for one pixel, so loops should call Read once instead. At(4, 4)
  // picks element 4 * 32 + 4 = 132.
  TPixel At(int x, int y) const { return Read()[y * Size + x]; }

private:
  GLuint FFrameBuffer = 0;
  GLuint FColour = 0;
};

// A failed stage adds a test failure with the compiler's log but does not stop the test; the
// caller gets 0 and meets it again when linking.
GLuint CompileShader(GLenum kind, const char* source)
{
  std::string log;
  const GLuint shader = CompileGLStage(kind, source, log);
  if (!shader)
    ADD_FAILURE() << "shader does not compile: " << log;
  return shader;
}

class GLSharedContext : public ::testing::Test
{
protected:
  // Each case starts without a context, whether or not cases share a process.
  void SetUp() override { DestroySharedContext(); }
  void TearDown() override { DestroySharedContext(); }
};

TEST_F(GLSharedContext, DefaultIsCompatibilityProfileOfAtLeast43AndCurrent)
{
  TGLSharedContext& context = CreateSharedContext();
  ASSERT_TRUE(context.IsCurrent());

  GLint major = 0;
  GLint minor = 0;
  GLint profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  // Major and minor fold into one number, so 4.3 is 43 and 4.6 passes as 46.
  EXPECT_GE(major * 10 + minor, 43);
  EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << "profile mask " << profile;
  EXPECT_TRUE(epoxy_is_desktop_gl());

  const TGLContextInfo& info = context.Info();
  EXPECT_EQ(info.Vendor, reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
  EXPECT_EQ(info.Renderer, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  EXPECT_EQ(info.Version, reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  // The old single string lists the same names, in another order.
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // A compatibility profile still answers this query; a core profile would give null, so the
  // comparison below depends on the default profile.
  ASSERT_NE(extensions, nullptr);
  std::istringstream words(extensions);
  std::set<std::string> expected{std::istream_iterator<std::string>(words), {}};
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(std::set<std::string>(info.Extensions.begin(), info.Extensions.end()), expected);
  // The set comparison hides repeats. Equal sizes on top of it prove that no name is listed twice.
  EXPECT_EQ(info.Extensions.size(), expected.size());
  // One text with the names in list order, each after a single blank.
  const std::string text = info.ExtensionString();
  std::istringstream names(text);
  // Stream extraction skips any run of blanks, so this checks names and order only; the doubled,
  // leading and trailing blanks need the checks that follow.
  EXPECT_EQ(std::vector<std::string>(std::istream_iterator<std::string>(names), {}), info.Extensions);
  EXPECT_EQ(text.find("  "), std::string::npos);
  EXPECT_NE(text.front(), ' ');
  EXPECT_NE(text.back(), ' ');
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLSharedContext, LaterRequestsReturnTheSameContext)
{
  TGLSharedContext* first = &CreateSharedContext();
  EXPECT_EQ(SharedContext(), first);
  TGLContextSettings other;
  other.MajorVersion = 3;
  other.MinorVersion = 3;
  // Settings count only for the request that creates the context. This one asks for 3.3 and still
  // gets the 4.x context made above.
  EXPECT_EQ(&CreateSharedContext(other), first);
  EXPECT_EQ(first->Settings().MajorVersion, 4);

  DestroySharedContext();
  EXPECT_EQ(SharedContext(), nullptr);
}

// Four threads race to make the first request, and all must end up with the same pointer.
TEST_F(GLSharedContext, ConcurrentFirstRequestsCreateOneContext)
{
  // Sized up front and never resized, because each thread writes through a reference to its own
  // element.
  std::vector<TGLSharedContext*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (TGLSharedContext*& result : seen)
    threads.emplace_back([&result] {
      result = &CreateSharedContext();
      // Only the creating thread has it current; leave it free for the others.
      result->Release();
    });
  // The results may be read only after every thread has finished writing.
  for (std::thread& thread : threads)
    thread.join();
  for (TGLSharedContext* result : seen)
    EXPECT_EQ(result, SharedContext());
  ASSERT_NE(SharedContext(), nullptr);
  // Succeeds only if no thread still holds the context, so it also checks that Release gave it up.
  EXPECT_NO_THROW(SharedContext()->MakeCurrent());
}

TEST_F(GLSharedContext, HonoursRequestedApiAndProfile)
{
  struct TCase
  {
    const char* Name;
    TGLContextSettings Settings;
    bool Desktop;
    // Compared for equality, so the mask must hold this bit alone. The ES case leaves it 0 because
    // it never gets that far.
    GLint ProfileBit;  // for desktop GL
    bool ForwardCompatible;
  };
  // The inner braces give the ES choice, major version, minor version and forward compatibility,
  // in that order.
  const TCase cases[] = {
      {"compatibility 3.3", {false, 3, 3, false}, true, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, false},
      {"forward-compatible 4.3", {false, 4, 3, true}, true, GL_CONTEXT_CORE_PROFILE_BIT, true},
      {"ES 3.0", {true, 3, 0, false}, false, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this the next request would return the previous case's context and ignore the new
    // settings.
    DestroySharedContext();
    CreateSharedContext(c.Settings);
    EXPECT_EQ(epoxy_is_desktop_gl(), c.Desktop);
    // A driver may answer with a newer compatible version, so 3.3 asks for at least 33 and not for
    // exactly 33.
    EXPECT_GE(epoxy_gl_version(), c.Settings.MajorVersion * 10 + c.Settings.MinorVersion);
    EXPECT_FALSE(SharedContext()->Info().Extensions.empty());
    // The profile mask is a desktop GL query that ES 3.0 does not have, so asking would only raise
    // a GL error.
    if (!c.Desktop)
      continue;
    GLint profile = 0;
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_EQ(profile, c.ProfileBit);
    EXPECT_EQ((flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0, c.ForwardCompatible);
  }
}

TEST_F(GLSharedContext, UnavailableVersionRaisesCreateErrorAndLeavesNothing)
{
  TGLContextSettings impossible;
  impossible.MajorVersion = 9;
  impossible.MinorVersion = 9;
  try {
    CreateSharedContext(impossible);
    FAIL() << "OpenGL 9.9 was created";
  } catch (const EGLContextError& error) {
    EXPECT_EQ(error.Step(), TEGLStep::Create);
    // 0x3000 is EGL_SUCCESS, so the exception must carry a real error code even though the driver
    // chooses which.
    EXPECT_NE(error.ErrorCode(), 0x3000);
    // rfind with position 0 can match only at the very start, which makes this a prefix test. The
    // last two hex digits stay open because the code depends on the driver.
    EXPECT_EQ(error.Message().rfind("EGL create failed (OpenGL 9.9): " + EGLErrorName(error.ErrorCode()) + " (0x30", 0), 0u)
        << error.Message();
  }
  EXPECT_EQ(SharedContext(), nullptr);
  // A refused request must not stand in the way of the next valid one.
  EXPECT_TRUE(CreateSharedContext().IsCurrent());
}

TEST_F(GLSharedContext, InjectedFailureNamesStepAndErrorThenCreationRecovers)
{
  struct TCase
  {
    TEGLStep Step;
    std::int32_t Error;
    const char* Message;
  };
  // One row for each step that can be made to fail, with the full text expected. The last row uses
  // a code without an EGL name to reach the fallback wording.
  const TCase cases[] = {
      {TEGLStep::Display, 0x3008, "EGL display failed: EGL_BAD_DISPLAY (0x3008)"},
      {TEGLStep::Initialize, 0x3001, "EGL initialise failed: EGL_NOT_INITIALIZED (0x3001)"},
      {TEGLStep::CreateContextSupport, 0x3004,
       "EGL create-context support failed (bind API): EGL_BAD_ATTRIBUTE (0x3004)"},
      {TEGLStep::Create, 0x3003, "EGL create failed (OpenGL 4.3): EGL_BAD_ALLOC (0x3003)"},
      {TEGLStep::MakeCurrent, 0x300E, "EGL make-current failed: EGL_CONTEXT_LOST (0x300E)"},
      {TEGLStep::MakeCurrent, 0x12AB, "EGL make-current failed: unknown EGL error (0x12AB)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // Must be armed while no context exists, because a request that finds one returns it without
    // going through creation.
    FailNextSharedContextCreation(c.Step, c.Error);
    try {
      CreateSharedContext();
      ADD_FAILURE() << "creation succeeded";
    } catch (const EGLContextError& error) {
      EXPECT_EQ(error.Message(), c.Message);
      EXPECT_EQ(error.Step(), c.Step);
      EXPECT_EQ(error.ErrorCode(), c.Error);
    }
    EXPECT_EQ(SharedContext(), nullptr);
    // The hook fires once, and the failed attempt left nothing current or held.
    TGLSharedContext& context = CreateSharedContext();
    EXPECT_TRUE(context.IsCurrent());
    // The temporary lives only for this statement, so its GL objects are gone before the context
    // is destroyed below.
    EXPECT_TRUE(TFrameBuffer().Complete());
    DestroySharedContext();
  }
}

TEST_F(GLSharedContext, ClearedFrameBufferReadsBackTheColour)
{
  struct TCase
  {
    std::array<float, 4> Colour;
    TPixel Expected;
  };
  // Red and cyan tell swapped channels apart, and the alpha of 0 in the second row shows that
  // alpha is stored and not forced to opaque.
  const TCase cases[] = {
      {{1, 0, 0, 1}, {0xFF, 0x00, 0x00, 0xFF}},
      {{0, 1, 1, 0}, {0x00, 0xFF, 0xFF, 0x00}},
  };
  CreateSharedContext();
  // Declared after the context exists and destroyed before TearDown removes it.
  TFrameBuffer target;
  ASSERT_TRUE(target.Complete());
  for (const TCase& c : cases) {
    target.Clear(c.Colour[0], c.Colour[1], c.Colour[2], c.Colour[3]);
    const std::vector<TPixel> pixels = target.Read();
    // Checks all 1024 pixels but stops at the first wrong one, so a bad clear gives one message
    // and not a thousand.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      ASSERT_EQ(pixels[i], c.Expected) << "pixel " << i;
  }
}

TEST_F(GLSharedContext, Glsl430ProgramDrawsATriangle)
{
  CreateSharedContext();
  TFrameBuffer target;
  ASSERT_TRUE(target.Complete());

  const GLuint vertex = CompileShader(GL_VERTEX_SHADER, R"(#version 430
layout(location = 0) in vec2 a_Position;
void main() { gl_Position = vec4(a_Position, 0.0, 1.0); })");
  const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, R"(#version 430
uniform vec4 u_Colour;
layout(location = 0) out vec4 o_Colour;
void main() { o_Colour = u_Colour; })");
  std::string log;
  // No attribute list is needed here, since the shader fixes a_Position at location 0 itself.
  const GLuint program = LinkGLProgram(vertex, fragment, {}, log);
  ASSERT_NE(program, 0u) << log;

  // Lower-left half of the target: below the diagonal from (-1,1) to (1,-1).
  const float corners[] = {-1, -1, 1, -1, -1, 1};
  GLuint array = 0;
  GLuint buffer = 0;
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);

  target.Clear(0, 0, 1, 1);
  glUseProgram(program);
  // glUniform4f writes to the program in use, so glUseProgram has to come first.
  glUniform4f(glGetUniformLocation(program, "u_Colour"), 0, 1, 0, 1);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // The centre of pixel 4 is 4.5 / 16 - 1 = -0.72 in clip space. On both axes that sums below 0,
  // inside the triangle; pixel 27 gives +0.72 twice and stays blue.
  EXPECT_EQ(target.At(4, 4), (TPixel{0x00, 0xFF, 0x00, 0xFF}));
  EXPECT_EQ(target.At(27, 27), (TPixel{0x00, 0x00, 0xFF, 0xFF}));

  glUseProgram(0);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &array);
  glDeleteProgram(program);
}

TEST_F(GLSharedContext, MovesToAnotherThreadAfterRelease)
{
  TGLSharedContext& context = CreateSharedContext();
  // While this thread holds the context, MakeCurrent on another thread fails with EGL_BAD_ACCESS,
  // as the next test shows.
  context.Release();
  EXPECT_FALSE(context.IsCurrent());
  context.Release();  // not current here: nothing to do

  TPixel read{};
  bool currentThere = false;
  // An exception that escapes a thread's function ends the process, so it is carried out here and
  // rethrown after the join.
  std::exception_ptr failure;
  std::thread([&] {
    try {
      context.MakeCurrent();
      currentThere = context.IsCurrent();
      {
        // The enclosing block ends the target's life before Release, because its destructor needs
        // the context current on this thread.
        TFrameBuffer target;
        target.Clear(0, 1, 0, 1);
        read = target.At(16, 16);
      }
      context.Release();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure)
    std::rethrow_exception(failure);
  EXPECT_TRUE(currentThere);
  EXPECT_EQ(read, (TPixel{0x00, 0xFF, 0x00, 0xFF}));

  // Works only because the other thread released the context before it ended.
  context.MakeCurrent();
  EXPECT_TRUE(context.IsCurrent());
}

TEST_F(GLSharedContext, MakeCurrentElsewhereWhileCurrentIsRefused)
{
  TGLSharedContext& context = CreateSharedContext();
  std::exception_ptr failure;
  std::thread([&] {
    try {
      context.MakeCurrent();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  // Rethrowing a null exception_ptr is undefined, so the test must stop here if the other thread
  // succeeded.
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const EGLContextError& error) {
    EXPECT_EQ(error.Step(), TEGLStep::MakeCurrent);
    EXPECT_EQ(error.Message(), "EGL make-current failed: EGL_BAD_ACCESS (0x3002)");
  }
  // The refused attempt must leave the context with the thread that held it.
  EXPECT_TRUE(context.IsCurrent());
}

}  // namespace
