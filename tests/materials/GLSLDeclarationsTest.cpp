// GLSL literals, variable declarations and the declaration nodes every
// generated shader holds.
#include "NodeTestSupport.h"

#include "lib/materials/Karvona.Material.Default.GLSL.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Rects.h"
#include "platform/math/Vectors.h"
#include "tests/context/FakeContextClass.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// False when the end is longer than the text, so a short text fails the check instead of throwing.
bool EndsWith(const std::string& text, std::string_view end)
{
  // The size test has to come first: with a longer end the unsigned subtraction would wrap and
  // compare would throw std::out_of_range. For "abcde" and "de" the comparison starts at index 3.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using enum TKarvonaShaderNodeVariableType;

// Builds a variable in one expression for the tests below. The array flag is not passed but
// derived from arrayCount, so 0 means a plain variable and 32 gives an array of 32.
TKarvonaShaderNodeVariable Var(std::string name, TKarvonaShaderNodeVariableType type, std::string typeName = {},
                               int32_t arrayCount = 0, TValue value = {})
{
  // The value goes before the array flag and the count here, although it is the last parameter
  // above.
  return {std::move(name), type, std::move(typeName), std::move(value), arrayCount > 0, arrayCount};
}

// ---------------------------------------------------------------------------
// Literals

struct TLiteralCase
{
  TValue Value;
  // Also streamed as the failure message, so a failing row can be told from its neighbours.
  std::string Text;
};

// Pins the number formats. A floating scalar keeps a decimal point or an exponent, so that 3.0 is
// not written as the int literal 3, while vector and matrix components have two fixed decimals.
// Matrix elements come out in the order the constructor takes them, with no transposing.
TEST(GLSLSerializeConstant, WritesLiteralsGLSLReads)
{
  // The row with 1 << 40 needs more than 32 bits, so it fails if a 64-bit value is narrowed on its
  // way to text.
  const std::vector<TLiteralCase> cases = {
    {TValue(3.0), "3.0"},
    {TValue(0.25), "0.25"},
    {TValue(-2.0), "-2.0"},
    {TValue(0.0), "0.0"},
    {TValue(0.00001), "1E-5"}, // an exponent form is a float literal as it stands
    {TValue(1e20), "1E20"},
    {TValue(0.5f), "0.5"},
    {TValue(3), "3"},
    {TValue(-7), "-7"},
    {TValue(int64_t{1} << 40), "1099511627776"},
    {TValue(true), "true"},
    {TValue(false), "false"},
    {TValue::From(TPointF{0.5f, 1}), "vec2(0.50, 1.00)"},
    {TValue::From(TPoint3D{0, 0, 0}), "vec3(0.00, 0.00, 0.00)"},
    {TValue::From(TVector3D{1234.5f, -1, 0.3f, 2}), "vec4(1234.50, -1.00, 0.30, 2.00)"},
    {TValue::From(TAlphaColorF{0.25f, 0.5f, 0.75f, 1}), "vec4(0.25, 0.50, 0.75, 1.00)"},
    {TValue::From(TPoint{1, 2}), "ivec2(1, 2)"},
    {TValue::From(TMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9)), "mat3(1.00, 2.00, 3.00, 4.00, 5.00, 6.00, 7.00, 8.00, 9.00)"},
    {TValue::From(TMatrix3D::Identity()),
     "mat4(1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00)"},
    {TValue::From(TMatrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)),
     "mat4(1.00, 2.00, 3.00, 4.00, 5.00, 6.00, 7.00, 8.00, 9.00, 10.00, 11.00, 12.00, 13.00, 14.00, 15.00, "
     "16.00)"},
  };
  for (const TLiteralCase& c : cases)
    EXPECT_EQ(SerializeConstant(c.Value), c.Text) << c.Text;
}

// A value that GLSL cannot write as a literal must raise an error, because any text put in its
// place would end up in the shader source.
TEST(GLSLSerializeConstant, RefusesValuesWithoutALiteral)
{
  // The string is the one case here whose message also carries a type name and number.
  EXPECT_EQ(MessageOf([] { SerializeConstant(TValue("x")); }),
            "failed to serialize constant value: invalid constant value type \"string\" [6]");
  // The rectangle is boxed with From just as the points in the table above are, so boxing alone
  // does not make a value writable.
  EXPECT_EQ(MessageOf([] { SerializeConstant(TValue::From(TRect{})); }),
            "failed to serialize constant value: invalid constant value type");
  // Static storage lets the captureless lambda below use info.
  static constexpr std::string_view names[] = {"a", "b"};
  static constexpr TEnumInfo info{"TAB", names};
  // The enum value is refused rather than written as its number 1, although a plain int has a
  // literal.
  EXPECT_EQ(MessageOf([] { SerializeConstant(TValue::FromEnum(info, 1)); }),
            "failed to serialize constant value: invalid constant value type");
}

// ---------------------------------------------------------------------------
// Variables

TEST(GLSLSerializeVariable, WritesTypeNameArrayAndValue)
{
  // For stCustom the written type is the given type name, here "Light". The array size follows the
  // variable's name, as in a GLSL declaration.
  const TKarvonaShaderNodeVariable lights = Var("_Lights", stCustom, "Light", 32);
  // The second argument is an overriding value, empty for none. The third switches the type and
  // the fourth the value. Asking for a value when the variable has none adds no equals sign.
  EXPECT_EQ(SerializeVariable(lights, {}, true, true), "Light _Lights[32]");
  EXPECT_EQ(SerializeVariable(Var("m", stMat44, "", 8), {}, true, true), "mat4 m[8]");
  EXPECT_EQ(SerializeVariable(Var("s", stStruct), {}, true, true), "struct s{}");

  // One variable goes through the flag combinations: type and value give an initialized
  // declaration, type alone a bare one, value alone an assignment.
  const TKarvonaShaderNodeVariable x = Var("x", stVec2, "", 0, TValue::From(TPointF{0.5f, 1}));
  EXPECT_EQ(SerializeVariable(x, {}, true, true), "vec2 x = vec2(0.50, 1.00)");
  EXPECT_EQ(SerializeVariable(x, {}, true, false), "vec2 x");
  EXPECT_EQ(SerializeVariable(x, {}, false, true), "x = vec2(0.50, 1.00)");
  // A conditional value overrides the default.
  EXPECT_EQ(SerializeVariable(x, TValue::From(TPointF{0, 0}), false, true), "x = vec2(0.00, 0.00)");

  // 22 is the first number past the table in NamesEveryType, whose entries run from 0 to 21.
  EXPECT_EQ(MessageOf([] { SerializeVariable(Var("v", static_cast<TKarvonaShaderNodeVariableType>(22)), {}, true, false); }),
            "failed to serialize variable type - invalid variable type");
}

TEST(GLSLSerializeVariable, NamesEveryType)
{
  // Indexed by the numeric value of the enum, so the order of these names must follow the order of
  // the enumerators.
  const char* const names[] = {"T",     "int",   "float", "bool",  "bvec2", "bvec3",     "bvec4",       "ivec2",
                               "ivec3", "ivec4", "uvec2", "uvec3", "uvec4", "vec2",      "vec3",        "vec4",
                               "mat3",  "mat4",  "sampler2D", "samplerCube", "sampler3D", "struct"};
  // The bound is stStruct itself, so a type inserted before it needs a new entry at the same place
  // in the table.
  for (int type = 0; type <= static_cast<int>(stStruct); ++type)
  {
    // Each variable gets the type name "T", yet only entry 0 may show it. The built-in types
    // ignore it.
    const TKarvonaShaderNodeVariable variable = Var("v", static_cast<TKarvonaShaderNodeVariableType>(type), "T");
    EXPECT_EQ(GLSLTypeName(variable), names[type]);
  }
}

TEST(GLSLVariable, IsAnIntUntilBuiltWithAType)
{
  auto builder = TTestNodeBuilder::New();
    // A variable made directly, without Build, has stInt as its type.
    EXPECT_EQ(TKarvonaGLSLVariable(*builder).Definition()._Type, stInt);
  auto albedo = TKarvonaGLSLVariable::Build(*builder, "o_Albedo", stVec4);
  EXPECT_EQ(albedo->Id(), "o_Albedo");
  EXPECT_EQ(albedo->ToString(), "vec4 o_Albedo");
  // The conditional value lies dormant until the builder has the define. ToString looks at the
  // defines on each call, so the same node changes its text after AddDefine without being rebuilt.
  albedo->SetConditionalValue("DEFERRED", TValue::From(TAlphaColorF{1, 1, 1, 1}));
  builder->AddDefine("DEFERRED");
  EXPECT_EQ(albedo->ToString(), "vec4 o_Albedo = vec4(1.00, 1.00, 1.00, 1.00)");
  // A constant writes its literal alone. Its id "half" does not reach the text.
  EXPECT_EQ(TKarvonaGLSLConstantValue::Build(*builder, "half", TValue(0.5))->ToString(), "0.5");
}

// ---------------------------------------------------------------------------
// Declaration nodes

TEST(GLSLLayoutLocation, WritesOneStageInputOrOutput)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaGLSLLayoutLocation location(*builder);
  EXPECT_TRUE(location.IsLayout());
  // The variable has to be set before the first ToString. There is no default declaration to fall
  // back on.
  EXPECT_EQ(MessageOf([&] { location.ToString(); }), "layout location, missing variable declaration");

  location.SetVariable(TKarvonaGLSLVariable::Build(*builder, "o_Albedo", stVec4));
  location.SetKind(TKarvonaGLSLLayoutKind::LayoutOutput);
  // The index was not set, so this also pins 0 as the default location.
  EXPECT_EQ(location.ToString(), "layout (location = 0) out vec4 o_Albedo;\r\n\r\n");
  location.SetIndex(3);
  location.SetKind(TKarvonaGLSLLayoutKind::LayoutInput);
  EXPECT_EQ(location.ToString(), "layout (location = 3) in vec4 o_Albedo;\r\n\r\n");
  // Without the layout the index 3 is no longer written, but the in or out qualifier stays.
  location.SetIsLayout(false);
  EXPECT_EQ(location.ToString(), "in vec4 o_Albedo;\r\n\r\n");
  // The setter accepts a number outside the enum. It is ToString that refuses it, so the error
  // appears when the text is made.
  location.SetKind(static_cast<TKarvonaGLSLLayoutKind>(7));
  EXPECT_EQ(MessageOf([&] { location.ToString(); }), "invalid kind of layout location");
}

TEST(GLSLStructType, WritesGuardedMembersWithoutValues)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaGLSLTextureType texture(*builder);
  // No member was added here: the texture type declares its own on construction.
  EXPECT_EQ(texture.ToString(), "struct Texture{\r\n  vec4 _Feature;\r\n  vec2 _Tiling;\r\n};\r\n\r\n");

  TKarvonaGLSLStructType custom(*builder);
  custom.SetId("S");
  // The value given to x must not show up in the text, since GLSL allows no initializer on a
  // struct member.
  custom.AddDeclaration("x", stVec2, "", false, 0, TValue::From(TPointF{0.5f, 1}));
  // AddDeclaration returns the new member, so a guard can be chained to it. The member y is left
  // out until the builder defines "Y".
  custom.AddDeclaration("y", stFloat)->AddDefine("Y");
  EXPECT_EQ(custom.ToString(), "struct S{\r\n  vec2 x;\r\n};\r\n\r\n");
  builder->AddDefine("Y");
  EXPECT_EQ(custom.ToString(), "struct S{\r\n  vec2 x;\r\n  float y;\r\n};\r\n\r\n");
}

// Light, Material and PassData are member types of the std140 block tested below. In that layout
// the order and types of the members fix their offsets, so moving one member shifts those after
// it.
TEST(GLSLStructType, TheFourBlockStructsHaveTheirMembers)
{
  auto builder = TTestNodeBuilder::New();
  EXPECT_EQ(TKarvonaGLSLLightType(*builder).ToString(),
            "struct Light{\r\n  int _LightType;\r\n  vec4 _Position;\r\n  vec4 _Direction;\r\n  vec4 _Ambient;\r\n"
            "  vec4 _Diffuse;\r\n  vec4 _Specular;\r\n  vec4 _Scattering;\r\n  float _SpotCutOff;\r\n"
            "  float _SpotCosCutoff;\r\n  float _SpotExponent;\r\n  float _ConstantAttenuation;\r\n"
            "  float _LinearAttenuation;\r\n  float _QuadraticAttenuation;\r\n  float _Intensity;\r\n"
            "  int _Enabled;\r\n};\r\n\r\n");
  const std::string material = TKarvonaGLSLMaterialType(*builder).ToString();
  EXPECT_TRUE(material.starts_with("struct Material{\r\n  vec4 _Emissive;\r\n"));
  EXPECT_NE(material.find("  vec2 _AlphaCutoff;\r\n  float _ToneMapExp;\r\n  vec4 _Displacement;\r\n"),
            std::string::npos);
  EXPECT_NE(material.find("  int _PoolTextures;\r\n  Texture _Texture[16];\r\n};"), std::string::npos);
  const std::string pass = TKarvonaGLSLPassDataType(*builder).ToString();
  EXPECT_NE(pass.find("struct PassData{\r\n  mat4 _ShadowMapMatrix[8];\r\n  mat4 _ReflectTextureMatrix;\r\n"),
            std::string::npos);
  EXPECT_NE(pass.find("  float _PBRAO;\r\n};\r\n\r\n"), std::string::npos);
  EXPECT_EQ(TKarvonaGLSLPassDataType(*builder).Count(), 11);
  // Count takes an array as one member: the 16 elements of _Texture alone would exceed 14.
  EXPECT_EQ(TKarvonaGLSLMaterialType(*builder).Count(), 14);
}

// Each block takes the next binding point from the builder when it is constructed. The order of
// construction therefore decides the numbers, and swapping the next two nodes would swap 0 and 1.
TEST(GLSLUBO, BlocksTakeTheBuildersBindingPointsInOrder)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaGLSLUBOShaderData shaderData(*builder);
  TKarvonaGLSLUBO second(*builder, 42);
  EXPECT_EQ(shaderData.Binding(), 0);
  EXPECT_EQ(second.Binding(), 1);
  // The reference id is the constructor argument and has no influence on the binding, which stays
  // 1.
  EXPECT_EQ(second.ReferenceID(), 42u);
  EXPECT_EQ(shaderData.Count(), 27);

  const std::string text = shaderData.ToString();
  EXPECT_TRUE(text.starts_with(
    "layout (binding=0, std140) uniform ShaderData{\r\n  mat4 _ModelViewProjectionMatrix;\r\n  mat4 _ViewMatrix;"));
  EXPECT_NE(text.find("  vec3 _ViewDir;\r\n  int _ShadingModel;\r\n  Material _Material[1];\r\n  Light _Lights[32];\r\n"),
            std::string::npos);
  // The clipping plane and the pass data close the block, so a member appended after them breaks
  // this check.
  EXPECT_TRUE(EndsWith(text, "  vec4 _ClippingPlane;\r\n  PassData _PassData[1];\r\n};\r\n\r\n"));

  // Block members keep their values as initializers (unlike struct members).
  second.SetId("B");
  second.AddDeclaration("x", stVec2, "", false, 0, TValue::From(TPointF{0.5f, 1}));
  EXPECT_EQ(second.ToString(), "layout (binding=1, std140) uniform B{\r\n  vec2 x = vec2(0.50, 1.00);\r\n};\r\n\r\n");
}

TEST(GLSLAttributesNode, DeclaresThirteenAttributesInOrOldStyle)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaGLSLAttributesNode attributes(*builder);
  // Stops the test on a wrong count, before the longer text comparisons add their own failures.
  ASSERT_EQ(attributes.Count(), 13);
  const std::string old = attributes.ToString();
  EXPECT_TRUE(old.starts_with("attribute vec3 a_Position;\r\nattribute vec3 a_Normal;\r\n"));
  EXPECT_TRUE(EndsWith(old, "attribute mat4 a_ModelMatrix;\r\n\r\n"));
  // The keyword is chosen while writing, so the same node moves from "attribute" to "in" as soon
  // as the define is there.
  builder->AddDefine("INOUTVARS");
  const std::string text = attributes.ToString();
  EXPECT_TRUE(text.starts_with("in vec3 a_Position;\r\nin vec3 a_Normal;\r\n"));
  EXPECT_NE(text.find("in vec4 a_Color3;\r\nin vec2 a_TexCoord0;\r\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(text, "in vec3 a_Binormal;\r\nin vec3 a_Tangent;\r\nin mat4 a_ModelMatrix;\r\n\r\n"));
}

TEST(GLSLMainNode, DeclaresTheLocalsThenWritesItsChildren)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaGLSLMainNode main(*builder);
  EXPECT_EQ(main.Id(), "main");
  // The LOCALS declaration belongs to the node itself and comes out even with no children. The
  // children can therefore rely on LOCALS being declared.
  EXPECT_EQ(main.ToString(), "void main(){\r\n  TLocals LOCALS;\r\n}\r\n");
  // The child brings its own indentation and line end. The main node adds neither.
  main.Add(Text(*builder, "  x;\r\n"));
  EXPECT_EQ(main.ToString(), "void main(){\r\n  TLocals LOCALS;\r\n  x;\r\n}\r\n");
  // GLSL accepts only blanks and comments before #version, which is why this node has to lead the
  // shader.
  EXPECT_EQ(TKarvonaGLSLPragma(*builder).ToString(), "#version 430\r\n\r\n\r\n");
}

TEST(GLSLLocalsNode, AssignsStructMembersThatHaveAValue)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaGLSLLocalsStructNode locals(*builder);
  EXPECT_EQ(locals.Id(), "TLocals");
  locals.AddDeclaration("Attenuation", stFloat, "", false, 0, TValue(1.0));
  locals.AddDeclaration("Normal", stVec3); // declared only
  // Kept in a pointer because it gets a second value that applies under DEFERRED.
  TKarvonaVariableNode* ambient =
    locals.AddDeclaration("Ambient", stVec3, "", false, 0, TValue::From(TPoint3D{0, 0, 0}));
  ambient->SetConditionalValue("DEFERRED", TValue::From(TPoint3D{1, 1, 1}));
  locals.AddDeclaration("Light", stVec3, "", false, 0, TValue::From(TPoint3D{0, 0, 0}))->AddDefine("LIGHTING");

  TKarvonaGLSLLocalsNode node(*builder);
  // With a struct set, the node writes assignments to LOCALS for the struct's members instead of
  // declaring anything.
  node.SetStruct(&locals);
  // Normal is missing because it has no value to assign, and Light because LIGHTING is not defined
  // yet.
  EXPECT_EQ(node.ToString(),
            "  LOCALS.Attenuation = 1.0;\r\n  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n");
  builder->AddDefine("DEFERRED");
  builder->AddDefine("LIGHTING");
  EXPECT_EQ(node.ToString(), "  LOCALS.Attenuation = 1.0;\r\n  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n"
                             "  LOCALS.Light = vec3(0.00, 0.00, 0.00);\r\n");
  // A struct freed with the tree holding it is none: the node writes its own
  // members, none here.
  {
    TKarvonaGLSLLocalsStructNode going(*builder);
    going.AddDeclaration("Attenuation", stFloat, "", false, 0, TValue(1.0));
    // Replaces the first struct, so Ambient and Light vanish from the text although locals is
    // still alive.
    node.SetStruct(&going);
    EXPECT_EQ(node.ToString(), "  LOCALS.Attenuation = 1.0;\r\n");
  }
  // The node must notice that the struct was destroyed at the end of the block. A kept raw address
  // would dangle here.
  EXPECT_EQ(node.Struct(), nullptr);
  EXPECT_EQ(node.ToString(), "");

  // Without a struct its own members are local declarations.
  TKarvonaGLSLLocalsNode plain(*builder);
  // Own members are written with their type and without the LOCALS prefix. One without a value is
  // still declared, unlike a struct member, which is skipped.
  plain.AddDeclaration("l_Sum", stFloat, "", false, 0, TValue(0.0));
  plain.AddDeclaration("l_Count", stInt);
  EXPECT_EQ(plain.ToString(), "  float l_Sum = 0.0;\r\n  int l_Count;\r\n");
}

TEST(GLSLLocalsNode, DeclaresItsOwnMembersOnceItsStructIsFreed)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaCompositeNode types(*builder);
  auto locals = std::make_unique<TKarvonaGLSLLocalsStructNode>(*builder);
  locals->AddDeclaration("Attenuation", stFloat, "", false, 0, TValue(1.0));
  TKarvonaGLSLLocalsNode node(*builder);
  // The address must be taken before the move below empties locals. It stays valid afterwards,
  // since moving a unique_ptr does not move the object.
  node.SetStruct(locals.get());
  // This member stays hidden while a struct is set, as the first text shows.
  node.AddDeclaration("l_Count", stInt);
  types.Add(std::move(locals));
  EXPECT_EQ(node.ToString(), "  LOCALS.Attenuation = 1.0;\r\n");

  // Clearing the composite frees the struct it took over, and the node falls back to its own
  // member.
  types.Clear();
  EXPECT_EQ(node.Struct(), nullptr);
  EXPECT_EQ(node.ToString(), "  int l_Count;\r\n");
}

// ---------------------------------------------------------------------------
// Varyings

TEST(GLSLInOutNode, VaryingStructCarriesTheGuardedMembers)
{
  auto builder = TTestNodeBuilder::New();
  builder->AddDefine("INOUTVARS");
  // This define selects the struct form, while INOUTVARS selects only the keyword in front of the
  // instance.
  builder->AddDefine("VARYING_STRUCTS");
  TKarvonaGLSLInOutNode out(*builder, TKarvonaGLSLInOutMode::VaryingOut);
  // Shared by both checks, so the second one proves that REFLECTION appends its member at the end
  // and leaves the rest unmoved.
  const std::string members = "struct TVaryingStruct{\r\n  vec4 v_VertPos;\r\n  vec3 v_TransfVertPos;\r\n"
                              "  vec4 v_WorldViewProjVertPos;\r\n  vec2 v_TexCoord0;\r\n  vec4 v_Color0;\r\n"
                              "  mat3 v_TBN;\r\n  mat3 v_TBN_UT;\r\n  mat4 v_ModelMatrix;\r\n";
  EXPECT_EQ(out.ToString(), members + "};\r\nout TVaryingStruct vars;\r\n");

  builder->AddDefine("REFLECTION");
  EXPECT_EQ(out.ToString(), members + "  vec4 v_ReflProjTextureCoords;\r\n};\r\nout TVaryingStruct vars;\r\n");

  TKarvonaGLSLInOutNode in(*builder, TKarvonaGLSLInOutMode::VaryingIn);
  EXPECT_TRUE(EndsWith(in.ToString(), "};\r\nin TVaryingStruct vars;\r\n"));
  // Only the qualifier changes to "varying". The struct form stays, because VARYING_STRUCTS is
  // still defined.
  builder->RemoveDefine("INOUTVARS");
  EXPECT_TRUE(EndsWith(in.ToString(), "};\r\nvarying TVaryingStruct vars;\r\n"));
}

TEST(GLSLInOutNode, WithoutTheStructEachVaryingIsGlobal)
{
  auto builder = TTestNodeBuilder::New();
  builder->AddDefine("INOUTVARS");
  builder->AddDefine("DISPLACEMENT");
  builder->AddDefine("DISPLACE_VAR");
  builder->AddDefine("USE_POINTSPRITE");
  builder->AddDefine("CLIPPINGPLANE");
  TKarvonaGLSLInOutNode in(*builder, TKarvonaGLSLInOutMode::VaryingIn);
  // The global list is not the struct's list with a keyword added. v_ViewDir appears only here,
  // while v_Displace and the two particle members are left out despite their defines.
  EXPECT_EQ(in.ToString(), "in vec4 v_VertPos;\r\nin vec3 v_TransfVertPos;\r\nin vec4 v_WorldViewProjVertPos;\r\n"
                           "in vec2 v_TexCoord0;\r\nin vec4 v_Color0;\r\nin mat3 v_TBN;\r\nin mat3 v_TBN_UT;\r\n"
                           "in float v_ClipDistance;\r\nin vec3 v_ViewDir;\r\n");

  // The same defines now give the struct form, which carries the displacement and particle members
  // and drops v_ViewDir.
  builder->AddDefine("VARYING_STRUCTS");
  const std::string text = in.ToString();
  EXPECT_NE(text.find("  float v_ClipDistance;\r\n  vec4 v_Displace;\r\n  vec4 v_ParticleSettings;\r\n"
                      "  vec4 v_ParticleTimeInfo;\r\n};"),
            std::string::npos);
  EXPECT_EQ(text.find("v_ViewDir"), std::string::npos);

  // As with the layout kind, a bad mode passes the setter and fails when the text is written.
  in.SetMode(static_cast<TKarvonaGLSLInOutMode>(5));
  EXPECT_EQ(MessageOf([&] { in.ToString(); }), "invalid output/input indicator");
}
} // namespace

// ---------------------------------------------------------------------------
// Seeding from the context class

namespace
{
// A builder with an empty tree, so that its defines can come only from the seeding in the base
// class.
class TSeededBuilder : public TKarvonaGLSLNodeBuilder
{
public:
  TSeededBuilder() : TKarvonaGLSLNodeBuilder(nullptr) {}

protected:
  void BuildNodeTree() override {}
};

// Keeps the builder's own order, so comparing the result checks the order of seeding as well as
// the names.
std::vector<std::string> DefineNames(const TKarvonaNodeBuilder& builder)
{
  std::vector<std::string> names;
  for (const auto& pair : builder.Defines())
    names.push_back(pair.Key);
  return names;
}

TEST(GLSLNodeBuilder, SeedsDefinesFromTheDefaultContextClass)
{
  TFakeKarvonaContextClass context;
  context.Vendor = "Acme Corp";
  context.Renderer = "R";
  context.Version = "4.5 (Core Profile) Mesa";
  context.Extensions = "GL_a  GL_b";
  // Must be in place before Create, which reads the context. NeedsARegisteredContextClass below
  // counts on no context staying registered after this test.
  TDefaultContextClassScope scope(context);

  auto builder = TKarvonaNodeBuilder::Create<TSeededBuilder>();
  EXPECT_EQ(builder->Vendor(), "Acme Corp");
  EXPECT_EQ(builder->Version(), "4.5 (Core Profile) Mesa");
  EXPECT_EQ(builder->Extensions().Count(), 3); // two blanks make an empty name
  // Names are upper-cased for the defines, while Vendor() keeps its spelling. The version is cut
  // at its first blank, so "4.5 (Core Profile) Mesa" becomes "4.5".
  EXPECT_EQ(DefineNames(*builder), (std::vector<std::string>{"MSWINDOWS", "ACME CORP", "R", "4.5", "GL_A", "", "GL_B"}));
  EXPECT_TRUE(builder->Defined("GL_A", TValue(true), TKarvonaDefOp::doEqual));

  // A version with no blank is used whole. A new builder is created because the seeding happens at
  // creation.
  context.Version = "4.6";
  context.Extensions = "";
  auto plain = TKarvonaNodeBuilder::Create<TSeededBuilder>();
  EXPECT_EQ(DefineNames(*plain), (std::vector<std::string>{"MSWINDOWS", "ACME CORP", "R", "4.6"}));
}

TEST(GLSLNodeBuilder, NeedsARegisteredContextClass)
{
  // Creation itself fails, so no builder without seeded defines is handed out.
  EXPECT_EQ(MessageOf([] { TKarvonaNodeBuilder::Create<TSeededBuilder>(); }), "no default context class is registered");
}
} // namespace
