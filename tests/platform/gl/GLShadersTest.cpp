// The tests' shader helpers report a stage that does not compile and a pair
// that does not link as 0 with a labelled message, so no GL test mistakes a
// broken program for a working one.
#include "platform/gl/SharedContext.h"
#include "tests/support/GLShaders.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
const char* const VertexSource = "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n";

TEST(GLShaders, AStageThatDoesNotCompileGivesZeroAndNoProgram)
{
  CreateSharedContext();
  std::string log;
  const GLuint vertex = CompileGLStage(GL_VERTEX_SHADER, VertexSource, log);
  EXPECT_NE(vertex, 0u) << log;
  const GLuint fragment = CompileGLStage(GL_FRAGMENT_SHADER, "#version 430\nvoid main() { undeclared = 1.0; }\n", log);
  EXPECT_EQ(fragment, 0u);
  EXPECT_TRUE(log.starts_with("fragment: ") && log.size() > 10) << log;

  EXPECT_EQ(LinkGLProgram(vertex, fragment, {}, log), 0u);
  EXPECT_EQ(log.find("link: "), std::string::npos) << log;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLShaders, APairThatDoesNotLinkGivesZeroAndTheLinkerMessage)
{
  CreateSharedContext();
  std::string log;
  // The fragment stage reads an input the vertex stage never writes.
  const GLuint vertex = CompileGLStage(GL_VERTEX_SHADER, VertexSource, log);
  const GLuint fragment = CompileGLStage(
    GL_FRAGMENT_SHADER, "#version 430\nin vec4 v_Missing;\nout vec4 o_Colour;\nvoid main() { o_Colour = v_Missing; }\n",
    log);
  ASSERT_TRUE(vertex && fragment) << log;
  EXPECT_EQ(LinkGLProgram(vertex, fragment, {}, log), 0u);
  EXPECT_TRUE(log.starts_with("link: ") && log.size() > 6) << log;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
} // namespace
