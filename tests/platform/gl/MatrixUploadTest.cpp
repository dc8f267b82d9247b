// A TMatrix3D reaches GLSL unchanged: its 64 bytes sent with transpose
// GL_FALSE make the shader's M * v equal the host's v × M, and its
// transposed rows sent as vec4 M[4] give the same result through dot.
#include "platform/gl/SharedContext.h"
#include "platform/math/Matrix3D.h"
#include "tests/support/GLShaders.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Side of the square target. A clip coordinate c lands at pixel edge (c + 1) * 16, so clip 0.25 is
// edge 20 and clip 0.75 is edge 28.
constexpr int Size = 32;
using TPixel = std::array<std::uint8_t, 4>;

// Records a non-fatal failure and hands back 0, so the test runs on and Link reports the pair as
// well.
GLuint Compile(GLenum kind, const char* source)
{
  std::string log;
  const GLuint shader = CompileGLStage(kind, source, log);
  if (!shader)
    ADD_FAILURE() << "shader does not compile: " << log;
  return shader;
}

// Pairs the given vertex stage with a fixed fragment stage that paints green, so a covered pixel
// shows where the vertices went and nothing else.
GLuint Link(const char* vertexSource)
{
  static const char* const fragmentSource = R"(#version 430
layout(location = 0) out vec4 o_Colour;
void main() { o_Colour = vec4(0.0, 1.0, 0.0, 1.0); })";
  const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource);
  const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentSource);
  // The vertex sources give a_Position no location of their own; this entry ties it to attribute
  // 0, the one SetUp fills.
  static const TGLAttribute attributes[] = {{0, "a_Position"}};
  std::string log;
  const GLuint program = LinkGLProgram(vertex, fragment, attributes, log);
  EXPECT_NE(program, 0u) << log;
  return program;
}

class MatrixUpload : public ::testing::Test
{
protected:
  void SetUp() override
  {
    DestroySharedContext();
    CreateSharedContext();
    glGenRenderbuffers(1, &FColour);
    glBindRenderbuffer(GL_RENDERBUFFER, FColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, Size, Size);
    glGenFramebuffers(1, &FFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColour);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, Size, Size);

    // A quad over clip x -0.25..0.25, full height.
    const float corners[] = {-0.25f, -1, 0, 0.25f, -1, 0, 0.25f, 1, 0, -0.25f, -1, 0, 0.25f, 1, 0, -0.25f, 1, 0};
    glGenVertexArrays(1, &FArray);
    // The array must be bound before the attribute calls below, because it records them together
    // with the buffer bound at that moment.
    glBindVertexArray(FArray);
    glGenBuffers(1, &FBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, FBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
  }

  void TearDown() override
  {
    // The tests delete their program while it is still in use, and GL puts that off until the
    // program is no longer current, which happens here.
    glUseProgram(0);
    glDeleteBuffers(1, &FBuffer);
    glDeleteVertexArrays(1, &FArray);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &FFrameBuffer);
    glDeleteRenderbuffers(1, &FColour);
    // The context goes last, since the deletions above need it current.
    DestroySharedContext();
  }

  // Expects the program and its matrix to be set already. Blue marks the pixels the green quad
  // leaves uncovered.
  void DrawQuad()
  {
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // x and y from the bottom left, as GL counts them.
  TPixel At(int x, int y)
  {
    TPixel pixel{};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
  }

  // The translated quad covers x 0.25..0.75 in clip space, pixels 20 to 27.
  void ExpectTranslatedQuad()
  {
    const TPixel quad{0x00, 0xFF, 0x00, 0xFF};
    const TPixel clear{0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(At(24, 16), quad);
    // Without the translation the quad would cover pixels 12 to 19, so a matrix that is ignored
    // turns this pixel green.
    EXPECT_EQ(At(16, 16), clear);
    EXPECT_EQ(At(30, 16), clear);
  }

  GLuint FFrameBuffer = 0, FColour = 0, FArray = 0, FBuffer = 0;
  // The 0.5 lies in the fourth row, in M[3][0], as row vectors need it.
  const TMatrix3D FTranslation = TMatrix3D::CreateTranslation({0.5f, 0, 0});
};

TEST_F(MatrixUpload, Mat4SentUnchangedMultipliesAsTheHostDoes)
{
  // The host maps a corner the same way, so GLSL's u_M * v must equal v × M.
  ASSERT_NEAR((TPoint3D(0.25f, 0, 0) * FTranslation).X, 0.75f, 1e-6f);
  const GLuint program = Link(R"(#version 430
uniform mat4 u_M;
in vec3 a_Position;
void main() { gl_Position = u_M * vec4(a_Position, 1.0); })");
  glUseProgram(program);
  // With GL_FALSE each host row becomes a GLSL column, so u_M * v adds the rows weighted by v,
  // just as v × M does.
  glUniformMatrix4fv(glGetUniformLocation(program, "u_M"), 1, GL_FALSE, &FTranslation.M[0][0]);
  DrawQuad();
  ExpectTranslatedQuad();
  glDeleteProgram(program);
}

TEST_F(MatrixUpload, TransposedRowsReadWithDotGiveTheSamePicture)
{
  const GLuint program = Link(R"(#version 430
uniform vec4 M[4];
in vec3 a_Position;
void main()
{
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(M[0], p), dot(M[1], p), dot(M[2], p), dot(M[3], p));
})");
  glUseProgram(program);
  const TMatrix3D rows = FTranslation.Transpose();
  // After the transpose M[0] is (1, 0, 0, 0.5), and its dot with (x, y, z, 1) gives x + 0.5.
  glUniform4fv(glGetUniformLocation(program, "M"), 4, &rows.M[0][0]);
  DrawQuad();
  ExpectTranslatedQuad();
  glDeleteProgram(program);
}
} // namespace
