/*
 * Runs buffer objects against a real GL context supplied by the fixture and compares what the
 * wrapper reports with what GL itself answers. The tests cover the bind and unbind rules,
 * clearing, and the link from a buffer through a binding point to a program's uniform block.
 * NewBuffer and TBlockProgram supply the objects, both by way of the default classes. The last
 * test swaps in a context class that is unavailable, to reach the failure on creation.
 */
#include "lib/context/Karvona.Context.Buffers.h"
#include "lib/context/opengl/Karvona.Context.Buffers.OpenGL.h"
#include "lib/context/opengl/Karvona.Context.Shader.OpenGL.h"
#include "tests/support/ExceptionMessage.h"

#include "GLTestContext.h"

#include <vector>

namespace
{
using BufferObject = GLContextTest;

std::unique_ptr<TBufferObject> NewBuffer(TBufferBindingTarget target = TBufferBindingTarget::_Array)
{
  return DefaultBufferObjectClass(TBufferUsage::StaticDraw, target, nullptr);
}

// A program whose vertex shader reads the uniform block "Data".
class TBlockProgram
{
public:
  // Builds a matching program with or without the block, so a test can compare a successful lookup
  // with one that finds nothing.
  explicit TBlockProgram(bool withBlock)
  {
    const std::string vertex = withBlock ? "#version 430\nlayout(std140) uniform Data { vec4 v; };\n"
                                           "in vec4 a_Position;\nvoid main() { gl_Position = a_Position + v; }\n"
                                         : "#version 430\nin vec4 a_Position;\nvoid main() { gl_Position = a_Position; }\n";
    FVertex = std::make_unique<TContextShader>("vs", VertexShaderKind);
    FPixel = std::make_unique<TContextShader>("ps", PixelShaderKind);
    const TShaderProgramClass& programs = *DefaultShaderProgramClass;
    FVertex->SetHandle(static_cast<TContextShaderHandle>(
      programs.BuildShader(GL_VERTEX_SHADER, ShaderCodeFromText(vertex), true)));
    FPixel->SetHandle(static_cast<TContextShaderHandle>(programs.BuildShader(
      GL_FRAGMENT_SHADER,
      ShaderCodeFromText("#version 430\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n"), true)));
    // Created last, because both shaders need their GL handles before a program can be linked from
    // them.
    Program = programs.Create(nullptr, FVertex.get(), FPixel.get());
  }
  ~TBlockProgram()
  {
    // Released by hand because members are destroyed in reverse order, which would free the shader
    // objects before the program that was given pointers to them. The GL shaders go next, while
    // their wrappers can still supply the handles.
    Program.reset();
    glDeleteShader(FVertex->Handle());
    glDeleteShader(FPixel->Handle());
  }

  std::unique_ptr<TShaderProgram> Program;

private:
  std::unique_ptr<TContextShader> FVertex;
  std::unique_ptr<TContextShader> FPixel;
};
} // namespace

// Bind and Unbind must take turns: a second call of either kind raises. Bind returns the size of
// the store, 0 before the first Push and 256 after it.
TEST_F(BufferObject, BindAndUnbindAlternate)
{
  std::unique_ptr<TBufferObject> buffer = NewBuffer();
  EXPECT_NE(buffer->Handle(), 0u);
  EXPECT_EQ(MessageOf([&] { buffer->Unbind(); }), "failed to unbind - buffer object not bound");
  EXPECT_EQ(buffer->Bind(), 0);
  EXPECT_EQ(MessageOf([&] { buffer->Bind(); }), "failed to bind - buffer object already bound");
  const std::vector<uint8_t> bytes(256, 7);
  buffer->Push(bytes.data(), 256);
  buffer->Unbind();
  EXPECT_EQ(buffer->Bind(), 256);
  GLint bound = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), buffer->Handle());
  buffer->Unbind();
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
}

TEST_F(BufferObject, ClearZeroesTheStoreWithoutAnError)
{
  std::unique_ptr<TBufferObject> buffer = NewBuffer();
  const std::vector<uint8_t> bytes(64, 0xAB);
  buffer->Bind();
  buffer->Push(bytes.data(), 64);
  buffer->Clear();
  // Filled with ones, so the zeros compared below must have come from GL and not from a read that
  // failed.
  std::vector<uint8_t> read(64, 1);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, 64, read.data());
  buffer->Unbind();
  EXPECT_EQ(read, std::vector<uint8_t>(64, 0));
  // The recorded size drops to 0 although GL still holds 64 readable bytes, so Size does not
  // describe the GL store after Clear.
  EXPECT_EQ(buffer->Size(), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BufferObject, LinkingToAProgramsUniformBlock)
{
  TBlockProgram good(true);
  TBlockProgram lacking(false);
  std::unique_ptr<TBufferObject> buffer = DefaultBufferObjectClass(TBufferUsage::DynamicDraw,
                                                                   TBufferBindingTarget::Uniform, nullptr);
  // The name is looked up in the program, and the invalid index GL returns for an unknown block
  // appears as -1 in the message.
  const std::string missing = MessageOf([&] { buffer->LinkWithShaderProgram(*good.Program, "Nope", nullptr, 0, true); });
  EXPECT_EQ(missing, "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=" +
                       std::to_string(good.Program->Prog()) + ", index=-1, name=Nope)");

  // The binding point comes first: linking to the program then assigns that number to the block,
  // which is why GL reports 3 below.
  buffer->LinkWithBindingPoint(3, true);
  buffer->LinkWithShaderProgram(*good.Program, "Data", nullptr, 0, true);
  EXPECT_TRUE(buffer->Linked());
  GLint binding = -1;
  glGetActiveUniformBlockiv(static_cast<GLuint>(good.Program->Prog()),
                            glGetUniformBlockIndex(static_cast<GLuint>(good.Program->Prog()), "Data"),
                            GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 3);
  // Linked once, the block index is not looked up again, so a program
  // without the block does not raise (its GL error is left for later).
  EXPECT_NO_THROW(buffer->LinkWithShaderProgram(*lacking.Program, "Data", nullptr, 0, false));
  // GL may hold several error flags and hands out one per call, so the loop runs until none is
  // left and later checks do not pick them up.
  while (glGetError() != GL_NO_ERROR)
  {
  }
}

// Where no context can be had, a buffer says so instead of calling GL.
TEST_F(BufferObject, WithNoContextToBeHadABufferRaises)
{
  TFakeKarvonaContextClass none;
  // With no context given to NewBuffer, creation depends on the default class, which now has none
  // to offer. It must raise before reaching a GL call.
  none.Available = false;
  const TDefaultContextClassScope scope(none);
  EXPECT_EQ(MessageOf([] { NewBuffer(); }), "failed to create buffer object - no OpenGL context is available");
}
