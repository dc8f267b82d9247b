// The GPU records are uploaded byte for byte into the uniform blocks the
// generated shaders declare, so the GL's own std140 offsets are the oracle
// for every member.
#include "lib/context/Karvona.Context.Types.h"
#include "platform/gl/SharedContext.h"
#include "tests/support/GLShaders.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const VertexSource = R"(#version 430
struct Light
{
  int _LightType;
  vec4 _Position;
  vec4 _Direction;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Scattering;
  float _SpotCutOff;
  float _SpotCosCutoff;
  float _SpotExponent;
  float _ConstantAttenuation;
  float _LinearAttenuation;
  float _QuadraticAttenuation;
  float _Intensity;
  int _Enabled;
};
struct Texture
{
  vec4 _Feature;
  vec2 _Tiling;
};
layout(std140) uniform LightData
{
  Light _Lights[32];
};
layout(std140) uniform MaterialData
{
  vec4 _Emissive;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Clipping;
  vec2 _AlphaCutoff;
  float _ToneMapExp;
  vec4 _Displacement;
  vec4 _Features;
  float _Shininess;
  int _Textures;
  int _PoolTexturesOffset;
  int _PoolTextures;
  Texture _Texture[16];
};
in vec4 a_Position;
void main()
{
  vec4 sum = vec4(0.0);
  for (int i = 0; i < 32; ++i)
  {
    Light l = _Lights[i];
    sum += float(l._LightType + l._Enabled) + l._Position + l._Direction + l._Ambient + l._Diffuse + l._Specular +
           l._Scattering + vec4(l._SpotCutOff + l._SpotCosCutoff + l._SpotExponent + l._ConstantAttenuation +
                                l._LinearAttenuation + l._QuadraticAttenuation + l._Intensity);
  }
  for (int i = 0; i < 16; ++i)
    sum += _Texture[i]._Feature + vec4(_Texture[i]._Tiling, 0.0, 0.0);
  sum += _Emissive + _Ambient + _Diffuse + _Specular + _Clipping + vec4(_AlphaCutoff, _ToneMapExp, _Shininess) +
         _Displacement + _Features + vec4(float(_Textures + _PoolTexturesOffset + _PoolTextures));
  gl_Position = a_Position + sum * 0.0;
})";

// Present so that the program links; the tests look at the vertex shader's blocks.
const char* const FragmentSource = R"(#version 430
layout(location = 0) out vec4 o_Colour;
void main() { o_Colour = vec4(1.0); })";

// ADD_FAILURE records the compiler's log without ending the test, so the caller goes on with the
// name 0.
GLuint CompileShader(GLenum kind, const char* source)
{
  std::string log;
  const GLuint shader = CompileGLStage(kind, source, log);
  if (!shader)
    ADD_FAILURE() << log;
  return shader;
}

// Links the program anew for each test and asks GL about its blocks. Nothing is drawn and no
// buffer is created, since the layout is settled at link time.
class ShaderRecordsLayout : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The context must be current before the first GL call, which is the compile below.
    CreateSharedContext();
    const GLuint vs = CompileShader(GL_VERTEX_SHADER, VertexSource);
    const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, FragmentSource);
    std::string log;
    FProgram = LinkGLProgram(vs, fs, {}, log);
    // A fatal failure here makes the test framework skip the test body, so no query runs on
    // program 0.
    ASSERT_NE(FProgram, 0u) << log;
  }
  // Also runs after a failed SetUp; GL ignores deleting program 0.
  void TearDown() override { glDeleteProgram(FProgram); }

  // The GL's offset of a block member, -1 when the GL does not know it.
  GLint OffsetOf(const std::string& name) const
  {
    const char* names[] = {name.c_str()};
    GLuint index = GL_INVALID_INDEX;
    // An unknown name leaves GL_INVALID_INDEX in place without an error. The -1 returned for it
    // equals no real offset, so a misspelt member fails its comparison.
    glGetUniformIndices(FProgram, 1, names, &index);
    if (index == GL_INVALID_INDEX)
      return -1;
    GLint offset = -1;
    glGetActiveUniformsiv(FProgram, 1, &index, GL_UNIFORM_OFFSET, &offset);
    return offset;
  }

  // For an unknown block the query is a GL error that leaves size untouched, so -1 comes back and
  // the comparison fails.
  GLint BlockSize(const char* block) const
  {
    const GLuint index = glGetUniformBlockIndex(FProgram, block);
    GLint size = -1;
    glGetActiveUniformBlockiv(FProgram, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    return size;
  }

  GLuint FProgram = 0;
};
} // namespace

// The expected layout has _LightType at 0, six vectors from 16 to 111, and eight scalars from 112
// to 143. That makes 144 bytes a light, a multiple of 16, so the array needs no further padding.
TEST_F(ShaderRecordsLayout, LightMembersSitWhereTheShaderReadsThem)
{
  using L = TKarvonaShaderLight;
  // Pairs the GLSL name with the C++ offset. A member added to the record must be added here and
  // to the shader text, or it goes unchecked.
  const std::vector<std::pair<const char*, size_t>> members = {
    {"_LightType", offsetof(L, LightType)},
    {"_Position", offsetof(L, Position)},
    {"_Direction", offsetof(L, Direction)},
    {"_Ambient", offsetof(L, Ambient)},
    {"_Diffuse", offsetof(L, Diffuse)},
    {"_Specular", offsetof(L, Specular)},
    {"_Scattering", offsetof(L, Scattering)},
    {"_SpotCutOff", offsetof(L, SpotCutoff)},
    {"_SpotCosCutoff", offsetof(L, SpotCosCutoff)},
    {"_SpotExponent", offsetof(L, SpotExponent)},
    {"_ConstantAttenuation", offsetof(L, ConstantAttenuation)},
    {"_LinearAttenuation", offsetof(L, LinearAttenuation)},
    {"_QuadraticAttenuation", offsetof(L, QuadraticAttenuation)},
    {"_Intensity", offsetof(L, Intensity)},
    {"_Enabled", offsetof(L, Enabled)},
  };
  // Element 0 checks the offsets, element 1 the stride between lights, and element 31 the far end:
  // _Position there is at 31 * 144 + 16 = 4480.
  for (int element : {0, 1, 31})
    for (const auto& [name, offset] : members)
      EXPECT_EQ(OffsetOf("_Lights[" + std::to_string(element) + "]." + name),
                static_cast<GLint>(element * sizeof(L) + offset))
        << element << " " << name;
  // Catches padding at the end of the record that member offsets would not show: 32 * 144 = 4608
  // bytes.
  EXPECT_EQ(BlockSize("LightData"), static_cast<GLint>(32 * sizeof(L)));
}

// The narrow members are the delicate ones here: _AlphaCutoff takes 80 to 87 and _ToneMapExp 88 to
// 91, then four bytes of padding bring _Displacement to 96.
TEST_F(ShaderRecordsLayout, MaterialMembersSitWhereTheShaderReadsThem)
{
  using M = TKarvonaShaderMaterial;
  const std::vector<std::pair<const char*, size_t>> members = {
    {"_Emissive", offsetof(M, Emissive)},
    {"_Ambient", offsetof(M, Ambient)},
    {"_Diffuse", offsetof(M, Diffuse)},
    {"_Specular", offsetof(M, Specular)},
    {"_Clipping", offsetof(M, Clipping)},
    {"_AlphaCutoff", offsetof(M, AlphaCutoff)},
    {"_ToneMapExp", offsetof(M, ToneMapExp)},
    {"_Displacement", offsetof(M, Displacement)},
    {"_Features", offsetof(M, Features)},
    {"_Shininess", offsetof(M, Shininess)},
    {"_Textures", offsetof(M, Textures)},
    {"_PoolTexturesOffset", offsetof(M, PoolTexturesOffset)},
    {"_PoolTextures", offsetof(M, PoolTextures)},
  };
  for (const auto& [name, offset] : members)
    EXPECT_EQ(OffsetOf(name), static_cast<GLint>(offset)) << name;
  // First, second and last texture slot; the second shows the stride.
  for (int i : {0, 1, 15})
  {
    // A slot holds 24 bytes of data, but std140 rounds a struct in an array up to 32. With the
    // array starting at 144, slot 15 lies at 144 + 15 * 32 = 624, and its _Tiling at 640.
    const size_t slot = offsetof(M, Texture) + i * sizeof(TKarvonaShaderTexture);
    EXPECT_EQ(OffsetOf("_Texture[" + std::to_string(i) + "]._Feature"),
              static_cast<GLint>(slot + offsetof(TKarvonaShaderTexture, Feature)));
    EXPECT_EQ(OffsetOf("_Texture[" + std::to_string(i) + "]._Tiling"),
              static_cast<GLint>(slot + offsetof(TKarvonaShaderTexture, Tiling)));
  }
  // The whole block comes to 144 + 16 * 32 = 656 bytes.
  EXPECT_EQ(BlockSize("MaterialData"), static_cast<GLint>(sizeof(M)));
}
