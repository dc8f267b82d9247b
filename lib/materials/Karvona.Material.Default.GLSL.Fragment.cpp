/*
 * Builds the fragment shader's LOCALS structure, the statements that fill it from interpolated
 * inputs and material values, the sampling helpers, and the base colour with the discards that
 * follow it. The constructor declares the structure's members as nodes; the other code returns
 * text chosen by the builder's defines. LOCALS is the state these statements share, so their order
 * counts: position before view direction, texture coordinates and normal before base colour, and
 * base colour before the alpha cutoff. The colour clip instead tests the shader's output, which
 * must have been written by then.
 */
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"

#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"

#include <initializer_list>

using enum TKarvonaShaderNodeVariableType;
using KarvonaGLSLText::CRLF;

// ---------------------------------------------------------------------------
// Fragment locals

TKarvonaGLSLFragmentShaderLocalsStructNode::TKarvonaGLSLFragmentShaderLocalsStructNode(
  TKarvonaNodeBuilder& builder)
  : TKarvonaGLSLLocalsStructNode(builder)
{
  const TValue zero3 = TValue::From(TPoint3D{0, 0, 0});
  const TValue one3 = TValue::From(TPoint3D{1, 1, 1});
  // One row describes one LOCALS member: the defines it depends on, its start value, and the start
  // value that replaces it under DEFERRED. An empty TValue in the last column means there is no
  // replacement.
  struct TMember
  {
    const char* Name;
    TKarvonaShaderNodeVariableType Type;
    std::initializer_list<const char*> Defines;
    TValue Initial;
    TValue WhenDeferred;
  };
  // Statements that use a member must be emitted under the same defines as its row, or the shader
  // will not compile. The light sums start at 0 so that lights can be added, but at 1 under
  // DEFERRED. The initializer lists refer to arrays that live only as long as this table, so rows
  // must not be kept beyond the constructor.
  const TMember members[] = {
    {"LightDir", stVec4, {"LIGHTING"}, {}, {}},
    {"LightVec", stVec3, {"LIGHTING"}, {}, {}},
    {"LightType", stInt, {"LIGHTING"}, {}, {}},
    {"LightDist", stFloat, {"LIGHTING"}, {}, {}},
    {"Attenuation", stFloat, {"LIGHTING"}, TValue(1.0), {}},
    {"SceneAttenuation", stFloat, {"LIGHTING"}, TValue(0.0), {}},
    {"Ambient", stVec3, {"LIGHTING"}, zero3, one3},
    {"Diffuse", stVec3, {"LIGHTING"}, zero3, one3},
    {"Specular", stVec3, {"LIGHTING"}, zero3, one3},
    {"Emissive", stVec3, {}, zero3, zero3},
    {"TexCoord0", stVec2, {"USE_TEXTURE"}, {}, {}},
    {"TexCoord1", stVec2, {"USE_TEXCOORD1", "USE_TEXTURE"}, {}, {}},
    {"TexCoord2", stVec2, {"USE_TEXCOORD2", "USE_TEXTURE"}, {}, {}},
    {"TexCoord3", stVec2, {"USE_TEXCOORD3", "USE_TEXTURE"}, {}, {}},
    {"TransfVertPos", stVec3, {}, {}, {}},
    {"FragDepth", stFloat, {}, {}, {}},
    {"Normal", stVec3, {}, {}, {}},
    {"FragViewDir", stVec3, {}, {}, {}},
    {"SpecularColor", stVec3, {"LIGHTING"}, zero3, {}},
    {"BaseColor", stVec4, {}, TValue::From(TAlphaColorF{1, 1, 1, 1}), {}},
    {"SumColor", stVec3, {}, one3, {}},
    {"Alpha", stFloat, {}, TValue(1.0), {}},
    {"Shading", stVec2, {"LIGHTING"}, {}, {}},
    {"ShadowSum", stFloat, {"LIGHTING", "SHADOW"}, TValue(0.0), {}},
    {"BumpSum", stVec2, {}, TValue::From(TPointF{1, 1}), {}},
  };
  for (const TMember& m : members)
  {
    TKarvonaVariableNode* member = AddDeclaration(m.Name, m.Type, {}, false, 0, m.Initial);
    for (const char* define : m.Defines)
      member->AddDefine(define);
    // Only rows that carry a deferred value get a conditional one; the rest keep the same start
    // value in both modes.
    if (!m.WhenDeferred.IsEmpty())
      member->SetConditionalValue("DEFERRED", m.WhenDeferred);
  }
}

// ---------------------------------------------------------------------------
// Inputs

std::string TKarvonaGLSLClippingPlaneNode::ToString() const
{
  // The builder can also be set up for another stage, and discard is legal only in a fragment
  // shader.
  if (!Builder().Defined("FRAGMENTSHADER") || !Builder().Defined("CLIPPINGPLANE"))
    return {};
  // The define compiles the test in, and bit 0x01 of _Options turns it on for a draw. A negative
  // distance lies on the cut side; exactly 0 is kept.
  return CRLF("  const int c_ClipPlaneFlag = 0x01;\n"
              "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }\n");
}

std::string TKarvonaGLSLSpecularColorNode::ToString() const
{
  if (!Builder().Defined("LIGHTING"))
    return {};
  // The zero is written out even without USE_SPECULAR because the specular-map node adds to this
  // value. That node must therefore come later, or its contribution would be overwritten here.
  return Builder().Defined("USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                                           : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

std::string TKarvonaGLSLEmissiveColorNode::ToString() const
{
  // The alpha of the emissive colour acts as its strength: (1.0, 0.5, 0.0) with alpha 0.5 becomes
  // (0.5, 0.25, 0.0). The member exists in unlit shaders too, so LIGHTING is not tested.
  return Builder().Defined("USE_EMISSIVE")
           ? "  LOCALS.Emissive = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a);\r\n"
           : "  LOCALS.Emissive = vec3(0.0);\r\n";
}

std::string TKarvonaGLSLGetTransfVertPosNode::ToString() const
{
  // The view direction and fog are computed from this position, so it has to be set before them.
  // FragDepth is the window-space depth, which the transparency node stores next to the position
  // when DEFERRED is off.
  return CRLF("  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\n"
              "  LOCALS.FragDepth = gl_FragCoord.z;\n");
}

std::string TKarvonaGLSLGetNormalNode::ToString() const
{
  // With BUMP the bump-normal node sets the normal instead.
  return Builder().Defined("BUMP") ? std::string() : "  LOCALS.Normal = vars.v_TBN[2];\r\n";
}

std::string TKarvonaGLSLGetFragViewDirNode::ToString() const
{
  // Points from the fragment towards the eye and has unit length.
  return "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n";
}

std::string TKarvonaGLSLTextureCoordsNode::ToString() const
{
  if (!Builder().Defined("USE_TEXTURE"))
    return {};
  std::string text;
  for (const char* set : {"0", "1", "2", "3"})
  {
    // Set 0 needs only USE_TEXTURE. The others also need their own define, matching the conditions
    // on the LOCALS members, so no statement names an undeclared member.
    if (set[0] != '0' && !Builder().Defined(std::string("USE_TEXCOORD") + set))
      continue;
    const std::string tc = std::string("LOCALS.TexCoord") + set;
    // The digit in the name keeps the tiling variables apart, since they are all declared in the
    // same function body.
    const std::string tiling = std::string("l_Tiling") + set;
    text += "  " + tc + " = vars.v_TexCoord" + set + ";\r\n";
    text += "  vec2 " + tiling + " = _Material[0]._Texture[0]._Tiling;\r\n";
    // Repeats the texture by folding the scaled coordinate into 0 to 1: 0.6 with a tiling of 3
    // gives 1.8, which becomes 0.8. GLSL's mod rounds down, so a negative value such as -0.25
    // becomes 0.75 and the pattern continues across zero.
    text += "  " + tc + " = vec2(mod(" + tc + ".x * " + tiling + ".x, 1.0), mod(" + tc + ".y * " + tiling +
            ".y, 1.0));\r\n";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Function libraries

std::string TKarvonaGLSLGetTextureFuncsNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  // The conversions use a plain power of 2.2 rather than the piecewise sRGB curve, so 0.5 becomes
  // about 0.218 in linear light. The vec4 overload leaves alpha unchanged because alpha is not
  // gamma-coded.
  std::string text = CRLF("const float GAMMA = 2.2;\n"
                          "const float INV_GAMMA = 1.0 / GAMMA;\n"
                          "vec3 linearTosRGB(vec3 color){\n"
                          "  return pow(color, vec3(INV_GAMMA));\n"
                          "}\n"
                          "vec3 sRGBToLinear(vec3 srgbIn){\n"
                          "  return pow(srgbIn, vec3(GAMMA));\n"
                          "}\n"
                          "vec4 sRGBToLinear(vec4 srgbIn){\n"
                          "  return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w);\n"
                          "}\n"
                          "float sFloatToLinear(float srgbIn){\n"
                          "  return pow(srgbIn, GAMMA);\n"
                          "}\n"
                          "\n");
  // Other snippets sample through tex2D, tex2DProj and texCube, which core GLSL does not define.
  // These wrappers supply the names and must stand before the first function that uses them.
  if (KarvonaGLSLText::NeedsSamplingWrappers(b))
  {
    // The older language level has texture2D and texture2DProj, while newer ones use the
    // overloaded texture and textureProj. tex3D is offered only in the newer variant, so text
    // built for DEPRECATED cannot rely on it.
    if (b.Defined("DEPRECATED"))
      text += CRLF("vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){\n"
                   "  return texture2D(p_Texture, p_TexCoord);\n"
                   "}\n"
                   "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){\n"
                   "  return texture2DProj(p_Texture, p_TexCoord);\n"
                   "}\n"
                   "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){\n"
                   "  return texture(p_Texture, p_TexCoord);\n"
                   "}\n"
                   "\n");
    else
      text += CRLF("vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){\n"
                   "  return texture(p_Texture, p_TexCoord);\n"
                   "}\n"
                   "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){\n"
                   "  return textureProj(p_Texture, p_TexCoord);\n"
                   "}\n"
                   "vec4 tex3D(in sampler3D p_Texture, in vec3 p_TexCoord){\n"
                   "  return texture(p_Texture, p_TexCoord);\n"
                   "}\n"
                   "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){\n"
                   "  return texture(p_Texture, p_TexCoord);\n"
                   "}\n"
                   "\n");
  }
  // Texture_GetNormal calls Common_UnpackNormal, so the packing functions have to appear earlier
  // in the shader. It returns the decoded vector without normalizing it.
  if (b.Defined("PACKED_NORMAL"))
    text += CRLF("vec3 Texture_GetNormal(in sampler2D normalMap, in vec2 texCoord){\n"
                 "  return Common_UnpackNormal(tex2D(normalMap, texCoord).rgb);\n"
                 "}\n"
                 "vec4 Texture_GetColor(in sampler2D colorMap, in vec2 texCoord){\n"
                 "  return tex2D(colorMap, texCoord);\n"
                 "}\n"
                 "\n");
  return text;
}

std::string TKarvonaGLSLPackingFuncsNode::ToString() const
{
  if (!Builder().Defined("LIGHTING") || !Builder().Defined("PACKED_NORMAL"))
    return {};
  // Packing moves a component from the range -1 to 1 into 0 to 1, so 0 is stored as 0.5, and
  // Common_UnpackNormal reverses it.
  return CRLF("vec3 Common_UnpackNormal(in vec3 norm){\n"
              "  return norm * 2.0 - 1.0;\n"
              "}\n"
              "vec3 Common_UnpackNormalLA(in vec4 norm){\n"
              "  vec3 l_Norm = norm.agb;\n"
              "  l_Norm.b = sqrt(1.0 - (l_Norm.x * l_Norm.x) - (l_Norm.y * l_Norm.y));\n"
              "  return l_Norm * 2.0 - 1.0;\n"
              "}\n"
              "vec3 Common_PackNormal(in vec3 norm){\n"
              "  return norm * 0.5 + 0.5;\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLGetTextureAtlasFuncNode::ToString() const
{
  if (!Builder().Defined("USE_TEXTURE_ATLAS"))
    return {};
  // Finds a point inside one atlas tile: p_TexCoord0 is the tile's corner and p_PointCoord the
  // place within it, so corner 0.5, size 0.25 and point 0.5 sample at 0.625. In p_Settings, y is a
  // rotation in degrees about the tile's centre, z scales alpha, and w above 0.1 is the exponent
  // of a fade towards the rim; x is not read. With w at 1, a point 0.5 from the centre keeps half
  // its alpha. False means alpha is 0.04 or less, and callers then discard, although p_Color has
  // been written.
  return CRLF("bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord0, in vec4 p_Settings, "
              "in vec2 p_PointCoord, in vec2 p_TexSize, out vec4 p_Color){\n"
              "  vec2 l_TexCoord;\n"
              "  if(abs(p_Settings.y) > 0.0001){\n"
              "    float l_Rotation = radians(p_Settings.y);\n"
              "    float l_Mid = 0.5;\n"
              "    vec2 l_Rotated = vec2(cos(l_Rotation) * (p_PointCoord.x - l_Mid) + sin(l_Rotation) * "
              "(p_PointCoord.y - l_Mid) + l_Mid,\n"
              "                          cos(l_Rotation) * (p_PointCoord.y - l_Mid) - sin(l_Rotation) * "
              "(p_PointCoord.x - l_Mid) + l_Mid);\n"
              "    l_TexCoord = p_TexCoord0 + (l_Rotated * p_TexSize);\n"
              "  } else {\n"
              "    l_TexCoord = p_TexCoord0 + (p_PointCoord * p_TexSize);\n"
              "  }\n"
              "  p_Color = tex2D(p_Texture, l_TexCoord);\n"
              "  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0) * p_Settings.z;\n"
              "  if(p_Settings.w > 0.1){\n"
              "    p_Color.a *= clamp(pow(1.0 - distance(p_PointCoord, vec2(0.5, 0.5)), p_Settings.w), 0.0, 1.0);\n"
              "  }\n"
              "  return p_Color.a > 0.04;\n"
              "}\n"
              "\n");
}

// ---------------------------------------------------------------------------
// Base colour and what follows it

namespace
{
// Chooses the colour source in a fixed order: texture times vertex colour, texture, vertex colour,
// then the material's diffuse colour. Alpha is copied from the finished product, so a texel alpha
// of 0.5 and a vertex alpha of 0.5 give 0.25.
std::string UnlitBaseColor(const TKarvonaNodeBuilder& b)
{
  // USE_TEXTURE brings in the coordinates and USE_TEXTURE0 stands for this particular texture, so
  // the lookup needs both.
  const bool textured = b.Defined("USE_TEXTURE") && b.Defined("USE_TEXTURE0");
  std::string text;
  if (textured && b.Defined("USE_VERTEXCOLOR"))
    text = "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;\r\n";
  else if (textured)
    text = "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);\r\n";
  else if (b.Defined("USE_VERTEXCOLOR"))
    text = "  LOCALS.BaseColor = vars.v_Color0;\r\n";
  else
    text = "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n";
  return text + "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
}

// Makes the same choice as UnlitBaseColor and ends with the same colour and alpha in each case, so
// a change to the order of sources belongs in both.
std::string LitBaseColor(const TKarvonaNodeBuilder& b)
{
  const bool textured = b.Defined("USE_TEXTURE") && b.Defined("USE_TEXTURE0");
  // The textured, vertex-coloured product holds the vertex alpha already:
  // it is taken once, not squared.
  if (textured && b.Defined("USE_VERTEXCOLOR"))
    return CRLF("  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;\n"
                "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
  if (textured)
    return CRLF("  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);\n"
                "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
  if (b.Defined("USE_VERTEXCOLOR"))
    return CRLF("  LOCALS.BaseColor = vars.v_Color0;\n"
                "  LOCALS.Alpha = vars.v_Color0.a;\n");
  return CRLF("  LOCALS.BaseColor = _Material[0]._Diffuse;\n"
              "  LOCALS.Alpha = _Material[0]._Diffuse.a;\n");
}

std::string AtlasBaseColor(const TKarvonaNodeBuilder& b)
{
  const bool deprecated = b.Defined("DEPRECATED");
  // The atlas path writes the shader output itself as well as LOCALS.BaseColor. The DEPRECATED
  // path has to use the built-in output instead of o_Albedo.
  const std::string output = deprecated ? "  gl_FragColor = LOCALS.BaseColor;\r\n" : "  o_Albedo = LOCALS.BaseColor;\r\n";
  const std::string tc = KarvonaGLSLText::TexCoord0(b);
  std::string text;
  // A point sprite has one texture coordinate for all its fragments, so gl_PointCoord supplies the
  // position inside the tile.
  if (b.Defined("USE_POINTSPRITE"))
    text = "  if(!GetTextureAtlasColor(_Texture0, " + tc + ", " +
           (deprecated ? "vec4(0.0, 1.0, 0.0, 1.0)" : "vars.v_ParticleSettings") +
           ", gl_PointCoord, _TextureSize, LOCALS.BaseColor)){ discard; }\r\n";
  else
    text = "  vec2 l_OfsTexCoord0 = (" + tc + " / _TextureSize) + _TextureOfs;\r\n" +
           CRLF("  vec4 l_PointSettings = vec4(0.0, 1.0, 0.0, 1.0);\n"
                "  if(!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, l_PointSettings, vec2(0.0, 0.0), "
                "_TextureSize, LOCALS.BaseColor)){ discard; }\n");
  // These lines follow the lookup because it fills LOCALS.BaseColor through its out parameter.
  return text + "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n" + output;
}
} // namespace

std::string TKarvonaGLSLGetBaseColorNode::ToString() const
{
  // The tests run from most to least specific: BUMP with PBR, BUMP alone, atlas, then plain. BUMP
  // therefore overrides the atlas define.
  const TKarvonaNodeBuilder& b = Builder();
  const bool lit = b.Defined("LIGHTING");
  if (b.Defined("BUMP") && b.Defined("PBR"))
    return lit ? std::string() : UnlitBaseColor(b); // the PBR preparation sets it
  if (b.Defined("BUMP"))
  {
    // LOCALS.Normal is passed along, so the normal must be set before this statement. Vertex
    // colour plays no part in the BUMP path without PBR, even when USE_VERTEXCOLOR is set.
    if (b.Defined("USE_TEXTURE") && b.Defined("USE_TEXTURE0"))
      return CRLF("  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);\n"
                  "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
    return CRLF("  LOCALS.BaseColor = _Material[0]._Diffuse;\n"
                "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
  }
  if (b.Defined("USE_TEXTURE_ATLAS"))
    return AtlasBaseColor(b);
  return lit ? LitBaseColor(b) : UnlitBaseColor(b);
}

std::string TKarvonaGLSLAlphaCutoffNode::ToString() const
{
  if (!Builder().Defined("USE_ALPHACUTOFF"))
    return {};
  // The x component switches the test on and y is the threshold. With x at 1 and y at 0.5, an
  // alpha of 0.4 is dropped and exactly 0.5 is kept. The test reads LOCALS.BaseColor.a, so any
  // change to that alpha made earlier counts.
  return CRLF("  if( (_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < _Material[0]._AlphaCutoff.y)){\n"
              "    discard;\n"
              "  }\n");
}

std::string TKarvonaGLSLSpecularMapNode::ToString() const
{
  if (!Builder().Defined("LIGHTING") || !Builder().Defined("SPECULARMAP"))
    return {};
  // Adds to the material's specular colour instead of replacing it, and does not clamp the sum.
  return std::string("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, ") + KarvonaGLSLText::TexCoord0(Builder()) +
         ").rgb;\r\n";
}

std::string TKarvonaGLSLColorClipNode::ToString() const
{
  if (!Builder().Defined("USE_COLORCLIP"))
    return {};
  const std::string c = Builder().Defined("DEPRECATED") ? "gl_FragColor" : "o_Albedo";
  // A fragment is dropped only if red, green and blue all lie within the tolerance in _Clipping.a.
  // For a clip red of 1.0 and a tolerance of 0.1, 0.95 matches and 0.85 does not. The comparison
  // is strict, so a tolerance of 0 drops nothing. Because the output is tested, whatever was
  // blended into it beforehand affects the match.
  return "  if((abs(" + c + ".r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) && (abs(" + c +
         ".g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) && (abs(" + c +
         ".b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a)){\r\n    discard;\r\n  }\r\n";
}
