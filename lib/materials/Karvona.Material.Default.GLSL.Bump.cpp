/*
 * Builds the GLSL text for normal mapping and parallax occlusion mapping, returning an empty
 * string where the builder's defines switch a feature off. Two nodes return functions and two
 * return the statements that call them, so the functions have to come earlier in the assembled
 * shader. The statements share LOCALS: the parallax step resets LOCALS.Normal and rewrites
 * LOCALS.TexCoord0, so it has to run before the normal-map step and before the lookups that use
 * the shifted coordinate.
 */
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"

using KarvonaGLSLText::CRLF;

// The normal map's entry has the format RGBA but holds a bitmap's blue,
// green, red, alpha bytes, so the shader reads a texel's red as the map's
// blue: l_NBT, the tangent frame v_TBN with its columns in the order normal,
// binormal, tangent, maps that read back through the frame, and a flat map
// gives back the mesh normal. An empty map (no data) leaves the interpolated
// normal as it is.

std::string TKarvonaGLSLBumpFuncsNode::ToString() const
{
  if (!Builder().Defined("BUMP"))
    return {};
  std::string text;
  // Both variants keep the same signature, so the call needs no case for POM. A flat texel reads
  // as about (1.0, 0.5, 0.5) here and decodes to (1, 0, 0), which picks the first column of l_NBT,
  // the mesh normal.
  if (Builder().Defined("POM"))
    // With parallax occlusion the intensity is the height scale only.
    text = CRLF("vec3 CalcBumpedNormal(in mat3 p_TBN, in float p_NormalIntensity, sampler2D p_NormalMap, "
                "vec2 p_TexCoord){\n"
                "  vec3 l_Normal = tex2D(p_NormalMap, p_TexCoord).rgb;\n"
                "  if(length(l_Normal) < 0.001){\n"
                "    return normalize(p_TBN[2]);\n"
                "  }\n"
                "  l_Normal = normalize(l_Normal * 2.0 - 1.0);\n"
                "  mat3 l_NBT = mat3(p_TBN[2], p_TBN[1], p_TBN[0]);\n"
                "  return normalize(l_NBT * l_Normal);\n"
                "}\n"
                "\n");
  else
    text = CRLF("vec3 ConvertDirectXNormalToOpenGL(vec3 p_Normal){\n"
                "  return vec3(p_Normal.x, p_Normal.y, sqrt(1.0 - dot(p_Normal.xy, p_Normal.xy)));\n"
                "}\n"
                "vec3 CalcBumpedNormal(in mat3 p_TBN, in float p_NormalIntensity, sampler2D p_NormalMap, "
                "vec2 p_TexCoord){\n"
                "  vec3 l_Normal = tex2D(p_NormalMap, p_TexCoord).rgb;\n"
                "  if(abs(length(l_Normal)) < 0.001){\n"
                "    return normalize(p_TBN[2]);\n"
                "  }\n"
                "  l_Normal = normalize(l_Normal * 2.0 - 1.0);\n"
                "  l_Normal.b *= p_NormalIntensity;\n"
                "  l_Normal = normalize(l_Normal);\n"
                "  mat3 l_NBT = mat3(p_TBN[2], p_TBN[1], p_TBN[0]);\n"
                "  return normalize(l_NBT * l_Normal);\n"
                "}\n"
                "\n");
  // The base-colour node calls BumpSum when BUMP is set without PBR, so both variants need it. It
  // returns the plain texel; p_Normal has no influence on the result.
  return text + CRLF("vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){\n"
                     "  return tex2D(p_BaseTex, p_TexCoord.xy);\n"
                     "}\n"
                     "\n");
}

std::string TKarvonaGLSLPOMFuncsNode::ToString() const
{
  if (!Builder().Defined("POM"))
    return {};
  // Walks the view ray down through depth layers until it is below the stored depth, then
  // interpolates between the last two steps. Slanted views get more layers: with 32 levels and a
  // view z of 0.5, mix gives 18. If the ray stops at layer depth 0.5 over a stored 0.4, and the
  // step before had 0.55 at layer 0.25, the end and start differences are -0.1 and 0.3, so the
  // weight is 0.25 towards the previous coordinate.
  return CRLF(R"(vec2 ParallaxOcclusionMapping(in float p_NormalIntensity, in int p_ParallaxLevels, sampler2D p_DepthMap, vec2 p_Uv, vec3 p_FragViewDir, float p_Pivot){
  float l_NrmlInty = p_NormalIntensity;
  float l_MinLayers = 4.0;
  float l_MaxLayers = float(p_ParallaxLevels);
  float l_Layers = mix(l_MaxLayers, l_MinLayers, max(dot(vec3(0.0, 0.0, 1.0), p_FragViewDir), 0.0));
  float l_LayerDepth = 1.0 / l_Layers;
  float l_CurrentLayerDepth = 0.0;
  vec2 l_DeltaUv = ((p_FragViewDir.xy / p_FragViewDir.z) / l_Layers) * l_NrmlInty;
  vec2 l_CurrentUv = p_Uv + p_Pivot * l_DeltaUv;
  float l_CurrentDepth = tex2D(p_DepthMap, l_CurrentUv).r;
  for(int i = 0; i < int(l_Layers); i++){
    if(l_CurrentLayerDepth > l_CurrentDepth){
      break;
    }
    l_CurrentUv -= l_DeltaUv;
    l_CurrentDepth = tex2D(p_DepthMap, l_CurrentUv).r;
    l_CurrentLayerDepth += l_LayerDepth;
  }
  vec2 l_PrevUv = l_CurrentUv + l_DeltaUv;
  float l_EndDepth = l_CurrentDepth - l_CurrentLayerDepth;
  float l_StartDepth = tex2D(p_DepthMap, l_PrevUv).r - l_CurrentLayerDepth + l_LayerDepth;
  float l_Weight = l_EndDepth / (l_EndDepth - l_StartDepth);
  return mix(l_CurrentUv, l_PrevUv, l_Weight);
}

)");
}

std::string TKarvonaGLSLPOMApplyNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  if (!b.Defined("POM"))
    return {};
  // With BUMP the plain normal node emits nothing, so this gives LOCALS.Normal a value even when
  // no normal map follows. Placed after the normal-map step it would wipe out that result.
  std::string text = b.Defined("DEPRECATED") ? "  LOCALS.Normal = v_TBN[2];\r\n" : "  LOCALS.Normal = vars.v_TBN[2];\r\n";
  // A vector multiplied from the left of a matrix yields its dot products with the columns, which
  // takes positions into tangent space without an inverse as long as the columns are orthonormal.
  text += CRLF("  mat3 l_TBN2 = vars.v_TBN;\n"
               "  vec3 l_TanViewPos = _EyePos.xyz * l_TBN2;\n"
               "  vec3 l_TanFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;\n"
               "  vec3 l_POMViewDir = normalize(l_TanViewPos - l_TanFragPos);\n");
  // LOCALS.TexCoord0 is declared under USE_TEXTURE, so the statements below would not compile
  // without it.
  if (!b.Defined("USE_TEXTURE"))
    return text;
  // V is mirrored before the search, 0.25 becoming 0.75, and the result is stored in that mirrored
  // form. The texture-coordinate statements must come first, since they assign LOCALS.TexCoord0
  // afresh.
  text += CRLF("  vec2 l_POM_UV = LOCALS.TexCoord0.xy;\n"
               "  l_POM_UV.y = 1.0 - l_POM_UV.y;\n"
               "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_PassData[0]._NormalIntensity, "
               "_PassData[0]._ParallaxLevels, _POMTexture, l_POM_UV, l_POMViewDir.xyz, 0.0);\n");
  // The shift can push a coordinate past the border, for example 0.98 moved by 0.05 to 1.03. Since
  // tiling has already folded the coordinates into 0 to 1, this cuts at the border of each tile,
  // not just of the mesh.
  if (b.Defined("POM_DISCARD"))
    text += CRLF("  if(LOCALS.TexCoord0.x > 1.0 || LOCALS.TexCoord0.y > 1.0 || LOCALS.TexCoord0.x < 0.0 || "
                 "LOCALS.TexCoord0.y < 0.0){\n"
                 "    discard;\n"
                 "  }\n");
  return text;
}

std::string TKarvonaGLSLGetBumpNormalNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  if (!b.Defined("LIGHTING") || !b.Defined("NORMALMAP") || !b.Defined("BUMP"))
    return {};
  return std::string("  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, "
                     "_NormalMapTexture, ") +
         KarvonaGLSLText::TexCoord0(b) + ");\r\n";
}
