/*
 * Writes the GLSL text of the vertex stage, along with the helpers that the other snippet sources
 * share. Each node tests the builder's current defines when asked for its text and returns an
 * empty string if its feature is off. In the generated shader, values flow from the a_ attributes
 * into LOCALS, are transformed there, and finally go to the vars varyings and gl_Position. The
 * nodes are tied together only by these names inside string literals, so renaming a member means
 * changing every snippet that mentions it.
 */
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"

#include <initializer_list>

using enum TKarvonaShaderNodeVariableType;
using KarvonaGLSLText::CRLF;

// ---------------------------------------------------------------------------
// Shared helpers

std::string KarvonaGLSLText::CRLF(std::string_view text)
{
  // Input must use bare line feeds: "a\nb" grows from three characters to four, while text that
  // already holds CR LF would get a second CR.
  std::string result;
  // Leaves room for about one line break per 16 characters; text with shorter lines still works,
  // at the cost of a reallocation.
  result.reserve(text.size() + text.size() / 16);
  for (char c : text)
  {
    if (c == '\n')
      result += '\r';
    result += c;
  }
  return result;
}

bool KarvonaGLSLText::NeedsSamplingWrappers(const TKarvonaNodeBuilder& builder)
{
  // Every define under which some node samples through tex2D, tex2DProj,
  // tex3D or texCube; a material may keep one of them after switching
  // texturing off, and the wrappers must still be there.
  static const char* const sampling[] = {"USE_TEXTURE", "ENVIRONMENT", "DISPLACEMENT", "SPECULARMAP",
                                         "BUMP",        "POM",         "SHADOW",       "DEPTH",
                                         "REFLECTION",  "REFRACTION",  "PBR_TEX",      "SpecularMapTexture"};
  // One match is enough, as the wrappers are declared as a family. A new snippet that samples
  // under another define needs its name in the list above.
  for (const char* name : sampling)
    if (builder.Defined(name))
      return true;
  return false;
}

const char* KarvonaGLSLText::TexCoord0(const TKarvonaNodeBuilder& builder)
{
  // Both results are string literals, so the pointer stays valid and callers can splice it
  // straight into their text.
  return builder.Defined("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
}

bool KarvonaGLSLText::UsesShadowFactor(const TKarvonaNodeBuilder& builder)
{
  // SHADOW alone is not enough: one of the two methods must be named as well, and DEFERRED turns
  // the factor off even when both conditions hold.
  return builder.Defined("SHADOW") && !builder.Defined("DEFERRED") &&
         (builder.Defined("SHADOWMAPPING") || builder.Defined("VARIANCESHADOWMAPPING"));
}

// ---------------------------------------------------------------------------
// Vertex locals

TKarvonaGLSLVertexShaderLocalsStructNode::TKarvonaGLSLVertexShaderLocalsStructNode(TKarvonaNodeBuilder& builder)
  : TKarvonaGLSLLocalsStructNode(builder)
{
  struct TMember
  {
    const char* Name;
    TKarvonaShaderNodeVariableType Type;
    const char* Define;
  };
  // A null define means the member is declared for every vertex shader. The optional members use
  // the same defines as the snippets that assign them, so Displace exists exactly where the
  // displacement snippets mention it.
  const TMember members[] = {
    {"Position", stVec4, nullptr},
    {"TransfVertexPos", stVec4, nullptr},
    {"WorldViewProjVertPos", stVec4, nullptr},
    {"TexCoord0", stVec2, nullptr},
    {"TexCoord1", stVec2, "USE_TEXCOORD1"},
    {"TexCoord2", stVec2, "USE_TEXCOORD2"},
    {"TexCoord3", stVec2, "USE_TEXCOORD3"},
    {"Color0", stVec4, nullptr},
    {"Normal", stVec3, nullptr},
    {"Tangent", stVec3, nullptr},
    {"Binormal", stVec3, nullptr},
    {"Displace", stVec4, "DISPLACEMENT"},
    {"ClippingPlane", stVec4, "CLIPPINGPLANE"},
  };
  for (const TMember& m : members)
  {
    TKarvonaVariableNode* member = AddDeclaration(m.Name, m.Type);
    // Optional members carry two defines, for example VERTEXSHADER and USE_TEXCOORD2 for
    // TexCoord2.
    member->AddDefine("VERTEXSHADER");
    if (m.Define)
      member->AddDefine(m.Define);
  }
}

// ---------------------------------------------------------------------------
// Texture uniforms

TKarvonaGLSLTextureUniformNode::TKarvonaGLSLTextureUniformNode(TKarvonaNodeBuilder& builder)
  : TKarvonaNodeEntity(builder)
{
  // A default name, giving "_Texture0" until another id is set.
  SetId("Texture0");
}

std::string TKarvonaGLSLTextureUniformNode::ToString() const
{
  // The unsigned flag matters only for the two 3D kinds. With id "Noise", an unsigned Texture3D
  // yields "uniform usampler3D _Noise;", while a cube map gives the same text whether the flag is
  // set or not.
  switch (FTextureKind)
  {
  case TKarvonaTextureKind::Texture3D:
    return (FIsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _") + Id() + ";\r\n";
  case TKarvonaTextureKind::CubeMap:
    return "uniform samplerCube _" + Id() + ";\r\n";
  case TKarvonaTextureKind::ImageTexture3D:
    // No line end: the next declaration follows on the same line.
    return (FIsUnsigned ? "layout(rgba8) uniform uimage3D _" : "layout(rgba8) uniform image3D _") + Id() + ";";
  case TKarvonaTextureKind::Array2D:
    return "uniform sampler2DArray _" + Id() + ";\r\n";
  // Takes Texture2D and every kind without a case of its own.
  default:
    return "uniform sampler2D _" + Id() + ";\r\n";
  }
}

// ---------------------------------------------------------------------------
// Vertex main

std::string TKarvonaGLSLMatricesOutNode::ToString() const
{
  // The same node class is placed in both trees, and this test makes it write nothing in the
  // fragment stage. In the vertex stage it contributes only blank lines.
  if (!Builder().Defined("VERTEXSHADER"))
    return {};
  return Builder().Defined("SHADOW") ? "\r\n\r\n" : "\r\n";
}

std::string TKarvonaGLSLGetVertexPositionNode::ToString() const
{
  // The w of 1 lets the matrices apply their translation to the point.
  return "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

std::string TKarvonaGLSLDisplacementMappingGetNode::ToString() const
{
  if (!Builder().Defined("DISPLACEMENT"))
    return {};
  // The offset is the normal times the texel times the per-axis factors, scaled by
  // _Displacement.w. With normal (0, 0, 1), texel 0.5, factors of 1 and w of 2, it is (0, 0, 1).
  // Its own w is 0, so adding it leaves Position.w at 1. The attribute a_TexCoord0 is read
  // directly because LOCALS.TexCoord0 is not assigned until the output node.
  return CRLF("  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);\n"
              "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
              "vec4(_Material[0]._Displacement.xyz, 0.0));\n");
}

std::string TKarvonaGLSLDisplacementMappingApplyNode::ToString() const
{
  if (!Builder().Defined("DISPLACEMENT"))
    return {};
  return "  LOCALS.Position += LOCALS.Displace;\r\n\r\n";
}

std::string TKarvonaGLSLClippingPlaneGetNode::ToString() const
{
  if (!Builder().Defined("CLIPPINGPLANE"))
    return {};
  // Only loads the plane; the distance to it is computed by the position output node, once the
  // transformed position is known.
  return "  LOCALS.ClippingPlane = _ClippingPlane;\r\n";
}

std::string TKarvonaGLSLVertexShaderOutputNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  // Reserved up front so that the appends below rarely need to grow the buffer. The buffer belongs
  // to the node and is rewritten on every call, so calls on one node must not overlap.
  if (FBuffer.capacity() < 4096)
    FBuffer.reserve(4096);
  FBuffer.clear();
  // Products apply from right to left: model, then view, then projection. TransfVertexPos is
  // divided by its w to give a plain 3D point, while the projected position keeps its w for the
  // hardware's perspective divide and for the point size.
  FBuffer += CRLF("  LOCALS.TransfVertexPos = (a_ModelMatrix * LOCALS.Position);\n"
                  "  LOCALS.TransfVertexPos.xyz = LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w;\n"
                  "  LOCALS.WorldViewProjVertPos = (_ProjectionMatrix * _ViewMatrix * a_ModelMatrix * "
                  "LOCALS.Position);\n"
                  "  LOCALS.TexCoord0 = a_TexCoord0;\n"
                  "  LOCALS.Color0 = a_Color;\n");
  for (const char* set : {"1", "2", "3"})
    if (b.Defined(std::string("USE_TEXCOORD") + set))
      FBuffer += std::string("  LOCALS.TexCoord") + set + " = a_TexCoord" + set + ";\r\n";
  // Tangent-space features turn both vectors by the model matrix itself, with w of 0 to drop the
  // translation. Otherwise the inverse transpose is used, which keeps normals perpendicular under
  // uneven scale: scaling x by 2 turns normal (1, 1, 0) into (0.5, 1, 0) before normalizing, still
  // at right angles to the edge (1, -1, 0), which becomes (2, -1, 0).
  if (b.Defined("POM") || b.Defined("NORMALMAP"))
    FBuffer += CRLF("  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\n"
                    "  LOCALS.Tangent = normalize(a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;\n");
  else
    FBuffer += CRLF("  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\n"
                    "  mat3 l_NormalMatrix = mat3(l_TIMMat);\n"
                    "  LOCALS.Normal = normalize(l_NormalMatrix * a_Normal);\n"
                    "  LOCALS.Tangent = normalize(l_NormalMatrix * a_Tangent);\n");
  // Crosses the untransformed attributes and transforms the result, so it does not depend on which
  // branch above ran.
  FBuffer += CRLF("  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;\n"
                  "  LOCALS.Binormal = normalize(a_ModelMatrix * vec4(LOCALS.Binormal, 0.0)).xyz;\n"
                  "\n");
  if (b.Defined("REFLECTION"))
    FBuffer += "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * "
               "LOCALS.Position;\r\n";
  // Returns a copy, leaving the buffer and its capacity with the node for the next rebuild.
  return FBuffer;
}

std::string TKarvonaGLSLAdjustPointSizeNode::ToString() const
{
  if (!Builder().Defined("USE_POINTSPRITE"))
    return {};
  // The size shrinks with the projected w: in a square view, a sprite size of 50 at distance 10
  // gives 50 * 2 / 10 = 10 pixels. The clamp keeps the divisor above zero for points at or behind
  // the eye, and a near-zero a_Color2 counts as size 1. The last two lines pass the raw particle
  // attributes on to the fragment stage.
  return CRLF("  const float SIZE_MULTIPLIER = 2.0;\n"
              "  float l_SpriteDist = clamp(LOCALS.WorldViewProjVertPos.w, 0.00001, 1000.0);\n"
              "  float l_SpriteSize = a_Color2.x;\n"
              "  if(length(a_Color2) < 0.00001){ l_SpriteSize = 1.0; }\n"
              "  float l_SpriteAspect = _ViewSize.x / _ViewSize.y;\n"
              "  gl_PointSize = ((l_SpriteSize * SIZE_MULTIPLIER * l_SpriteAspect) / l_SpriteDist) * "
              "l_SpriteAspect;\n"
              "  vars.v_ParticleSettings = a_Color2;\n"
              "  vars.v_ParticleTimeInfo = a_Color3;\n"
              "\n");
}

std::string TKarvonaGLSLVertexPositionOutputNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  std::string text;
  // A signed value: for plane (0, 1, 0, -2) and the point (5, 3, 1) it is 3 - 2 = 1, and points
  // below y = 2 come out negative. It uses the position after the model transform, so the plane
  // must be given in that same space.
  if (b.Defined("CLIPPINGPLANE"))
    text += "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n";
  // v_TBN holds the transformed axes and v_TBN_UT the same basis built from the raw attributes.
  // Both list their columns as tangent, binormal, normal, and code that multiplies by them relies
  // on that order.
  text += CRLF("  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\n"
               "  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);\n"
               "\n"
               "  vars.v_TexCoord0 = LOCALS.TexCoord0;\n");
  // Uses the same defines as the copy into the locals, so a set is never read here without having
  // been assigned.
  for (const char* set : {"1", "2", "3"})
    if (b.Defined(std::string("USE_TEXCOORD") + set))
      text += std::string("  vars.v_TexCoord") + set + " = LOCALS.TexCoord" + set + ";\r\n";
  // v_VertPos is still in model space but already includes any displacement, since LOCALS.Position
  // was changed in place.
  text += CRLF("  vars.v_Color0 = LOCALS.Color0;\n"
               "  vars.v_VertPos = LOCALS.Position;\n"
               "  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;\n"
               "  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;\n"
               "  gl_Position = LOCALS.WorldViewProjVertPos;\n"
               "  vars.v_ModelMatrix = a_ModelMatrix;\n");
  // DISPLACEMENT guarantees that the local exists; DISPLACE_VAR additionally asks for it to be
  // passed on.
  if (b.Defined("DISPLACEMENT") && b.Defined("DISPLACE_VAR"))
    text += "  vars.v_Displace = LOCALS.Displace;\r\n";
  return text;
}

std::string TKarvonaGLSLTransformFuncsNode::ToString() const
{
  // Written whatever the defines are. The matrices come in as parameters, so the functions depend
  // on no uniform or attribute, and the normal version takes a mat3, which has no translation to
  // apply.
  return CRLF("vec4 TransformModel(in mat4 p_ModelMatrix, vec4 position){\n"
              "  return p_ModelMatrix * position;\n"
              "}\n"
              "vec4 TransformModelViewProjection(in mat4 p_ProjMatrix, in mat4 p_ViewMatrix, in mat4 p_ModelMatrix, "
              "vec4 position){\n"
              "  return p_ProjMatrix * p_ViewMatrix * p_ModelMatrix * position;\n"
              "}\n"
              "vec3 TransformModelNormal(in mat3 p_NormalMatrix, vec3 normal){\n"
              "  return normalize(p_NormalMatrix * normal);\n"
              "}\n"
              "\n");
}
