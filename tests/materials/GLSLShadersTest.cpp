// The two fixed shader trees and the texts their snippets write for a
// define set.
#include "ShaderTestSupport.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A plain substring search. Where the tests expect false, the part has to be specific enough not
// to turn up inside a longer name.
bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Trees

TEST_F(ShaderBuilders, BothTextsStartWithTheVersionThenTheLightStruct)
{
  // The version line has to come first in GLSL, so neither builder may put anything ahead of it.
  EXPECT_TRUE(Vertex().starts_with("#version 430\r\n\r\n\r\nstruct Light{\r\n"));
  EXPECT_TRUE(Fragment().starts_with("#version 430\r\n\r\n\r\nstruct Light{\r\n"));
}

TEST_F(ShaderBuilders, EachBuilderDefinesItsStage)
{
  for (const char* name : {"VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS", "MSWINDOWS"})
    EXPECT_TRUE(FVertex->Defined(name)) << name;
  // The stage defines exclude each other. Nodes shared by both trees can tell from them which
  // stage they are written for.
  EXPECT_FALSE(FVertex->Defined("FRAGMENTSHADER"));
  EXPECT_FALSE(FVertex->Defined("USE_EMISSIVE"));
  for (const char* name : {"FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE", "MSWINDOWS"})
    EXPECT_TRUE(FFragment->Defined(name)) << name;
  EXPECT_FALSE(FFragment->Defined("VERTEXSHADER"));
  // Neither defines a feature by itself.
  for (const char* name : {"DEFERRED", "DEPRECATED", "LIGHTING", "CLIPPINGPLANE"})
    EXPECT_FALSE(FFragment->Defined(name)) << name;
}

TEST_F(ShaderBuilders, FragmentOutputsFollowDeferredAndDeprecated)
{
  // Makes a new text on each call, so the result reflects the defines added since the last one.
  // The locations come back in ascending order.
  const auto locations = [&] {
    std::vector<int> found;
    const std::string text = Fragment();
    // Tries the locations 0 to 9. The closing bracket in the searched text keeps 1 from matching a
    // location such as 10.
    for (int i = 0; i < 10; ++i)
      if (Contains(text, "layout (location = " + std::to_string(i) + ") out "))
        found.push_back(i);
    return found;
  };
  EXPECT_TRUE(Contains(Fragment(), "layout (location = 0) out vec4 o_Albedo;\r\n\r\n"
                                   "layout (location = 1) out float o_Alpha;\r\n\r\n"));
  // Forward shading has five outputs. DEFERRED adds 5 to 7 behind them and leaves the first five
  // where they are.
  EXPECT_EQ(locations(), (std::vector<int>{0, 1, 2, 3, 4}));
  FFragment->AddDefine("DEFERRED");
  EXPECT_EQ(locations(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The main function follows directly, so location 7 is also the last output declared.
  EXPECT_TRUE(Contains(Fragment(), "layout (location = 7) out vec3 o_Specular;\r\n\r\nvoid main(){"));
  FFragment->AddDefine("DEPRECATED");
  // DEPRECATED wins although DEFERRED is still defined: no output is declared with a layout any
  // more.
  EXPECT_EQ(locations(), std::vector<int>{});
}

TEST_F(ShaderBuilders, TextureUniformsComeBeforeTheBlock)
{
  // The casts bring the two builder types to their common base, which the list needs to have one
  // element type.
  for (TKarvonaNodeBuilder* builder : {static_cast<TKarvonaNodeBuilder*>(FVertex.get()),
                                       static_cast<TKarvonaNodeBuilder*>(FFragment.get())})
  {
    auto sampler = std::make_unique<TKarvonaGLSLTextureUniformNode>(*builder);
    // The tree takes over the sampler, which is gone from this scope after the move. The next
    // ToString already includes it.
    builder->Globals()->Uniforms()->Textures()->Add(std::move(sampler));
    const std::string text = builder->ToString();
    const size_t uniform = text.find("uniform sampler2D _Texture0;\r\n");
    // A missing uniform ends the test here, before its position is compared.
    ASSERT_NE(uniform, std::string::npos);
    EXPECT_LT(uniform, text.find("layout (binding=0, std140) uniform ShaderData{"));
  }
}

TEST_F(ShaderBuilders, UserFunctionLinesChangeTheNextText)
{
  // The node is looked up by its type and belongs to the builder's tree, so changing it through
  // this pointer changes what the builder writes.
  auto* function = FVertex->Globals()->Functions()->FindNode<TKarvonaVertexShaderFuncNode>();
  ASSERT_NE(function, nullptr);
  // Before any source is set the function has an empty body. It is still declared, because main
  // calls it in the next check.
  EXPECT_TRUE(Contains(Vertex(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n"));
  EXPECT_TRUE(Contains(Vertex(), "  VertexShader(LOCALS);\r\n"));
  // The source may use bare line feeds. The text is written with a carriage return and line feed
  // on each line, as the check below expects.
  function->SourceCode().SetText("void VertexShader(inout TLocals DATA){\n  DATA.Position.y += 1.0;\n}");
  EXPECT_TRUE(Contains(Vertex(), "void VertexShader(inout TLocals DATA){\r\n  DATA.Position.y += 1.0;\r\n}\r\n"));
  EXPECT_NE(FFragment->Globals()->Functions()->FindNode<TKarvonaSurfaceShaderFuncNode>(), nullptr);
  EXPECT_TRUE(Contains(Fragment(), "  SurfaceShader(LOCALS);\r\n"));
}

TEST(ShaderBuildersTree, LightsLoopNeedsTheBlocksLightCount)
{
  // A builder whose globals lack "_LightsCount" cannot make the loop.
  TContextClassForTests context;
  auto builder = TTestNodeBuilder::New();
  // The loop looks for its light count while it is constructed, so the error comes from the
  // constructor and not from a later ToString.
  EXPECT_EQ(MessageOf([&] { TKarvonaGLSLLightsLoopNode loop(*builder); }),
            "failed to create reference to different node - owner node not assigned");
}

// ---------------------------------------------------------------------------
// Locals

TEST_F(ShaderBuilders, FragmentLocalsStartFromTheirInitialValues)
{
  // The light members are guarded by LIGHTING. Without it the checks on Attenuation and Ambient
  // below would find nothing.
  FFragment->AddDefine("LIGHTING");
  std::string text = Fragment();
  EXPECT_TRUE(Contains(text, "void main(){\r\n  TLocals LOCALS;\r\n"));
  EXPECT_TRUE(Contains(text, "  LOCALS.Attenuation = 1.0;\r\n"));
  EXPECT_TRUE(Contains(text, "  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n"));
  EXPECT_TRUE(Contains(text, "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"));
  // Normal has no initial value, and a shader stage has to assign it before reading it.
  EXPECT_FALSE(Contains(text, "  LOCALS.Normal = vec")); // declared only

  // Under DEFERRED, Ambient and Specular start from one instead of zero, while Emissive stays at
  // zero.
  FFragment->AddDefine("DEFERRED");
  // The text is a finished string, so it has to be fetched again after a define is added.
  text = Fragment();
  EXPECT_TRUE(Contains(text, "  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n"));
  EXPECT_TRUE(Contains(text, "  LOCALS.Specular = vec3(1.00, 1.00, 1.00);\r\n"));
  EXPECT_TRUE(Contains(text, "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"));
}

TEST_F(ShaderBuilders, WithoutLightingNoLightMemberIsDeclared)
{
  const std::string text = Fragment();
  for (const char* member : {"LightDir", "Attenuation", "Ambient;", "Specular;", "Shading;", "SpecularColor"})
    EXPECT_FALSE(Contains(text, std::string("  ") + (member[0] == 'L' ? "vec4 " : "") + member)) << member;
  // With the type in front and the semicolon behind, this matches a declaration and not a use such
  // as LOCALS.Attenuation.
  EXPECT_FALSE(Contains(text, "float Attenuation;"));
  EXPECT_FALSE(Contains(text, "vec3 Ambient;"));
  // Emissive does not depend on lighting. Finding it shows that the struct was written at all,
  // which gives the absences above their meaning.
  EXPECT_TRUE(Contains(text, "  vec3 Emissive;\r\n"));
  EXPECT_FALSE(Contains(text, "LOCALS.SpecularColor ="));
  // The vertex locals carry VERTEXSHADER, so the fragment struct has none.
  EXPECT_FALSE(Contains(text, "TransfVertexPos"));
}

// ---------------------------------------------------------------------------
// Vertex text

TEST_F(ShaderBuilders, PlainVertexTextTransformsThroughTheNormalMatrix)
{
  const std::string text = Vertex();
  // These three belong to DISPLACEMENT and CLIPPINGPLANE, which the next test turns on. Without
  // the defines no trace of them may remain.
  EXPECT_FALSE(Contains(text, "LOCALS.Displace"));
  EXPECT_FALSE(Contains(text, "LOCALS.ClippingPlane"));
  EXPECT_FALSE(Contains(text, "v_ClipDistance"));
  EXPECT_TRUE(Contains(text, "  TLocals LOCALS;\r\n\r\n  LOCALS.Position = vec4(a_Position, 1.0);\r\n"));
  // The transposed inverse keeps normals perpendicular to their surface when the model matrix
  // scales its axes unequally. The model matrix itself would tilt them.
  EXPECT_TRUE(Contains(text, "  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\r\n"));
  EXPECT_TRUE(Contains(text, "  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;\r\n"));
  EXPECT_TRUE(Contains(text, "  gl_Position = LOCALS.WorldViewProjVertPos;\r\n"));
  // GLSL builds mat3 from three columns, so the order tangent, binormal, normal decides what each
  // component of a tangent-space vector is multiplied with.
  EXPECT_TRUE(Contains(text, "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\r\n"));

  // Either define alone switches to the model matrix. The w of 0.0 in that form keeps the
  // translation out of the normal.
  for (const char* define : {"NORMALMAP", "POM"})
  {
    FVertex->AddDefine(define);
    EXPECT_FALSE(Contains(Vertex(), "l_TIMMat")) << define;
    EXPECT_TRUE(Contains(Vertex(), "  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n"));
    // Taken out again so that POM is tried without NORMALMAP.
    FVertex->RemoveDefine(define);
  }
  FVertex->AddDefine("SHADOW");
  // SHADOW leaves one more empty line ahead of the position than the plain text above has. The
  // check is on exact spacing, so changes to line ends show up here.
  EXPECT_TRUE(Contains(Vertex(), "  TLocals LOCALS;\r\n\r\n\r\n  LOCALS.Position"));
}

TEST_F(ShaderBuilders, DisplacementMovesThePositionBeforeTheOutputs)
{
  FVertex->AddDefine("DISPLACEMENT");
  FVertex->AddDefine("CLIPPINGPLANE");
  const std::string text = Vertex();
  // This position is the middle of the required order: the displacement is sampled, then added,
  // and only then is the position transformed. Transforming first would leave the outputs
  // undisplaced.
  const size_t displaced = text.find("  LOCALS.Position += LOCALS.Displace;\r\n\r\n");
  ASSERT_NE(displaced, std::string::npos);
  // The sample gets a w of 0.0, so adding it to a position with w 1.0 leaves w at 1.0 and the
  // matrices still translate it.
  EXPECT_LT(text.find("LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);"), displaced);
  EXPECT_LT(displaced, text.find("  LOCALS.TransfVertexPos = (a_ModelMatrix * LOCALS.Position);"));
  EXPECT_TRUE(Contains(text, "  LOCALS.ClippingPlane = _ClippingPlane;\r\n"));
  // The vertex stage samples a texture here, so it needs the same wrapper function as the fragment
  // stage.
  EXPECT_TRUE(Contains(text, "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){"));
}

// ---------------------------------------------------------------------------
// Fragment text

TEST_F(ShaderBuilders, TheLightsLoopRunsOnlyForLitForwardShading)
{
  // Holds only the loop's first line, so it serves both for finding the loop and for proving it
  // absent.
  const std::string header = "  for(int i = 0; i < _LightsCount; i++){\r\n";
  EXPECT_FALSE(Contains(Fragment(), header));
  FFragment->AddDefine("LIGHTING");
  EXPECT_TRUE(Contains(Fragment(), header + "    LOCALS.LightType = _Lights[i]._LightType;\r\n"));
  // LIGHTING is still defined, which shows that DEFERRED alone is enough to take the loop out.
  FFragment->AddDefine("DEFERRED");
  EXPECT_FALSE(Contains(Fragment(), header));
}

TEST_F(ShaderBuilders, ShadingModelsChooseTheSpecularFunction)
{
  FFragment->AddDefine("LIGHTING");
  std::string text = Fragment();
  EXPECT_TRUE(Contains(text, "float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){"));
  EXPECT_FALSE(Contains(text, "lightComputeSpecular"));
  // With no specular model chosen the y part of the shading is set to zero, and the shared line
  // after it can stay the same.
  EXPECT_TRUE(Contains(text, "    LOCALS.Shading.y = 0.0;\r\n    LOCALS.Shading = LOCALS.Shading * vec2("));
  FFragment->AddDefine("BLINNPHONG");
  // The opening bracket matters: "lightComputeSpecular" is also the beginning of
  // "lightComputeSpecularPhong", and only the bracket tells the two apart.
  EXPECT_TRUE(Contains(Fragment(), "float lightComputeSpecular(in vec3 p_Normal"));
  EXPECT_FALSE(Contains(Fragment(), "lightComputeSpecularPhong"));
  // BLINNPHONG stays defined, so this also pins that PHONG takes precedence when both are set.
  FFragment->AddDefine("PHONG");
  EXPECT_TRUE(Contains(Fragment(), "float lightComputeSpecularPhong(in vec3 p_Normal"));
  EXPECT_FALSE(Contains(Fragment(), "float lightComputeSpecular(in"));
}

// One row of the table below: the defines to set on a new fragment builder and the exact text the
// node must then write.
struct TBaseColorCase
{
  std::vector<const char*> Defines;
  std::string Lines; // empty: the node writes nothing
};

TEST_F(ShaderBuilders, BaseColorRowsFirstMatchWins)
{
  const std::string diffuse = "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n";
  const std::string texel = "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);\r\n";
  const std::string texelColor = "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;\r\n";
  const std::string vertexColor = "  LOCALS.BaseColor = vars.v_Color0;\r\n";
  const std::string alpha = "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  // The atlas rows also write o_Albedo themselves, which the other rows leave to later nodes.
  const std::string atlasOut = "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n  o_Albedo = LOCALS.BaseColor;\r\n";
  // Rows with more defines come before rows whose defines they contain, so an early match must
  // hide a later one. In the atlas row without point sprites the coordinate is first scaled into
  // its tile: 0.5 with a size of 4 and an offset of 0.25 gives 0.5 / 4 + 0.25 = 0.375. The
  // USE_TEXTURE0 define decides whether a lit texture is sampled; without it the bump row falls
  // back to the material's diffuse colour.
  const std::vector<TBaseColorCase> cases = {
    {{"BUMP", "PBR", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, ""},
    {{"BUMP", "PBR", "USE_TEXTURE", "USE_TEXTURE0", "USE_TEXTURE_ATLAS"}, texel + alpha},
    {{"BUMP", "USE_TEXTURE", "USE_TEXTURE0", "LIGHTING"},
     "  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);\r\n" + alpha},
    {{"BUMP", "USE_TEXTURE", "LIGHTING"}, diffuse + alpha},
    {{"USE_TEXTURE_ATLAS", "USE_POINTSPRITE", "LIGHTING", "USE_TEXTURE"},
     "  if(!GetTextureAtlasColor(_Texture0, LOCALS.TexCoord0, vars.v_ParticleSettings, gl_PointCoord, "
     "_TextureSize, LOCALS.BaseColor)){ discard; }\r\n" + atlasOut},
    {{"USE_TEXTURE_ATLAS", "USE_TEXTURE"},
     "  vec2 l_OfsTexCoord0 = (LOCALS.TexCoord0 / _TextureSize) + _TextureOfs;\r\n"
     "  vec4 l_PointSettings = vec4(0.0, 1.0, 0.0, 1.0);\r\n"
     "  if(!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, l_PointSettings, vec2(0.0, 0.0), _TextureSize, "
     "LOCALS.BaseColor)){ discard; }\r\n" + atlasOut},
    // Lit, textured and vertex-coloured: the vertex alpha is in the product once.
    {{"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR"}, texelColor + alpha},
    {{"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}, texel + alpha},
    {{"LIGHTING", "USE_TEXTURE", "USE_VERTEXCOLOR"}, vertexColor + "  LOCALS.Alpha = vars.v_Color0.a;\r\n"},
    {{"LIGHTING", "USE_TEXTURE0"}, diffuse + "  LOCALS.Alpha = _Material[0]._Diffuse.a;\r\n"},
    {{"USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR"}, texelColor + alpha},
    {{"USE_TEXTURE", "USE_TEXTURE0"}, texel + alpha},
    {{"USE_VERTEXCOLOR", "USE_TEXTURE0"}, vertexColor + alpha},
    {{}, diffuse + alpha},
  };
  for (const TBaseColorCase& c : cases)
  {
    // A new builder per row, since defines left over from an earlier row could select a different
    // match.
    auto fragment = NewFragment();
    for (const char* define : c.Defines)
      fragment->AddDefine(define);
    // The node is built outside the tree, with the builder supplying only the defines, so the
    // comparison covers its own lines and nothing around them.
    EXPECT_EQ(TKarvonaGLSLGetBaseColorNode(*fragment).ToString(), c.Lines) << c.Defines.size() << ": " << c.Lines;
  }
}

TEST_F(ShaderBuilders, TheFirstToneMappingDefineInTableOrderWins)
{
  // FILMIC goes in first, yet REINHARD must win: the order of the table decides, not the order of
  // adding.
  FFragment->AddDefine("TONEMAP_FILMIC");
  FFragment->AddDefine("TONEMAP_REINHARD");
  std::string text = Fragment();
  EXPECT_TRUE(Contains(text, "  float l_Exposure = 1.5 * exposure;\r\n"));
  EXPECT_FALSE(Contains(text, "6.2 * color"));
  EXPECT_TRUE(Contains(text, "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n"));
  // Beats both defines set above, which are still there, so it stands ahead of them in the table.
  FFragment->AddDefine("TONEMAP_EXPOSURE");
  EXPECT_TRUE(Contains(Fragment(), "vec3 toneMap(vec3 color, in float exposure){\r\n  return color * exposure;\r\n}"));
  // Under PBR the gamma conversion moves into toneMap, around its return value. It must not be
  // applied to the sum a second time.
  FFragment->AddDefine("PBR");
  EXPECT_TRUE(Contains(Fragment(), "  return linearTosRGB(color * exposure);\r\n"));
}

TEST_F(ShaderBuilders, PBRWithoutToneMappingConvertsToGamma)
{
  FFragment->AddDefine("LIGHTING");
  // Without PBR the sum is neither converted nor tone-mapped.
  EXPECT_FALSE(Contains(Fragment(), "LOCALS.SumColor = linearTosRGB"));
  EXPECT_FALSE(Contains(Fragment(), "toneMap("));
  FFragment->AddDefine("PBR");
  const std::string text = Fragment();
  // No tone mapping is defined, so there is no toneMap to hold the conversion and it is applied to
  // the sum directly.
  EXPECT_TRUE(Contains(text, "  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\r\n"));
  EXPECT_TRUE(Contains(text, "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\r\n"));
  EXPECT_TRUE(Contains(text, "  float l_Metallic = l_GrayScaleFlt * _PassData[0]._PBRMetallic;\r\n"));
  EXPECT_FALSE(Contains(text, "LOCALS.Diffuse += (_Lights[i]._Diffuse.rgb")); // no Phong-style sum
}

TEST_F(ShaderBuilders, ShadowFactorIsTheMeanOverTheVisitedLights)
{
  FFragment->AddDefine("LIGHTING");
  FFragment->AddDefine("SHADOW");
  EXPECT_FALSE(Contains(Fragment(), "ShadowCalculation")); // no method, no shadow
  // SHADOW asks for shadows, and this define names the method. Only both together produce the
  // call.
  FFragment->AddDefine("SHADOWMAPPING");
  const std::string text = Fragment();
  EXPECT_TRUE(Contains(text, "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, "
                             "_PassData[0]._ShadowMapMatrix[0], vars.v_ModelMatrix, LOCALS.LightDir);\r\n"));
  const size_t factor = text.find("  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n");
  ASSERT_NE(factor, std::string::npos);
  // The shadow factor has to come before the emission, or shadows would darken light the surface
  // gives off itself. With a sum of 0.8, a factor of 0.5 and an emission of 0.2 the result is 0.6,
  // while the other order would give 0.5.
  EXPECT_LT(factor, text.find("  LOCALS.SumColor += LOCALS.Emissive;\r\n"));
  EXPECT_TRUE(Contains(text, "float(_LightsCount)"));
  // The deferred text drops the factor, in keeping with the lights loop, which is absent there
  // too.
  FFragment->AddDefine("DEFERRED");
  EXPECT_FALSE(Contains(Fragment(), "LOCALS.SumColor *= LOCALS.ShadowSum;"));
}

TEST(TextureUniformNode, DeclaresASamplerPerKind)
{
  TContextClassForTests context;
  auto builder = TTestNodeBuilder::New();
  TKarvonaGLSLTextureUniformNode node(*builder);
  // With nothing set the node is a 2D sampler named Texture0. The leading underscore is added by
  // the node, so ids are given without it.
  EXPECT_EQ(node.ToString(), "uniform sampler2D _Texture0;\r\n");
  node.SetId("Env");
  // The unsigned flag changes only the two 3D kinds. The cube map and 2D rows set it and still get
  // the plain sampler. The image kinds carry a layout with their format and end without a line
  // break.
  const struct
  {
    TKarvonaTextureKind Kind;
    bool Unsigned;
    const char* Text;
  } cases[] = {
    {TKarvonaTextureKind::Texture3D, false, "uniform sampler3D _Env;\r\n"},
    {TKarvonaTextureKind::Texture3D, true, "uniform usampler3D _Env;\r\n"},
    {TKarvonaTextureKind::CubeMap, true, "uniform samplerCube _Env;\r\n"},
    {TKarvonaTextureKind::ImageTexture3D, false, "layout(rgba8) uniform image3D _Env;"},
    {TKarvonaTextureKind::ImageTexture3D, true, "layout(rgba8) uniform uimage3D _Env;"},
    {TKarvonaTextureKind::Array2D, false, "uniform sampler2DArray _Env;\r\n"},
    {TKarvonaTextureKind::Texture2D, true, "uniform sampler2D _Env;\r\n"},
  };
  for (const auto& c : cases)
  {
    // Kind and flag are both set for each row, because the node is reused and keeps what the
    // previous row left.
    node.SetTextureKind(c.Kind);
    node.SetIsUnsigned(c.Unsigned);
    EXPECT_EQ(node.ToString(), c.Text);
  }
}
} // namespace

namespace
{
TEST_F(ShaderBuilders, SamplingWrappersFollowEverySamplingDefine)
{
  // Ends inside the call, so the match depends on the "texture" function being used but not on its
  // arguments.
  const std::string wrapper = "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){\r\n  return texture(";
  EXPECT_TRUE(Contains(Fragment(), "vec3 linearTosRGB(vec3 color){\r\n"));
  // Without a sampling define there are no wrappers, although linearTosRGB is written in any case.
  EXPECT_FALSE(Contains(Fragment(), "tex2D("));
  // Each define has to bring the wrappers in by itself, which is why a new builder is used per
  // name. "SpecularMapTexture" is in mixed case, and a define is looked up by exactly this
  // spelling here.
  for (const char* define : {"USE_TEXTURE", "ENVIRONMENT", "DISPLACEMENT", "SPECULARMAP", "BUMP", "POM", "SHADOW",
                             "DEPTH", "REFLECTION", "REFRACTION", "PBR_TEX", "SpecularMapTexture"})
  {
    auto fragment = NewFragment();
    fragment->AddDefine(define);
    const std::string text = fragment->ToString();
    EXPECT_TRUE(Contains(text, wrapper)) << define;
    EXPECT_TRUE(Contains(text, "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){")) << define;
  }
  FFragment->AddDefine("USE_TEXTURE");
  FFragment->AddDefine("DEPRECATED");
  // Old GLSL has no overloaded texture function, so the wrapper calls texture2D instead. The
  // callers keep using tex2D and need no change.
  EXPECT_TRUE(Contains(Fragment(), "  return texture2D(p_Texture, p_TexCoord);\r\n"));
  EXPECT_FALSE(Contains(Fragment(), "tex3D"));
}

TEST_F(ShaderBuilders, UntexturedNodesReadTheVaryingCoordinates)
{
  // Feature defines a material keeps after texturing goes off.
  for (const char* define : {"LIGHTING", "SPECULARMAP", "NORMALMAP", "BUMP", "PBR", "PBR_TEX", "PBR_TEX_EMISSIVE"})
    FFragment->AddDefine(define);
  std::string text = Fragment();
  EXPECT_TRUE(Contains(text, "  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, vars.v_TexCoord0).rgb;\r\n"));
  EXPECT_TRUE(Contains(text, "_NormalMapTexture, vars.v_TexCoord0);\r\n"));
  EXPECT_TRUE(Contains(text, "tex2D(_EmissiveTexture, vars.v_TexCoord0).rgb * PBR_EmissiveFac;"));
  // Without USE_TEXTURE nothing assigns LOCALS.TexCoord0, so a single read of it anywhere in the
  // text would use an undefined value.
  EXPECT_FALSE(Contains(text, "LOCALS.TexCoord0"));
  // Now the local coordinate is filled in, and the same nodes switch to it.
  FFragment->AddDefine("USE_TEXTURE");
  text = Fragment();
  EXPECT_TRUE(Contains(text, "  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;\r\n"));
  EXPECT_TRUE(Contains(text, "_NormalMapTexture, LOCALS.TexCoord0);\r\n"));
}

TEST_F(ShaderBuilders, DeferredUnlitShadersWriteABlackSpecularTarget)
{
  FFragment->AddDefine("DEFERRED");
  // DEFERRED alone already declares o_Specular at location 7. Without lighting there is no
  // specular colour to store, and an output left unwritten would be undefined.
  EXPECT_TRUE(Contains(Fragment(), "  o_Specular = vec3(0.0);\r\n"));
  FFragment->AddDefine("LIGHTING");
  EXPECT_TRUE(Contains(Fragment(), "  o_Specular = LOCALS.Specular.rgb;\r\n"));
}

TEST_F(ShaderBuilders, DeprecatedOutputsWriteTheFragColour)
{
  FFragment->AddDefine("USE_COLORCLIP");
  EXPECT_TRUE(Contains(Fragment(), "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"));
  // The declared outputs are gone under DEPRECATED, so both the colour write and the clip test
  // after it have to use gl_FragColor.
  FFragment->AddDefine("DEPRECATED");
  const std::string text = Fragment();
  EXPECT_TRUE(Contains(text, "  gl_FragColor = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"));
  // The clip test reads back the value just written, so it must name the same output as the line
  // before.
  EXPECT_TRUE(Contains(text, "  if((abs(gl_FragColor.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a)"));
  EXPECT_FALSE(Contains(text, "c_IsTranslucent"));
}
} // namespace
