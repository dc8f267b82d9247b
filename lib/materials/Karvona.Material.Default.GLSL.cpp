/*
 * Turns shader nodes into GLSL source text and seeds the builder's defines from the OpenGL
 * implementation in use. Constructors fill the declaration nodes with fixed member lists; text
 * appears only in ToString, which leaves out members whose guards fail and passes the rest to
 * SerializeVariable. That function joins type, name, array size and literal, and SerializeConstant
 * picks the literal's form from the kind of the value. Guards and keywords are looked up at
 * writing time, so the defines must be in place before ToString runs. The order of struct and
 * block members fixes their std140 layout.
 */
#include "lib/materials/Karvona.Material.Default.GLSL.h"

#include "lib/context/Karvona.Context.Capabilities.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Rects.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Exceptions.h"

#include <functional>
#include <initializer_list>

using enum TKarvonaShaderNodeVariableType;

// ---------------------------------------------------------------------------
// Type names and literals

namespace
{
// Indexed by the numeric value of the variable type, so the order must follow the enumeration. The
// null first entry has no GLSL name, and stCustom is answered before the table is read.
const char* const GLSLTypeNames[] = {
  nullptr, "int", "float", "bool", "bvec2", "bvec3", "bvec4", "ivec2", "ivec3", "ivec4", "uvec2",
  "uvec3", "uvec4", "vec2", "vec3", "vec4", "mat3", "mat4", "sampler2D", "samplerCube", "sampler3D", "struct",
};
// Catches a type added before stStruct without a name here; it can't catch two names in the wrong
// order.
static_assert(std::size(GLSLTypeNames) == static_cast<size_t>(stStruct) + 1);

// "%n": fixed, two decimals, no digit grouping.
std::string Fixed2(double value)
{
  return Format("%n", {value}, NodeFormatSettings);
}

std::string Constructor(const char* type, std::initializer_list<float> values)
{
  std::string text = type;
  text += '(';
  bool first = true;
  for (float value : values)
  {
    if (!first)
      text += ", ";
    text += Fixed2(value);
    first = false;
  }
  return text + ')';
}

std::string FloatLiteral(const TValue& value)
{
  std::string text = FloatToStr(value.AsExtended(), NodeFormatSettings);
  // An integer-valued float needs a "." to stay a float in GLSL; an exponent
  // form ("1E-5") is a float literal already, and "1E-5.0" would not parse.
  if (text.find('.') == std::string::npos && text.find('E') == std::string::npos)
    text += ".0";
  return text;
}

// A record carries no kind of its own beyond "record", so the exact type is tested one by one.
// TPoint holds integers and becomes an ivec2 without decimals; the others go through Constructor,
// e.g. a TPointF of 1 and 0.5 gives "vec2(1.00, 0.50)".
std::string RecordLiteral(const TValue& value)
{
  if (value.IsType<TPoint>())
  {
    const TPoint p = value.AsType<TPoint>();
    return "ivec2(" + std::to_string(p.X) + ", " + std::to_string(p.Y) + ")";
  }
  if (value.IsType<TPointF>())
  {
    const TPointF p = value.AsType<TPointF>();
    return Constructor("vec2", {p.X, p.Y});
  }
  if (value.IsType<TPoint3D>())
  {
    const TPoint3D p = value.AsType<TPoint3D>();
    return Constructor("vec3", {p.X, p.Y, p.Z});
  }
  if (value.IsType<TVector3D>())
  {
    const TVector3D v = value.AsType<TVector3D>();
    return Constructor("vec4", {v.X, v.Y, v.Z, v.W});
  }
  if (value.IsType<TAlphaColorF>())
  {
    const TAlphaColorF c = value.AsType<TAlphaColorF>();
    return Constructor("vec4", {c.R, c.G, c.B, c.A});
  }
  if (value.IsType<TMatrix>())
  {
    const TMatrix m = value.AsType<TMatrix>();
    // A GLSL matrix constructor fills columns first, so m11, m12 and m13 become the first column
    // of the mat3. Changing the order here would transpose the matrix in the shader; the mat4
    // below follows the same rule.
    return Constructor("mat3", {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
  }
  if (value.IsType<TMatrix3D>())
  {
    const TMatrix3D m = value.AsType<TMatrix3D>();
    return Constructor("mat4", {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31, m.m32, m.m33,
                                m.m34, m.m41, m.m42, m.m43, m.m44});
  }
  throw Exception("invalid constant value type");
}

std::string ConstantText(const TValue& value)
{
  switch (value.Kind())
  {
  case TValueKind::Integer:
  case TValueKind::Int64:
    return std::to_string(value.AsInt64());
  case TValueKind::Boolean:
    return value.AsBoolean() ? "true" : "false";
  case TValueKind::Float:
    return FloatLiteral(value);
  case TValueKind::Record:
    return RecordLiteral(value);
  case TValueKind::Enumeration:
    throw Exception("invalid constant value type");
  default:
    throw Exception(Format("invalid constant value type \"%s\" [%d]",
                           {value.TypeName(), static_cast<int>(value.Kind())}));
  }
}
} // namespace

std::string SerializeConstant(const TValue& value)
{
  try
  {
    return ConstantText(value);
  }
  catch (const Exception& e)
  {
    // The inner message is kept behind the prefix, e.g. "failed to serialize constant value:
    // invalid constant value type", so the caller sees both the step and the cause.
    throw Exception("failed to serialize constant value: " + e.Message());
  }
}

std::string GLSLTypeName(const TKarvonaShaderNodeVariable& variable)
{
  // A custom type brings its own name, such as "Texture", which must match the Id of a struct
  // declared earlier in the shader.
  if (variable._Type == stCustom)
    return variable.TypeName;
  const auto index = static_cast<size_t>(variable._Type);
  if (index >= std::size(GLSLTypeNames))
    throw Exception("failed to serialize variable type - invalid variable type");
  return GLSLTypeNames[index];
}

// With type, the member "_Texture" of custom type "Texture" and count 16 gives "Texture
// _Texture[16]". No semicolon is added; each caller ends the line itself.
std::string SerializeVariable(const TKarvonaShaderNodeVariable& variable, const TValue& value, bool withType,
                              bool withValue)
{
  std::string text;
  if (withType)
    text = GLSLTypeName(variable) + " ";
  text += variable.Name;
  // The array flag decides, not the count: a count of 1 still writes "[1]", and the shader then
  // has to index the member.
  if (variable.IsArray)
    text += "[" + std::to_string(variable.ArrayCount) + "]";
  else if (variable._Type == stStruct)
    text += "{}";
  if (withValue)
  {
    // An empty value means "none given" and falls back to the variable's default. When both are
    // empty, the plain declaration is left without an initializer.
    if (!value.IsEmpty())
      text += " = " + SerializeConstant(value);
    else if (!variable.Value.IsEmpty())
      text += " = " + SerializeConstant(variable.Value);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Builder

void TKarvonaGLSLNodeBuilder::PrepareDefines()
{
  AddDefine("MSWINDOWS");
  // Has to run before the lines below, which read the fields it fills.
  ReadContextInfo();
  AddDefine(UpperCase(FVendor));
  AddDefine(UpperCase(FRenderer));
  // Keeps the part before the first space: "4.6.0 Core" becomes the define "4.6.0". Without a
  // space, find returns npos and substr takes the whole text.
  if (!FVersion.empty())
    AddDefine(UpperCase(FVersion.substr(0, FVersion.find(' '))));
  for (const std::string& extension : FExtensions)
    AddDefine(UpperCase(extension));
}

void TKarvonaGLSLNodeBuilder::ReadContextInfo()
{
  FVendor = TKarvonaContextClass::GetVendorName();
  FRenderer = TKarvonaContextClass::GetRendererName();
  FVersion = TKarvonaContextClass::GetVersion();
  FExtensions.Clear();
  // The delimiter and the strict mode are set before the text, because the text is split by them
  // when it is assigned.
  FExtensions.SetDelimiter(' ');
  FExtensions.SetStrictDelimiter(true);
  FExtensions.SetDelimitedText(TKarvonaContextClass::GetExtensionString());
}

// ---------------------------------------------------------------------------
// Declaration nodes

namespace
{
// Calls `write` for every member of a declaration node whose guards hold.
void ForEachMember(const TKarvonaDeclarationNode& node, const std::function<void(const TKarvonaVariableNode&)>& write)
{
  for (const auto& child : node.Nodes())
  {
    if (!TKarvonaNodeEntity::TakesPart(child.get()))
      continue;
    // A declaration node may hold only variable nodes, though Add accepts other kinds. The guards
    // are tested first, so a child of the wrong kind raises only when it would have been written.
    const auto* member = dynamic_cast<const TKarvonaVariableNode*>(child.get());
    if (!member)
      throw EInvalidCast("Invalid class typecast");
    write(*member);
  }
}

// "  <declaration>;" per member, with type and with value.
std::string MemberLines(const TKarvonaDeclarationNode& node, std::string_view prefix)
{
  std::string text;
  ForEachMember(node, [&](const TKarvonaVariableNode& member) {
    text += prefix;
    // The conditional value comes first; when no define selects one it is empty and
    // SerializeVariable uses the member's default. The prefix is either indentation or a keyword
    // such as "in ".
    text += SerializeVariable(member.Definition(), member.GetConditionalValue(), true, true);
    text += ";\r\n";
  });
  return text;
}

// One row of a member list. The braces fill the fields by position, so a new field belongs at the
// end.
struct TMember
{
  const char* Name;
  TKarvonaShaderNodeVariableType Type;
  const char* TypeName = "";
  // Zero means a plain variable, anything above it an array of that size.
  int32_t ArrayCount = 0;
};

// Adds the members in list order, which is also the order in which they are written.
// AddDeclaration raises on a name that is already in the node.
void Declare(TKarvonaDeclarationNode& node, std::initializer_list<TMember> members)
{
  for (const TMember& m : members)
    node.AddDeclaration(m.Name, m.Type, m.TypeName, m.ArrayCount > 0, m.ArrayCount);
}
} // namespace

std::string TKarvonaGLSLPragma::ToString() const
{
  // GLSL allows only white space and comments ahead of the version line, so this node must come
  // before every node that writes code.
  return "#version 430\r\n\r\n\r\n";
}

TKarvonaGLSLVariable::TKarvonaGLSLVariable(TKarvonaNodeBuilder& builder) : TKarvonaVariableNode(builder)
{
  FDefinition._Type = stInt;
}

std::unique_ptr<TKarvonaGLSLVariable> TKarvonaGLSLVariable::Build(TKarvonaNodeBuilder& builder,
                                                                  const std::string& name,
                                                                  TKarvonaShaderNodeVariableType type)
{
  auto variable = std::make_unique<TKarvonaGLSLVariable>(builder);
  // The Id and the name in the definition must stay equal: the declaration writes the definition's
  // name, while a TKarvonaReferenceNode pointing here writes the Id.
  variable->SetId(name);
  variable->SetDefinition({name, type, {}, {}, false, 0});
  return variable;
}

std::string TKarvonaGLSLVariable::ToString() const
{
  return SerializeVariable(FDefinition, GetConditionalValue(), true, true);
}

std::unique_ptr<TKarvonaGLSLConstantValue> TKarvonaGLSLConstantValue::Build(TKarvonaNodeBuilder& builder,
                                                                            const std::string& name,
                                                                            const TValue& value)
{
  auto constant = std::make_unique<TKarvonaGLSLConstantValue>(builder);
  constant->SetId(name);
  constant->SetValue(value);
  return constant;
}

// An output with index 0 and the variable "vec4 o_Albedo" gives "layout (location = 0) out vec4
// o_Albedo;". With FIsLayout off the index is ignored and only the direction and the variable are
// written.
std::string TKarvonaGLSLLayoutLocation::ToString() const
{
  if (!FVariable)
    throw Exception("layout location, missing variable declaration");
  const std::string variable = FVariable->ToString();
  const char* direction;
  switch (FKind)
  {
  case TKarvonaGLSLLayoutKind::LayoutInput: direction = "in"; break;
  case TKarvonaGLSLLayoutKind::LayoutOutput: direction = "out"; break;
  default: throw Exception("invalid kind of layout location");
  }
  if (FIsLayout)
    return Format("layout (location = %d) %s %s;\r\n\r\n", {FIndex, direction, variable});
  return Format("%s %s;\r\n\r\n", {direction, variable});
}

std::string TKarvonaGLSLStructType::ToString() const
{
  std::string text = "struct " + Id() + "{\r\n";
  ForEachMember(*this, [&](const TKarvonaVariableNode& member) {
    // GLSL has no initializers for struct members, so defaults are left out here;
    // TKarvonaGLSLLocalsNode assigns them at the start of main.
    text += "  " + SerializeVariable(member.Definition(), {}, true, false) + ";\r\n";
  });
  return text + "};\r\n\r\n";
}

// Under std140 the int stands at offset 0 and the first vec4 at 16, so 12 bytes of padding lie
// between them. The six vec4 end at 112 and the eight scalars after them fill up to 144, already a
// multiple of 16, which is the stride of the light array. Moving or adding a member shifts the
// offsets.
TKarvonaGLSLLightType::TKarvonaGLSLLightType(TKarvonaNodeBuilder& builder) : TKarvonaGLSLStructType(builder)
{
  SetId("Light");
  Declare(*this, {{"_LightType", stInt},
                  {"_Position", stVec4},
                  {"_Direction", stVec4},
                  {"_Ambient", stVec4},
                  {"_Diffuse", stVec4},
                  {"_Specular", stVec4},
                  {"_Scattering", stVec4},
                  {"_SpotCutOff", stFloat},
                  {"_SpotCosCutoff", stFloat},
                  {"_SpotExponent", stFloat},
                  {"_ConstantAttenuation", stFloat},
                  {"_LinearAttenuation", stFloat},
                  {"_QuadraticAttenuation", stFloat},
                  {"_Intensity", stFloat},
                  {"_Enabled", stInt}});
}

TKarvonaGLSLTextureType::TKarvonaGLSLTextureType(TKarvonaNodeBuilder& builder) : TKarvonaGLSLStructType(builder)
{
  SetId("Texture");
  // The vec4 takes 16 bytes and the vec2 another 8; std140 rounds the struct up to 32, so an array
  // of 16 takes 512 bytes.
  Declare(*this, {{"_Feature", stVec4}, {"_Tiling", stVec2}});
}

TKarvonaGLSLMaterialType::TKarvonaGLSLMaterialType(TKarvonaNodeBuilder& builder)
  : TKarvonaGLSLStructType(builder)
{
  SetId("Material");
  // "_AlphaCutoff" and "_ToneMapExp" fill offsets 80 to 91, then 4 bytes of padding bring
  // "_Displacement" to 96. The array starts at 144 and the struct ends at 656. It names the type
  // "Texture", so that struct must be declared before this one.
  Declare(*this, {{"_Emissive", stVec4},
                  {"_Ambient", stVec4},
                  {"_Diffuse", stVec4},
                  {"_Specular", stVec4},
                  {"_Clipping", stVec4},
                  {"_AlphaCutoff", stVec2},
                  {"_ToneMapExp", stFloat},
                  {"_Displacement", stVec4},
                  {"_Features", stVec4},
                  {"_Shininess", stFloat},
                  {"_Textures", stInt},
                  {"_PoolTexturesOffset", stInt},
                  {"_PoolTextures", stInt},
                  {"_Texture", stCustom, "Texture", 16}});
}

TKarvonaGLSLPassDataType::TKarvonaGLSLPassDataType(TKarvonaNodeBuilder& builder)
  : TKarvonaGLSLStructType(builder)
{
  SetId("PassData");
  // The eight shadow matrices take 512 bytes and the other two end at 640; the eight scalars fill
  // the rest up to 672 without padding.
  Declare(*this, {{"_ShadowMapMatrix", stMat44, "", 8},
                  {"_ReflectTextureMatrix", stMat44},
                  {"_RefractTextureMatrix", stMat44},
                  {"_ReflectionPower", stFloat},
                  {"_RefractionPower", stFloat},
                  {"_TranslucentDistance", stFloat},
                  {"_NormalIntensity", stFloat},
                  {"_ParallaxLevels", stInt},
                  {"_PBRMetallic", stFloat},
                  {"_PBRRoughness", stFloat},
                  {"_PBRAO", stFloat}});
}

TKarvonaGLSLLocalsStructNode::TKarvonaGLSLLocalsStructNode(TKarvonaNodeBuilder& builder)
  : TKarvonaGLSLStructType(builder)
{
  SetId("TLocals");
}

// The binding is drawn from the builder once, on construction, so the order in which blocks are
// created sets the numbers, not their place in the tree.
TKarvonaGLSLUBO::TKarvonaGLSLUBO(TKarvonaNodeBuilder& builder)
  : TKarvonaDeclarationNode(builder), FBinding(builder.IncNumberOfUBOs())
{
}

TKarvonaGLSLUBO::TKarvonaGLSLUBO(TKarvonaNodeBuilder& builder, uintptr_t referenceId) : TKarvonaGLSLUBO(builder)
{
  SetReferenceID(referenceId);
}

std::string TKarvonaGLSLUBO::ToString() const
{
  return Format("layout (binding=%d, std140) uniform ", {FBinding}) + Id() + "{\r\n" + MemberLines(*this, "  ") +
         "};\r\n\r\n";
}

TKarvonaGLSLUBOShaderData::TKarvonaGLSLUBOShaderData(TKarvonaNodeBuilder& builder) : TKarvonaGLSLUBO(builder)
{
  SetId("ShaderData");
  // "_ShadingModel" sits in the last 4 bytes of the 16 that begin with the vec3 "_ViewDir" (224 to
  // 235, then 236), so "_Material" follows at 240 without padding. The Material, Light and
  // PassData structs must be declared before this block.
  Declare(*this, {{"_ModelViewProjectionMatrix", stMat44},
                  {"_ViewMatrix", stMat44},
                  {"_ProjectionMatrix", stMat44},
                  {"_TimeInfo", stVec4},
                  {"_EyePos", stVec4},
                  {"_ViewDir", stVec3},
                  {"_ShadingModel", stInt},
                  {"_Material", stCustom, "Material", 1},
                  {"_Lights", stCustom, "Light", 32},
                  {"_LightsCount", stInt},
                  {"_Options", stInt},
                  {"_ShadingIntensity", stFloat},
                  {"_Brightness", stFloat},
                  {"_FogMode", stInt},
                  {"_FogDensity", stFloat},
                  {"_FogStart", stFloat},
                  {"_FogEnd", stFloat},
                  {"_FogColor", stVec4},
                  {"_FrustumMin", stVec4},
                  {"_FrustumMax", stVec4},
                  {"_SceneMin", stVec4},
                  {"_SceneMax", stVec4},
                  {"_BoundaryMin", stVec4},
                  {"_BoundaryMax", stVec4},
                  {"_ViewSize", stVec4},
                  {"_ClippingPlane", stVec4},
                  {"_PassData", stCustom, "PassData", 1}});
}

std::string TKarvonaGLSLLocalsNode::ToString() const
{
  const TKarvonaGLSLLocalsStructNode* structNode = FStruct.Get();
  // Without a struct, or once it has been freed, the node's own members become plain local
  // variables.
  if (!structNode)
    return MemberLines(*this, "  ");
  std::string text;
  ForEachMember(*structNode, [&](const TKarvonaVariableNode& member) {
    const TValue conditional = member.GetConditionalValue();
    // A member with neither a default nor a conditional value has nothing to assign, so it stays
    // out and is undefined until the shader writes it.
    if (member.Definition().Value.IsEmpty() && conditional.IsEmpty())
      return;
    text += "  LOCALS." + SerializeVariable(member.Definition(), conditional, false, true) + ";\r\n";
  });
  return text;
}

TKarvonaGLSLAttributesNode::TKarvonaGLSLAttributesNode(TKarvonaNodeBuilder& builder)
  : TKarvonaDeclarationNode(builder)
{
  // The matrix has to stay last: a mat4 attribute takes four locations, 12 to 15, so one placed
  // after it would need location 16.
  Declare(*this, {{"a_Position", stVec3},
                  {"a_Normal", stVec3},
                  {"a_Color", stVec4},
                  {"a_Color1", stVec4},
                  {"a_Color2", stVec4},
                  {"a_Color3", stVec4},
                  {"a_TexCoord0", stVec2},
                  {"a_TexCoord1", stVec2},
                  {"a_TexCoord2", stVec2},
                  {"a_TexCoord3", stVec2},
                  {"a_Binormal", stVec3},
                  {"a_Tangent", stVec3},
                  {"a_ModelMatrix", stMat44}});
}

std::string TKarvonaGLSLAttributesNode::ToString() const
{
  // Older GLSL marks vertex inputs with "attribute", newer GLSL with "in"; INOUTVARS selects the
  // newer form.
  return MemberLines(*this, Builder().Defined("INOUTVARS") ? "in " : "attribute ") + "\r\n";
}

std::string TKarvonaGLSLMainNode::ToString() const
{
  // LOCALS is declared before the children because the locals node among them assigns to it. The
  // struct TLocals must already stand in the global part.
  return "void main(){\r\n  TLocals LOCALS;\r\n" + TKarvonaEntryPointNode::ToString() + "}\r\n";
}

TKarvonaGLSLInOutNode::TKarvonaGLSLInOutNode(TKarvonaNodeBuilder& builder, TKarvonaGLSLInOutMode mode)
  : TKarvonaGLSLStructType(builder), FMode(mode)
{
  struct TVarying
  {
    TMember Member;
    // Every name here must be defined, and none of those in NotDefined may be. The lists point to
    // arrays that live as long as `varyings`, so they must not be kept past the constructor.
    std::initializer_list<const char*> Defined;
    std::initializer_list<const char*> NotDefined;
  };
  // Both modes share this one list, so the two stages agree as long as they are built with the
  // same defines. With USE_POINTSPRITE but not VARYING_STRUCTS, the particle members stay out and
  // "v_ViewDir" is written.
  const TVarying varyings[] = {
    {{"v_VertPos", stVec4}, {}, {}},
    {{"v_TransfVertPos", stVec3}, {}, {}},
    {{"v_WorldViewProjVertPos", stVec4}, {}, {}},
    {{"v_TexCoord0", stVec2}, {}, {}},
    {{"v_TexCoord1", stVec2}, {"USE_TEXCOORD1"}, {}},
    {{"v_TexCoord2", stVec2}, {"USE_TEXCOORD2"}, {}},
    {{"v_TexCoord3", stVec2}, {"USE_TEXCOORD3"}, {}},
    {{"v_Color0", stVec4}, {}, {}},
    {{"v_TBN", stMat33}, {}, {}},
    {{"v_TBN_UT", stMat33}, {}, {}},
    {{"v_ModelMatrix", stMat44}, {"VARYING_STRUCTS"}, {}},
    {{"v_ReflProjTextureCoords", stVec4}, {"REFLECTION"}, {}},
    {{"v_ClipDistance", stFloat}, {"CLIPPINGPLANE"}, {}},
    {{"v_Displace", stVec4}, {"DISPLACEMENT", "DISPLACE_VAR", "VARYING_STRUCTS"}, {}},
    {{"v_ViewDir", stVec3}, {}, {"VARYING_STRUCTS"}},
    {{"v_ParticleSettings", stVec4}, {"USE_POINTSPRITE", "VARYING_STRUCTS"}, {}},
    {{"v_ParticleTimeInfo", stVec4}, {"USE_POINTSPRITE", "VARYING_STRUCTS"}, {}},
  };
  for (const TVarying& varying : varyings)
  {
    // Only the name and type are passed on; an array count or a custom type name in the table
    // would have no effect.
    TKarvonaVariableNode* member = AddDeclaration(varying.Member.Name, varying.Member.Type);
    for (const char* name : varying.Defined)
      member->AddDefine(name);
    for (const char* name : varying.NotDefined)
      member->AddNotDefine(name);
  }
}

std::string TKarvonaGLSLInOutNode::ToString() const
{
  std::string keyword = "varying ";
  // The mode counts only with INOUTVARS; "varying" serves both directions.
  if (Builder().Defined("INOUTVARS"))
  {
    switch (FMode)
    {
    case TKarvonaGLSLInOutMode::VaryingIn: keyword = "in "; break;
    case TKarvonaGLSLInOutMode::VaryingOut: keyword = "out "; break;
    default: throw Exception("invalid output/input indicator");
    }
  }
  // Without the struct the keyword stands before each member, e.g. "out vec4 v_VertPos;". With it
  // the members are only indented and the keyword moves to the instance, "out TVaryingStruct
  // vars;".
  if (!Builder().Defined("VARYING_STRUCTS"))
    return MemberLines(*this, keyword);
  return "struct TVaryingStruct{\r\n" + MemberLines(*this, "  ") + "};\r\n" + keyword + "TVaryingStruct vars;\r\n";
}
