// The generated "ShaderData" declarations and TKarvonaShaderData agree byte
// for byte: the driver's std140 offsets of every block member are compared
// with the record's offsetof.
#include "lib/materials/Karvona.Material.Default.GLSL.h"
#include "lib/materials/Karvona.Material.Types.h"
#include "GLTestSupport.h"
#include "tests/support/GLShaders.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The four structs, the block and the varyings of one stage, with a main
// that reads a few block members.
class TBlockShader : public TKarvonaGLSLNodeBuilder
{
public:
  explicit TBlockShader(bool vertex) : TKarvonaGLSLNodeBuilder(nullptr), FVertex(vertex) {}

protected:
  // Both stages get the same two extra defines on top of the base ones, since the varyings one
  // stage writes must agree with those the other reads or the program does not link.
  void PrepareDefines() override
  {
    TKarvonaGLSLNodeBuilder::PrepareDefines();
    AddDefine("INOUTVARS");
    AddDefine("VARYING_STRUCTS");
  }

  void BuildNodeTree() override
  {
    SourceCode()->Add(std::make_unique<TKarvonaGLSLPragma>(*this));
    auto globals = std::make_unique<TKarvonaGlobalsNode>(*this);
    globals->Types()->Add(std::make_unique<TKarvonaGLSLLightType>(*this));
    globals->Types()->Add(std::make_unique<TKarvonaGLSLTextureType>(*this));
    globals->Types()->Add(std::make_unique<TKarvonaGLSLMaterialType>(*this));
    globals->Types()->Add(std::make_unique<TKarvonaGLSLPassDataType>(*this));
    auto locals = std::make_unique<TKarvonaGLSLLocalsStructNode>(*this);
    // The vertex body assigns LOCALS.Position, so the struct needs this member.
    locals->AddDeclaration("Position", TKarvonaShaderNodeVariableType::stVec4);
    globals->Types()->Add(std::move(locals));
    // Attributes exist only in the vertex stage, where the body reads a_Position.
    if (FVertex)
      globals->Attributes()->Add(std::make_unique<TKarvonaGLSLAttributesNode>(*this));
    globals->Uniforms()->Add(std::make_unique<TKarvonaGLSLUBOShaderData>(*this));
    // The same varyings are written by the vertex stage and read by the fragment stage, so only
    // the direction differs.
    globals->Varying()->Add(std::make_unique<TKarvonaGLSLInOutNode>(
      *this, FVertex ? TKarvonaGLSLInOutMode::VaryingOut : TKarvonaGLSLInOutMode::VaryingIn));
    // The fragment body writes o_Albedo, which has to be declared as an output; the vertex stage
    // writes the built-in gl_Position instead.
    if (!FVertex)
    {
      auto output = std::make_unique<TKarvonaGLSLLayoutLocation>(*this);
      output->SetKind(TKarvonaGLSLLayoutKind::LayoutOutput);
      output->SetVariable(TKarvonaGLSLVariable::Build(*this, "o_Albedo", TKarvonaShaderNodeVariableType::stVec4));
      globals->Add(std::move(output));
    }
    SourceCode()->Add(std::move(globals));

    auto main = std::make_unique<TKarvonaGLSLMainNode>(*this);
    main->Add(std::make_unique<TBodyNode>(*this, FVertex));
    SourceCode()->Add(std::move(main));
  }

private:
  // Emits the statements of main as plain GLSL. They must use only names that BuildNodeTree has
  // declared for the same stage.
  class TBodyNode : public TKarvonaNodeEntity
  {
  public:
    TBodyNode(TKarvonaNodeBuilder& builder, bool vertex) : TKarvonaNodeEntity(builder), FVertex(vertex) {}
    std::string ToString() const override
    {
      // The reads touch a top-level matrix, a light chosen at run time, a nested texture entry and
      // the pass data, so the text compiles only if each of those declarations is usable.
      if (FVertex)
        return "  LOCALS.Position = _ModelViewProjectionMatrix * vec4(a_Position, 1.0);\r\n"
               "  vars.v_Color0 = _Lights[_LightsCount - 1]._Diffuse * _Material[0]._Texture[15]._Feature;\r\n"
               "  gl_Position = LOCALS.Position * _PassData[0]._PBRAO;\r\n";
      return "  o_Albedo = vars.v_Color0 * _Material[0]._Diffuse;\r\n";
    }

  private:
    bool FVertex;
  };

  bool FVertex;
};

GLuint Compile(GLenum kind, const std::string& text)
{
  std::string log;
  const GLuint shader = CompileGLStage(kind, text, log);
  // A failure recorded this way does not stop the test; the caller goes on with a 0 handle and the
  // log and full text are in the report.
  if (!shader)
    ADD_FAILURE() << "shader does not compile: " << log << "\n" << text;
  return shader;
}

// Name -> std140 offset of every block member, from the host record.
std::map<std::string, size_t> RecordOffsets()
{
  // Keys must be spelled exactly as the driver reports the GLSL names, because the test looks them
  // up by string.
  std::map<std::string, size_t> offsets;
// A macro is needed because offsetof takes the field as a token, which a function could not
// receive.
#define TOP(Glsl, Field) offsets[Glsl] = offsetof(TKarvonaShaderData, Field)
  TOP("_ModelViewProjectionMatrix", ModelViewProjectionMatrix);
  TOP("_ViewMatrix", ViewMatrix);
  TOP("_ProjectionMatrix", ProjectionMatrix);
  TOP("_TimeInfo", TimeInfo);
  TOP("_EyePos", EyePos);
  TOP("_ViewDir", ViewDir);
  TOP("_ShadingModel", ShadingModel);
  TOP("_LightsCount", LightsCount);
  TOP("_Options", Options);
  TOP("_ShadingIntensity", ShadingIntensity);
  TOP("_Brightness", Brightness);
  TOP("_FogMode", FogMode);
  TOP("_FogDensity", FogDensity);
  TOP("_FogStart", FogStart);
  TOP("_FogEnd", FogEnd);
  TOP("_FogColor", FogColor);
  TOP("_FrustumMin", FrustumMin);
  TOP("_FrustumMax", FrustumMax);
  TOP("_SceneMin", SceneMin);
  TOP("_SceneMax", SceneMax);
  TOP("_BoundaryMin", BoundaryMin);
  TOP("_BoundaryMax", BoundaryMax);
  TOP("_ViewSize", ViewSize);
  TOP("_ClippingPlane", ClippingPlane);
#undef TOP

  // GLSL declares the material as an array and the record as a single field. Element 0 starts
  // where the array starts, so the field's offset serves as the base for its members.
  const size_t material = offsetof(TKarvonaShaderData, Material);
// The prefix and the name are joined as adjacent string literals, so Glsl must be a literal here.
#define MAT(Glsl, Field) offsets["_Material[0]." Glsl] = material + offsetof(TKarvonaShaderMaterial, Field)
  MAT("_Emissive", Emissive);
  MAT("_Ambient", Ambient);
  MAT("_Diffuse", Diffuse);
  MAT("_Specular", Specular);
  MAT("_Clipping", Clipping);
  MAT("_AlphaCutoff", AlphaCutoff);
  MAT("_ToneMapExp", ToneMapExp);
  MAT("_Displacement", Displacement);
  MAT("_Features", Features);
  MAT("_Shininess", Shininess);
  MAT("_Textures", Textures);
  MAT("_PoolTexturesOffset", PoolTexturesOffset);
  MAT("_PoolTextures", PoolTextures);
#undef MAT
  for (int t = 0; t < MaxShaderMaterialTextures; ++t)
  {
    // Entry t lies t * sizeof(TKarvonaShaderTexture) bytes after the first, which is right only if
    // the C++ size equals the std140 array stride, a multiple of 16.
    const size_t entry = material + offsetof(TKarvonaShaderMaterial, Texture) + t * sizeof(TKarvonaShaderTexture);
    const std::string name = "_Material[0]._Texture[" + std::to_string(t) + "].";
    offsets[name + "_Feature"] = entry + offsetof(TKarvonaShaderTexture, Feature);
    offsets[name + "_Tiling"] = entry + offsetof(TKarvonaShaderTexture, Tiling);
  }

  for (int i = 0; i < MaxShaderLights; ++i)
  {
    // Comparing every light, not just the first, tests the stride as well: if the record lacked
    // trailing padding, light 0 would still match and the later ones would drift further apart
    // with each index.
    const size_t entry = offsetof(TKarvonaShaderData, Lights) + i * sizeof(TKarvonaShaderLight);
    const std::string name = "_Lights[" + std::to_string(i) + "].";
// Joins at run time with +, since name holds the light's index and is no literal.
#define LIGHT(Glsl, Field) offsets[name + Glsl] = entry + offsetof(TKarvonaShaderLight, Field)
    LIGHT("_LightType", LightType);
    LIGHT("_Position", Position);
    LIGHT("_Direction", Direction);
    LIGHT("_Ambient", Ambient);
    LIGHT("_Diffuse", Diffuse);
    LIGHT("_Specular", Specular);
    LIGHT("_Scattering", Scattering);
    // GLSL writes CutOff and the record Cutoff; the lookup is case-sensitive, so the difference
    // has to stay.
    LIGHT("_SpotCutOff", SpotCutoff);
    LIGHT("_SpotCosCutoff", SpotCosCutoff);
    LIGHT("_SpotExponent", SpotExponent);
    LIGHT("_ConstantAttenuation", ConstantAttenuation);
    LIGHT("_LinearAttenuation", LinearAttenuation);
    LIGHT("_QuadraticAttenuation", QuadraticAttenuation);
    LIGHT("_Intensity", Intensity);
    LIGHT("_Enabled", Enabled);
#undef LIGHT
  }

  const size_t pass = offsetof(TKarvonaShaderData, PassData);
#define PASS(Glsl, Field) offsets["_PassData[0]." Glsl] = pass + offsetof(TKarvonaShaderPassData, Field)
  // GL lists an array of a basic type as one active uniform whose name ends in [0], unlike an
  // array of structs, which is listed element by element. One entry therefore stands for the whole
  // matrix array.
  PASS("_ShadowMapMatrix[0]", ShadowMapMatrix);
  PASS("_ReflectTextureMatrix", ReflectTextureMatrix);
  PASS("_RefractTextureMatrix", RefractTextureMatrix);
  PASS("_ReflectionPower", ReflectionPower);
  PASS("_RefractionPower", RefractionPower);
  PASS("_TranslucentDistance", TranslucentDistance);
  PASS("_NormalIntensity", NormalIntensity);
  PASS("_ParallaxLevels", ParallaxLevels);
  PASS("_PBRMetallic", PBRMetallic);
  PASS("_PBRRoughness", PBRRoughness);
  PASS("_PBRAO", PBRAO);
#undef PASS
  return offsets;
}

TEST(ShaderDataBlock, GeneratedBlockMatchesTheRecordMemberForMember)
{
  TGLTestContext context;

  const std::string vertexText = TKarvonaNodeBuilder::Create<TBlockShader>(true)->ToString();
  const std::string fragmentText = TKarvonaNodeBuilder::Create<TBlockShader>(false)->ToString();
  const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexText);
  const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentText);
  std::string log;
  // No attribute locations are bound: nothing is drawn, and the block layout does not depend on
  // them.
  const GLuint program = LinkGLProgram(vertex, fragment, {}, log);
  ASSERT_NE(program, 0u) << log;

  const GLuint block = glGetUniformBlockIndex(program, "ShaderData");
  // GL returns this value when the linked program has no such block; the queries below would be
  // meaningless, so the test ends here.
  ASSERT_NE(block, GL_INVALID_INDEX);
  GLint size = 0;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  // The fixed number catches a change made to both sides at once, which the comparison with sizeof
  // alone would pass.
  EXPECT_EQ(size, 6352);
  EXPECT_EQ(static_cast<size_t>(size), sizeof(TKarvonaShaderData));

  GLint count = 0;
  // The count has to be read first, as it sizes the buffers that the next queries fill.
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &count);
  std::vector<GLint> indices(static_cast<size_t>(count));
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, indices.data());
  // GL hands the indices out as GLint but takes them back as GLuint, hence the copy.
  std::vector<GLuint> unsignedIndices(indices.begin(), indices.end());
  std::vector<GLint> offsets(indices.size());
  glGetActiveUniformsiv(program, count, unsignedIndices.data(), GL_UNIFORM_OFFSET, offsets.data());

  const std::map<std::string, size_t> expected = RecordOffsets();
  // The sum is 24 top-level members, 13 of the material, 11 of the pass data, 2 per texture and 15
  // per light; 16 textures and 32 lights give 48 + 32 + 480 = 560.
  EXPECT_EQ(expected.size(), 560u);
  EXPECT_EQ(static_cast<size_t>(count), expected.size()); // std140 keeps every member active
  size_t compared = 0;
  for (size_t k = 0; k < unsignedIndices.size(); ++k)
  {
    char name[256] = {};
    glGetActiveUniformName(program, unsignedIndices[k], sizeof name, nullptr, name);
    const auto found = expected.find(name);
    if (found == expected.end())
    {
      ADD_FAILURE() << "no record field for " << name;
      // Goes on after an unknown name, so one run reports every mismatch.
      continue;
    }
    EXPECT_EQ(static_cast<size_t>(offsets[k]), found->second) << name;
    ++compared;
  }
  // Covers the opposite direction: a record key the driver never listed leaves compared short of
  // the expected count.
  EXPECT_EQ(compared, expected.size());
  // These pins show the packing. _ViewDir starts at 224 and _ShadingModel at 236, only 12 bytes
  // later, so the scalar fills the rest of the 16-byte slot; _PBRAO at 6348 begins the last 4 of
  // the block's 6352 bytes.
  EXPECT_EQ(expected.at("_ViewDir"), 224u);
  EXPECT_EQ(expected.at("_ShadingModel"), 236u);
  EXPECT_EQ(expected.at("_Material[0]._ToneMapExp"), 328u);
  EXPECT_EQ(expected.at("_Lights[0]._Enabled"), 1036u);
  EXPECT_EQ(expected.at("_PassData[0]._PBRAO"), 6348u);

  // The shaders may go before the program: GL only marks a shader that is still attached and frees
  // it once it is detached.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  glDeleteProgram(program);
}
} // namespace
