/*
 * Runs linked GLSL programs on a live GL context and compares the engine's records of them with
 * what GL itself reports: uniform buffer limits and bindings, attribute locations, variable
 * lookup, and failures while compiling or linking. The ShaderProgram fixture compiles shader text,
 * registers it as an engine shader and links a vertex and a pixel shader into a program that it
 * owns. Those programs and shader names must be released while the GL context is still current, so
 * teardown runs from the programs down to the base fixture. UniformSetters adds a texture context,
 * through which uniforms are set by name and then read back with glGetUniform.
 */
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.Shader.OpenGL.h"
#include "platform/fmx/Texture.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include "GLTestContext.h"

#include <string>
#include <vector>

namespace
{
using V = TContextShaderVariable;
using K = TContextShaderVariableKind;

// The name is given without the underscore that the GLSL uniform carries, so "Height" stands for
// _Height. The size defaults to 1 even where the GLSL declares an array.
V Variable(const std::string& name, K kind, int size = 1)
{
  V v;
  v.Name = name;
  v.Kind = kind;
  v.Size = size;
  return v;
}

class ShaderProgram : public GLContextTest
{
protected:
  // Programs go first, then the shader names they were linked from, then the engine's
  // registrations. The base teardown comes last because glDeleteShader needs a current context.
  void TearDown() override
  {
    FPrograms.clear();
    for (GLuint shader : FShaders)
      glDeleteShader(shader);
    TShaderManager::UnregisterShaders();
    GLContextTest::TearDown();
  }

  // A registered shader compiled from text, declaring variables.
  TContextShader* Shader(const std::string& name, TContextShaderKind kind, const std::string& text,
                         std::vector<V> variables = {})
  {
    // Registration alone leaves the shader without a GL object here; the handle compiled below is
    // attached by SetHandle before anything links it.
    TContextShader* shader = TShaderManager::RegisterShaderFromData(
      name, kind, text, {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(text), std::move(variables))});
    // The last argument makes a compile error raise, so a mistake in a test's GLSL stops the test
    // here rather than at link time. Any kind other than VertexShaderKind is compiled as a
    // fragment shader.
    const uintptr_t handle = DefaultShaderProgramClass->BuildShader(
      kind == VertexShaderKind ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, ShaderCodeFromText(text), true);
    FShaders.push_back(static_cast<GLuint>(handle));
    shader->SetHandle(static_cast<TContextShaderHandle>(handle));
    return shader;
  }

  // The vector owns the program, and the returned reference points at the heap object, so it stays
  // valid when a later Link makes the vector grow. A null pixel shader is passed on as it is.
  TShaderProgram& Link(TContextShader* vs, TContextShader* ps)
  {
    FPrograms.push_back(DefaultShaderProgramClass->Create(&Class(), vs, ps));
    return *FPrograms.back();
  }

  // It declares no uniforms, so every variable or texture unit that a test sees in such a program
  // comes from the vertex shader.
  TContextShader* PlainPixel()
  {
    return Shader("ps", PixelShaderKind, "#version 430\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n");
  }

  // Uniform blocks A, B and C, all used.
  TShaderProgram& BlockProgram()
  {
    return Link(Shader("vs", VertexShaderKind,
                       "#version 430\nlayout(std140) uniform A { vec4 a; };\nlayout(std140) uniform B { vec4 b; };\n"
                       "layout(std140) uniform C { vec4 c; };\nin vec4 a_Position;\n"
                       "void main() { gl_Position = a_Position + a + b + c; }\n"),
                PlainPixel());
  }

  // Asks GL about the names 1 to 199 and counts those that are programs. A name from 200 up would
  // be missed, so the result serves for comparing two moments and not as a total.
  static int LivePrograms()
  {
    int count = 0;
    for (GLuint name = 1; name < 200; ++name)
      count += glIsProgram(name) == GL_TRUE ? 1 : 0;
    return count;
  }

  std::vector<std::unique_ptr<TShaderProgram>> FPrograms;
  std::vector<GLuint> FShaders;
};

// Sixteen bytes, the size of the single vec4 that each of the blocks A, B and C holds.
const float Block[4] = {1, 2, 3, 4};
} // namespace

// The limits are set on the test's own context class, so the outcome does not depend on the
// driver's. The names U0 to U14 match no block of the program, which shows that registering does
// not require one.
TEST_F(ShaderProgram, UniformBufferLimits)
{
  TShaderProgram& program = BlockProgram();
  Class().VertexUniformBlocks = 14;
  Class().FragmentUniformBlocks = 14;
  for (int i = 0; i < 14; ++i)
    ASSERT_NE(program.RegisterUniformBuffer("U" + std::to_string(i), Block, 16), nullptr);
  // A name that is already registered gives back its existing entry, even with all 14 places
  // taken, so the limit is not checked against a repeat.
  EXPECT_EQ(program.RegisterUniformBuffer("U3", Block, 16), program.GetUniformBufferByName("U3"));
  // U14 would be the fifteenth buffer. Both limits stand at 14 and the vertex one is reported.
  EXPECT_EQ(MessageOf([&] { program.RegisterUniformBuffer("U14", Block, 16); }),
            "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
  // With room for 20 in the vertex stage, the same call now fails on the fragment limit of 14.
  Class().VertexUniformBlocks = 20;
  EXPECT_EQ(MessageOf([&] { program.RegisterUniformBuffer("U14", Block, 16); }),
            "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
  // Neither refused call nor the repeated U3 added an entry.
  EXPECT_EQ(program.UniformBufferCount(), 14);

  program.ClearUniformBuffers();
  EXPECT_EQ(program.IndexOfUniformBuffer("U0"), -1);
  Class().UniformBlockSize = 16;
  // One byte over the limit of 16 is enough to be refused.
  EXPECT_EQ(MessageOf([&] { program.RegisterUniformBuffer("Big", Block, 17); }),
            "failed to register uniform buffer - maximum uniform block size exceeded");
  Class().VertexUniformBlocks = 1;
  // With a single vertex block allowed, the call answers null instead of raising, and stores
  // nothing.
  EXPECT_EQ(program.RegisterUniformBuffer("One", Block, 16), nullptr);
  EXPECT_EQ(program.UniformBufferCount(), 0);
}

// A, B and C start at positions 0, 1 and 2. Once A is removed, the next push has to bind B at 0
// and C at 1, although the Binding stored in B's entry still says 1.
TEST_F(ShaderProgram, PushBindsEntriesAtTheirCurrentPositions)
{
  TShaderProgram& program = BlockProgram();
  program.RegisterUniformBuffer("A", Block, 16);
  TUniformBufferStruct* b = program.RegisterUniformBuffer("B", Block, 16);
  TUniformBufferStruct* c = program.RegisterUniformBuffer("C", Block, 16);
  const GLuint bHandle = b->Buffer->Handle();
  const GLuint cHandle = c->Buffer->Handle();
  // This first push puts the old layout into GL, so the checks below can pass only if the second
  // push replaces it.
  program.PushUniformBuffers();
  program.UnregisterUniformBufferByIdx(0);
  EXPECT_EQ(b->Binding, 1);  // not renumbered
  program.PushUniformBuffers();
  GLint bound = 0;
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), bHandle);
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 1, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), cHandle);
  GLint blockBinding = -1;
  const auto handle = static_cast<GLuint>(program.Prog());
  // The program's side has to move along with the buffers: block C must read from point 1, where
  // C's buffer is now bound, or the shader would be fed from another point.
  glGetActiveUniformBlockiv(handle, glGetUniformBlockIndex(handle, "C"), GL_UNIFORM_BLOCK_BINDING, &blockBinding);
  EXPECT_EQ(blockBinding, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Callers keep the pointer that RegisterUniformBuffer returns, as the push test does with b and c.
// Ten further registrations make the container grow, and the first entry must keep its address and
// contents.
TEST_F(ShaderProgram, AnEntryStaysPutWhileOthersAreRegistered)
{
  TShaderProgram& program = BlockProgram();
  TUniformBufferStruct* first = program.RegisterUniformBuffer("First", Block, 16);
  for (int i = 0; i < 10; ++i)
    program.RegisterUniformBuffer("Later" + std::to_string(i), Block, 16);
  EXPECT_EQ(program.GetUniformBufferByName("First"), first);
  EXPECT_EQ(first->Name, "First");
  EXPECT_EQ(first->Size, 16);
}

// Vertex data can be set up without asking each program for its locations as long as name i sits
// at location i. The matrix comes last, at 12, because a mat4 attribute takes four locations in a
// row, 12 to 15.
TEST_F(ShaderProgram, AttributesHaveFixedLocations)
{
  std::string text = "#version 430\n";
  std::string sum = "vec4(0.0)";
  for (int i = 0; i < 12; ++i)
  {
    text += std::string("in vec4 ") + ShaderAttributeNames[i] + ";\n";
    // Each attribute goes into the sum because the linker may drop an unused one, and
    // glGetAttribLocation would then answer -1.
    sum += std::string(" + ") + ShaderAttributeNames[i];
  }
  text += "in mat4 a_ModelMatrix;\nvoid main() { gl_Position = a_ModelMatrix * (" + sum + "); }\n";
  TShaderProgram& program = Link(Shader("vs", VertexShaderKind, text), PlainPixel());
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(glGetAttribLocation(static_cast<GLuint>(program.Prog()), ShaderAttributeNames[i]), i)
      << ShaderAttributeNames[i];
  EXPECT_TRUE(program.Available());
}

// Texture units are numbered from 1 across the whole program, vertex stage first: Height gets 1,
// then A and B of the pixel stage get 2 and 3.
TEST_F(ShaderProgram, VariablesResolveTheirLocationsUnitsAndSizes)
{
  TContextShader* vs = Shader("vs", VertexShaderKind,
                              "#version 430\nuniform sampler2D _Height;\nuniform mat4 _Bones[32];\n"
                              "struct LightT { vec4 _Color; };\nuniform LightT _Light;\nuniform float _Unused;\n"
                              "in vec4 a_Position;\n"
                              "void main() { gl_Position = _Bones[int(a_Position.w)] * a_Position + _Light._Color"
                              " + texture(_Height, a_Position.xy); }\n",
                              {Variable("Height", K::Texture), Variable("Bones", K::Matrix), Variable("Light.Color", K::Vector),
                               Variable("Unused", K::Float)});
  TContextShader* ps = Shader("ps", PixelShaderKind,
                              "#version 430\nuniform sampler2D _A;\nuniform sampler2D _B;\nout vec4 o;\n"
                              "void main() { o = texture(_A, vec2(0.0)) + texture(_B, vec2(0.0)); }\n",
                              {Variable("A", K::Texture), Variable("B", K::Texture)});
  TShaderProgram& program = Link(vs, ps);
  const auto& vars = program.Variables();
  EXPECT_EQ(vars.Items("Height").TextureUnit, 1);
  EXPECT_EQ(vars.Items("A").TextureUnit, 2);
  EXPECT_EQ(vars.Items("B").TextureUnit, 3);
  EXPECT_EQ(vars.Items("B").ShaderKind, PixelShaderKind);
  // The variable was declared with size 1, so the 32 must come from the linked program.
  EXPECT_EQ(vars.Items("Bones").Size, 32);
  EXPECT_GE(vars.Items("Bones").Index, 0);
  // A dotted name gets an underscore on each part: "Light.Color" finds _Light._Color.
  EXPECT_GE(vars.Items("Light.Color").Index, 0);
  // The shader declares _Unused but does not read it, so the linker drops it. The variable stays
  // in the list with index -1 instead of making the link fail.
  EXPECT_EQ(vars.Items("Unused").Index, -1);
  EXPECT_EQ(vars.Items("Unused").TextureUnit, 0);

  // The same pixel shader object in a second program starts again at unit 1, so units belong to
  // the program and not to the shader.
  TShaderProgram& pixelOnly = Link(Shader("vs2", VertexShaderKind,
                                          "#version 430\nin vec4 a_Position;\nvoid main() { gl_Position = a_Position; }\n"),
                                   ps);
  EXPECT_EQ(pixelOnly.Variables().Items("A").TextureUnit, 1);
  EXPECT_EQ(pixelOnly.Variables().Items("B").TextureUnit, 2);
}

// Both stages declare Tint, and the program's variable list refuses the second one with
// EListError. By then a GL program may exist, and it must not outlive the failed Create.
TEST_F(ShaderProgram, ANameInTwoStagesLeavesNoProgramBehind)
{
  TContextShader* vs = Shader("vs", VertexShaderKind,
                              "#version 430\nuniform vec4 _Tint;\nin vec4 a_Position;\n"
                              "void main() { gl_Position = a_Position + _Tint; }\n",
                              {Variable("Tint", K::Vector)});
  TContextShader* ps = Shader("ps", PixelShaderKind,
                              "#version 430\nuniform vec4 _Tint;\nout vec4 o;\nvoid main() { o = _Tint; }\n",
                              {Variable("Tint", K::Vector)});
  const int before = LivePrograms();
  EXPECT_THROW(DefaultShaderProgramClass->Create(&Class(), vs, ps), EListError);
  EXPECT_EQ(LivePrograms(), before);
}

// Linking without a pixel shader raises nothing; the program merely reports itself as not
// available, and Use then leaves GL with no current program.
TEST_F(ShaderProgram, WithoutAPixelShaderAProgramIsNotAvailable)
{
  TShaderProgram& program =
    Link(Shader("vs", VertexShaderKind, "#version 430\nin vec4 a_Position;\nvoid main() { gl_Position = a_Position; }\n"),
         nullptr);
  EXPECT_FALSE(program.Available());
  program.Use();
  // Starts at -1 so that the 0 checked below must have been written by GL.
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

// The last argument of BuildShader picks the outcome: true raises, false writes the message to the
// log and still returns a shader name, which the caller has to delete.
TEST_F(ShaderProgram, CompileFailuresRaiseOnlyAtDesignTime)
{
  const std::vector<uint8_t> bad = ShaderCodeFromText("#version 430\nvoid main() { nonsense; }\n");
  TLogCapture log;
  const std::string message = MessageOf([&] { DefaultShaderProgramClass->BuildShader(GL_VERTEX_SHADER, bad, true); });
  // Searching with rfind from position 0 tests for a prefix. What follows is left unchecked, as
  // compiler messages differ between drivers.
  EXPECT_EQ(message.rfind("Cannot create Vertex-Shader for 'TOpenGLShaderProgram':\r\n\r\n", 0), 0u) << message;
  const uintptr_t handle = DefaultShaderProgramClass->BuildShader(GL_VERTEX_SHADER, bad, false);
  EXPECT_NE(handle, 0u);
  glDeleteShader(static_cast<GLuint>(handle));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("[Shader Compile Exception]: Cannot create Vertex-Shader", 0), 0u);
}

TEST_F(ShaderProgram, ActivateDefaultLeavesNoProgramCurrent)
{
  TShaderProgram& program = BlockProgram();
  program.Use();
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  // Shows that Use took effect; without this the 0 expected after ActivateDefault would prove
  // little.
  EXPECT_EQ(static_cast<uintptr_t>(current), program.Prog());
  DefaultShaderProgramClass->ActivateDefault();
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

namespace
{
// Sets uniforms through a texture context with the program current.
class UniformSetters : public ShaderProgram
{
protected:
  // The base fixture goes first, since the texture context is created on top of its GL setup. The
  // context has no window and measures 8 by 8.
  void SetUp() override
  {
    ShaderProgram::SetUp();
    FContext.reset(dynamic_cast<TKarvonaContext*>(
      ContextOpenGLWindowsClass().CreateFromWindow(nullptr, 8, 8, TMultisample::None, false)));
  }
  // The context is released while the shaders registered by the test still exist.
  void TearDown() override
  {
    FContext.reset();
    ShaderProgram::TearDown();
  }

  TObjectPtr<TKarvonaContext> FContext;
};
} // namespace

TEST_F(UniformSetters, EachSetterWritesWhatItWasGiven)
{
  V ints = Variable("Ints", static_cast<K>(7));
  V vecs = Variable("Vecs", K::Vector, 4);
  V bones = Variable("Bones", K::Matrix);
  V tex = Variable("Tex", K::Texture);
  TContextShader* vs = Shader("vs", VertexShaderKind,
                              "#version 430\nuniform int _Ints[3];\nuniform vec4 _Vecs[4];\nuniform mat4 _Bones[32];\n"
                              "uniform sampler2D _Tex;\nin vec4 a_Position;\n"
                              "void main() { gl_Position = _Bones[_Ints[0] + _Ints[1] + _Ints[2]] * a_Position + "
                              "_Vecs[0] + _Vecs[1] + _Vecs[2] + _Vecs[3] + texture(_Tex, a_Position.xy); }\n",
                              {ints, vecs, bones, tex});
  TContextShader* ps = PlainPixel();
  // The program is made by the engine and not by Link, so the fixture does not own it and the test
  // has to ask the context class for it.
  TKarvonaContext::UseProgram(vs, nullptr, nullptr, nullptr, ps);
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  const auto handle = static_cast<GLuint>(program->Prog());

  const int32_t three[3] = {1, 2, 3};
  FContext->SetShaderVariableInt("Ints", three);
  for (int i = 0; i < 3; ++i)
  {
    GLint value = 0;
    // Each array element has a location under its own indexed name, so the three values are read
    // one by one.
    glGetUniformiv(handle, glGetUniformLocation(handle, ("_Ints[" + std::to_string(i) + "]").c_str()), &value);
    EXPECT_EQ(value, i + 1);
  }

  const TVector3D two[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  // Two vectors go into an array of four. Element 1 ends in 8, and element 2 keeps the zero that
  // uniforms hold after linking.
  FContext->SetShaderVariable("Vecs", std::span<const TVector3D>(two));
  GLfloat second[4] = {};
  glGetUniformfv(handle, glGetUniformLocation(handle, "_Vecs[1]"), second);
  EXPECT_EQ(second[3], 8);
  // Filled with nines so that a read which wrote nothing could not pass for a zero.
  GLfloat third[4] = {9, 9, 9, 9};
  glGetUniformfv(handle, glGetUniformLocation(handle, "_Vecs[2]"), third);
  EXPECT_EQ(third[0], 0);

  // A null texture has to be accepted without a GL error, which the last check of the test would
  // show.
  FContext->SetShaderVariable("Tex", static_cast<TTexture*>(nullptr));
  FContext->SetShaderVariable("Bones", TMatrix3D::CreateTranslation({1, 2, 3}), true);
  GLfloat first[16] = {}, next[16] = {};
  glGetUniformfv(handle, glGetUniformLocation(handle, "_Bones[0]"), first);
  glGetUniformfv(handle, glGetUniformLocation(handle, "_Bones[1]"), next);
  // GL returns the matrix column by column, so index 12 is the x translation. One matrix fills
  // element 0 of the 32, and element 1 stays zero.
  EXPECT_EQ(first[12], 1);
  EXPECT_EQ(next[12], 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
