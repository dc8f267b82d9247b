/*
 * Generates the GLSL for metallic-roughness shading: a library of reflectance functions, a toneMap
 * function for the selected operator, the statement that calls it, and the setup placed before the
 * lights loop. The setup declares locals such as N, V, F0 and l_AlphaRoughness, which the loop and
 * merge texts use by name, so it must sit earlier in the same GLSL scope. It also uses constants
 * from the library, which therefore has to be emitted first. Under PBR the merge text calls
 * toneMap itself; otherwise the separate tone mapping node does.
 */
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"

#include <cstring>

using KarvonaGLSLText::CRLF;

// ---------------------------------------------------------------------------
// The metallic-roughness library

std::string TKarvonaGLSLPBRFuncsNode::ToString() const
{
  // This gate is PBR alone, while the preparation text also requires LIGHTING. The setup can
  // therefore count on PBR_Epsilon and PBR_EmissiveFac being present.
  if (!Builder().Defined("PBR"))
    return {};
  // Fifth powers are built from multiplications: F_Schlick(0.04, 1.0, 0.5) gives 0.04 + 0.96 *
  // 0.03125 = 0.07. V_GGX already contains the usual 4 * NdotL * NdotV divisor, so
  // BRDF_specularGGX must not divide again, and it returns 0 when its own denominator is 0.
  // Schlick_to_F0 caps the power at 0.9999 so that 1 - l_X5 never reaches 0. The sheen functions
  // floor the roughness because D_Charlie divides by its square. Helpers must stay above their
  // callers, and the overloads are told apart by parameter types alone.
  return CRLF(R"(const float PBR_PI = 3.141592653589793;
const float PBR_Epsilon = 0.002;
const float PBR_EmissiveFac = 0.3;
const vec3 Fdielectric = vec3(0.04);
vec2 getIBLSamplePointGGXLUT(float NdotV, float roughness){
  return clamp(vec2(NdotV, roughness), vec2(0.0, 0.0), vec2(1.0, 1.0));
}
vec3 getIBLRadianceLambertian(vec3 irradiance, float NdotV, float roughness, vec3 diffuseColor, vec3 F0, float specularWeight){
  vec3 Fr = max(vec3(1.0 - roughness), F0) - F0;
  float l_X = clamp(1.0 - NdotV, 0.0, 1.0);
  float l_X2 = l_X * l_X;
  vec3 k_S = F0 + Fr * (l_X * l_X2 * l_X2);
  vec3 FssEss = specularWeight * k_S;
  float Ems = 1.0;
  vec3 F_avg = specularWeight * (F0 + (1.0 - F0) / 21.0);
  vec3 FmsEms = Ems * FssEss * F_avg / (1.0 - F_avg * Ems);
  vec3 k_D = diffuseColor * (1.0 - FssEss + FmsEms);
  return (FmsEms + k_D) * irradiance;
}
vec3 getIBLRadianceGGX(vec3 specularLight, float NdotV, float roughness, vec3 F0, float specularWeight){
  vec3 Fr = max(vec3(1.0 - roughness), F0) - F0;
  float l_X = clamp(1.0 - NdotV, 0.0, 1.0);
  float l_X2 = l_X * l_X;
  vec3 k_S = F0 + Fr * (l_X * l_X2 * l_X2);
  return specularWeight * specularLight * k_S;
}
float applyIorToRoughness(float roughness, float ior){
  return roughness * clamp(ior * 2.0 - 2.0, 0.0, 1.0);
}
vec3 F_Schlick(vec3 f0, vec3 f90, float VdotH){
  float l_X = clamp(1.0 - VdotH, 0.0, 1.0);
  float l_X2 = l_X * l_X;
  return f0 + (f90 - f0) * (l_X * l_X2 * l_X2);
}
float F_Schlick(float f0, float f90, float VdotH){
  float l_X = clamp(1.0 - VdotH, 0.0, 1.0);
  float l_X2 = l_X * l_X;
  return f0 + (f90 - f0) * (l_X * l_X2 * l_X2);
}
float F_Schlick(float f0, float VdotH){
  return F_Schlick(f0, 1.0, VdotH);
}
vec3 F_Schlick(vec3 f0, float f90, float VdotH){
  return F_Schlick(f0, vec3(f90), VdotH);
}
vec3 F_Schlick(vec3 f0, float VdotH){
  return F_Schlick(f0, vec3(1.0), VdotH);
}
vec3 Schlick_to_F0(vec3 f, vec3 f90, float VdotH){
  float l_X = clamp(1.0 - VdotH, 0.0, 1.0);
  float l_X2 = l_X * l_X;
  float l_X5 = clamp(l_X * l_X2 * l_X2, 0.0, 0.9999);
  return (f - f90 * l_X5) / (1.0 - l_X5);
}
float Schlick_to_F0(float f, float f90, float VdotH){
  float l_X = clamp(1.0 - VdotH, 0.0, 1.0);
  float l_X2 = l_X * l_X;
  float l_X5 = clamp(l_X * l_X2 * l_X2, 0.0, 0.9999);
  return (f - f90 * l_X5) / (1.0 - l_X5);
}
vec3 Schlick_to_F0(vec3 f, float VdotH){
  return Schlick_to_F0(f, vec3(1.0), VdotH);
}
float Schlick_to_F0(float f, float VdotH){
  return Schlick_to_F0(f, 1.0, VdotH);
}
float V_GGX(float NdotL, float NdotV, float alphaRoughness){
  float l_A2 = alphaRoughness * alphaRoughness;
  float GGXV = NdotL * sqrt(NdotV * NdotV * (1.0 - l_A2) + l_A2);
  float GGXL = NdotV * sqrt(NdotL * NdotL * (1.0 - l_A2) + l_A2);
  float GGX = GGXV + GGXL;
  if(GGX > 0.0){
    return 0.5 / GGX;
  }
  return 0.0;
}
float D_GGX(float NdotH, float alphaRoughness){
  float l_A2 = alphaRoughness * alphaRoughness;
  float l_F = (NdotH * NdotH) * (l_A2 - 1.0) + 1.0;
  return l_A2 / (PBR_PI * l_F * l_F);
}
float lambdaSheenNumericHelper(float x, float alphaG){
  float l_OneMinusAlphaSq = (1.0 - alphaG) * (1.0 - alphaG);
  float l_A = mix(21.5473, 25.3245, l_OneMinusAlphaSq);
  float l_B = mix(3.82987, 3.32435, l_OneMinusAlphaSq);
  float l_C = mix(0.19823, 0.16801, l_OneMinusAlphaSq);
  float l_D = mix(-1.97760, -1.27393, l_OneMinusAlphaSq);
  float l_E = mix(-4.32054, -4.85967, l_OneMinusAlphaSq);
  return l_A / (1.0 + l_B * pow(x, l_C)) + l_D * x + l_E;
}
float lambdaSheen(float cosTheta, float alphaG){
  if(abs(cosTheta) < 0.5){
    return exp(lambdaSheenNumericHelper(cosTheta, alphaG));
  }
  return exp(2.0 * lambdaSheenNumericHelper(0.5, alphaG) - lambdaSheenNumericHelper(1.0 - cosTheta, alphaG));
}
float V_Sheen(float NdotL, float NdotV, float sheenRoughness){
  sheenRoughness = max(sheenRoughness, 0.000001);
  float l_AlphaG = sheenRoughness * sheenRoughness;
  return clamp(1.0 / ((1.0 + lambdaSheen(NdotV, l_AlphaG) + lambdaSheen(NdotL, l_AlphaG)) * (4.0 * NdotV * NdotL)), 0.0, 1.0);
}
float D_Charlie(float sheenRoughness, float NdotH){
  sheenRoughness = max(sheenRoughness, 0.000001);
  float l_AlphaG = sheenRoughness * sheenRoughness;
  float l_InvR = 1.0 / l_AlphaG;
  float l_Cos2h = NdotH * NdotH;
  float l_Sin2h = 1.0 - l_Cos2h;
  return (2.0 + l_InvR) * pow(l_Sin2h, l_InvR * 0.5) / (2.0 * PBR_PI);
}
vec3 BRDF_lambertian(vec3 f0, vec3 f90, vec3 diffuseColor, float specularWeight, float VdotH){
  return (1.0 - specularWeight * F_Schlick(f0, f90, VdotH)) * (diffuseColor / PBR_PI);
}
vec3 BRDF_specularGGX(vec3 f0, vec3 f90, float alphaRoughness, float specularWeight, float VdotH, float NdotL, float NdotV, float NdotH){
  vec3 l_F = F_Schlick(f0, f90, VdotH);
  float l_Vis = V_GGX(NdotL, NdotV, alphaRoughness);
  float l_D = D_GGX(NdotH, alphaRoughness);
  return specularWeight * l_F * l_Vis * l_D;
}
vec3 BRDF_specularSheen(vec3 sheenColor, float sheenRoughness, float NdotL, float NdotV, float NdotH){
  float l_SheenDistribution = D_Charlie(sheenRoughness, NdotH);
  float l_SheenVisibility = V_Sheen(NdotL, NdotV, sheenRoughness);
  return sheenColor * l_SheenDistribution * l_SheenVisibility;
}

)");
}

// ---------------------------------------------------------------------------
// Tone mapping

std::string TKarvonaGLSLToneMappingFuncsNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  const char* define = KarvonaGLSLText::ToneMapDefine(b);
  // With no operator, toneMap is not defined at all. The callers test the same ToneMapDefine
  // result, so they never name a missing function.
  if (!define)
    return {};
  const bool pbr = b.Defined("PBR");
  // Compares contents, as two equal string literals need not share an address.
  const auto is = [&](const char* name) { return std::strcmp(define, name) == 0; };
  // The gamma the PBR path applies after the exposure-style operators.
  const auto gamma = [&](const std::string& expression) {
    // Under PBR the merge text skips linearTosRGB whenever an operator is active, so the operator
    // has to encode the result itself. Otherwise the expression passes through unchanged.
    return pbr ? "linearTosRGB(" + expression + ")" : expression;
  };

  // text collects the constants and helpers an operator needs at global scope, and body holds the
  // statements inside toneMap. Helpers go first because GLSL requires them to be declared before
  // toneMap calls them.
  std::string text;
  std::string body;
  if (is("TONEMAP_EXPOSURE"))
    body = "  return " + gamma("color * exposure") + ";\n";
  else if (is("TONEMAP_ACES_NARKOWICZ"))
  {
    // A ratio of two quadratics, applied to each channel: 0 stays 0, and 1 gives 2.54 / 3.16,
    // about 0.80. Large inputs would exceed 1, hence the clamp.
    text = "vec3 toneMapACES_Narkowicz(vec3 color){\n"
           "  const float A = 2.51;\n"
           "  const float B = 0.03;\n"
           "  const float C = 2.43;\n"
           "  const float D = 0.59;\n"
           "  const float E = 0.14;\n"
           "  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);\n"
           "}\n";
    body = "  return " + gamma("toneMapACES_Narkowicz(color * exposure)") + ";\n";
  }
  else if (is("TONEMAP_ACES_HILL") || is("TONEMAP_ACES_HILL_EXPOSURE_BOOST"))
  {
    // Both Hill variants share these helpers. GLSL fills a mat3 by columns, so each source row
    // here is one column, and transposing the numbers would change the colours. The order is
    // fixed: into the working space, through the curve, then back out, with the clamp last because
    // the output matrix has negative terms.
    text = "const mat3 ACESInputMat = mat3(\n"
           "  0.59719, 0.07600, 0.02840,\n"
           "  0.35458, 0.90834, 0.13383,\n"
           "  0.04823, 0.01566, 0.83777);\n"
           "const mat3 ACESOutputMat = mat3(\n"
           "  1.60475, -0.10208, -0.00327,\n"
           "  -0.53108, 1.10813, -0.07276,\n"
           "  -0.07367, -0.00605, 1.07602);\n"
           "vec3 RRTAndODTFit(vec3 color){\n"
           "  vec3 l_A = color * (color + 0.0245786) - 0.000090537;\n"
           "  vec3 l_B = color * (0.983729 * color + 0.4329510) + 0.238081;\n"
           "  return l_A / l_B;\n"
           "}\n"
           "vec3 toneMapACES_Hill(vec3 color){\n"
           "  color = ACESInputMat * color;\n"
           "  color = RRTAndODTFit(color);\n"
           "  color = ACESOutputMat * color;\n"
           "  return clamp(color, 0.0, 1.0);\n"
           "}\n";
    // The boost variant differs only in dividing by 0.6, which brightens the input by about 1.67
    // before the same curve. An exposure of 0.6 then acts like 1.0.
    body = is("TONEMAP_ACES_HILL") ? "  return " + gamma("toneMapACES_Hill(color * exposure)") + ";\n"
                                   : "  return " + gamma("toneMapACES_Hill(color * exposure / 0.6)") + ";\n";
  }
  else if (is("TONEMAP_REINHARD"))
    body = "  float l_Exposure = 1.5 * exposure;\n"
           "  color = color * l_Exposure / (1.0 + color / l_Exposure);\n"
           "  return pow(color, vec3(1.0 / 2.2));\n";
  else if (is("TONEMAP_LUMABASED_REINHARD"))
    body = "  color *= exposure;\n"
           "  float l_Luma = dot(color, vec3(0.2126, 0.7152, 0.0722));\n"
           "  float l_ToneMappedLuma = l_Luma / (1.0 + l_Luma);\n"
           "  color *= l_ToneMappedLuma / l_Luma;\n"
           "  return pow(color, vec3(1.0 / 2.2));\n";
  else if (is("TONEMAP_WP_LUMABASED_REINHARD"))
    body = "  color *= exposure;\n"
           "  float l_White = 2.0;\n"
           "  float l_Luma = dot(color, vec3(0.2126, 0.7152, 0.0722));\n"
           "  float l_ToneMappedLuma = l_Luma * (1.0 + l_Luma / (l_White * l_White)) / (1.0 + l_Luma);\n"
           "  color *= l_ToneMappedLuma / l_Luma;\n"
           "  return pow(color, vec3(1.0 / 2.2));\n";
  else if (is("TONEMAP_ROMBINDAHOUSE"))
    body = "  color *= exposure;\n"
           "  color = exp(-1.0 / (2.72 * color + 0.15));\n"
           "  return pow(color, vec3(1.0 / 2.2));\n";
  else if (is("TONEMAP_FILMIC"))
    body = "  color = max(vec3(0.0), color * exposure - 0.004);\n"
           "  return (color * (6.2 * color + 0.5)) / (color * (6.2 * color + 1.7) + 0.06);\n";
  else // TONEMAP_UNCHARTED2
    body = "  const float A = 0.15;\n"
           "  const float B = 0.50;\n"
           "  const float C = 0.10;\n"
           "  const float D = 0.20;\n"
           "  const float E = 0.02;\n"
           "  const float F = 0.30;\n"
           "  const float W = 11.2;\n"
           "  color *= 2.0 * exposure;\n"
           "  color = ((color * (A * color + C * B) + D * E) / (color * (A * color + B) + D * F)) - E / F;\n"
           "  float l_White = ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;\n"
           "  color /= l_White;\n"
           "  return pow(color, vec3(1.0 / 2.2));\n";
  // Every operator ends up behind this one signature, so the calling text is the same for all of
  // them. The bodies that end in pow(color, vec3(1.0 / 2.2)) encode their own output and do not go
  // through the gamma helper. In the white-point variant a luma equal to l_White maps to 1: 2 * (1
  // + 2 / 4) / 3. The last operator likewise divides by its curve's value at W, so an input of
  // 11.2 after scaling becomes 1.
  text += "vec3 toneMap(vec3 color, in float exposure){\n" + body + "}\n\n";
  return CRLF(text);
}

std::string TKarvonaGLSLTonemappingNode::ToString() const
{
  // PBR is excluded because the merge text already calls toneMap there, and a second call would
  // compress the colour twice. The statement rewrites LOCALS.SumColor in place, so it belongs
  // after the merge.
  if (Builder().Defined("PBR") || !KarvonaGLSLText::ToneMapDefine(Builder()))
    return {};
  return "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n";
}

// ---------------------------------------------------------------------------
// Preparation before the lights loop

namespace
{
// One of metallic, roughness and AO: the texture channel with its bias, or
// the bias alone, floored at PBR_Epsilon.
std::string PBRChannel(const TKarvonaNodeBuilder& b, const char* local, const char* define, const char* texture,
                       const char* channel, const char* bias, const char* fallback)
{
  // local names the GLSL variable to declare, and fallback is a complete expression that already
  // includes its bias. The name is declared on both paths, so later text can use it whether or not
  // a texture is present.
  std::string text;
  // Both the general texture define and the channel's own define are needed; either one missing
  // selects the fallback.
  if (b.Defined("PBR_TEX") && b.Defined(define))
  {
    text += std::string("  float ") + local + " = tex2D(" + texture + ", " + KarvonaGLSLText::TexCoord0(b) + ")." +
            channel + ";\r\n";
    // The bias is a multiplier: a sample of 0.5 with a bias of 0.4 gives 0.2. Samples at or below
    // PBR_Epsilon skip it and are left to the floor.
    text += std::string("  if(") + local + " > PBR_Epsilon) " + local + " *= _PassData[0]." + bias + ";\r\n";
  }
  else
    text += std::string("  float ") + local + " = " + fallback + ";\r\n";
  // The floor comes after the bias, since a small bias can push the value down again: 0.001 is
  // raised to 0.002. It keeps a roughness of exactly 0 from making D_GGX divide 0 by 0 at NdotH =
  // 1.
  text += std::string("  if(") + local + " < PBR_Epsilon) " + local + " = PBR_Epsilon;\r\n";
  return text;
}
} // namespace

std::string TKarvonaGLSLPBRPrepareNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  if (!b.Defined("LIGHTING") || !b.Defined("PBR"))
    return {};
  const bool textures = b.Defined("PBR_TEX");
  const std::string tc = KarvonaGLSLText::TexCoord0(b);
  std::string text;
  if (textures)
  {
    // The albedo sample is converted to linear for the lighting maths, while alpha is taken from
    // the raw sample, as it is not a colour. Without PBR_TEX this whole block is skipped and
    // LOCALS.BaseColor keeps the value set by earlier shader text.
    if (b.Defined("PBR_TEX_ALBEDO") && b.Defined("USE_TEXTURE0"))
      text += "  vec4 l_AlbedoTexColor = tex2D(_Texture0, " + tc + ").rgba;\r\n" +
              CRLF("  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTexColor);\n"
                   "  LOCALS.Alpha = l_AlbedoTexColor.a;\n");
    else
      text += CRLF("  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;\n"
                   "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
  }
  // Copied only after LOCALS.BaseColor is settled, because the grey value, l_CDiff and F0 are all
  // derived from it.
  text += "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\r\n";
  // The metallic and roughness fallbacks read this grey value, so it is left out only when all
  // three textures are in use. An albedo of 0.4 in each channel gives 0.9, and a metallic bias of
  // 0.5 then yields 0.45.
  if (!(textures && b.Defined("PBR_TEX_METALLIC") && b.Defined("PBR_TEX_ROUGHNESS") && b.Defined("PBR_TEX_AO")))
    text += "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;\r\n";
  // Metallic is read from blue, roughness from green and occlusion from red. This is the common
  // packed layout, so one image can serve all three samplers.
  text += PBRChannel(b, "l_Metallic", "PBR_TEX_METALLIC", "_MetalnessTexture", "b", "_PBRMetallic",
                     "l_GrayScaleFlt * _PassData[0]._PBRMetallic");
  text += PBRChannel(b, "l_Roughness", "PBR_TEX_ROUGHNESS", "_RoughnessTexture", "g", "_PBRRoughness",
                     "l_GrayScaleFlt * _PassData[0]._PBRRoughness");
  // Occlusion falls back to its bias alone, as it should not depend on how bright the albedo is.
  text += PBRChannel(b, "l_AO", "PBR_TEX_AO", "_AmbientOcclusionTexture", "r", "_PBRAO", "_PassData[0]._PBRAO");
  // Both branches apply PBR_EmissiveFac, so an emission of 1.0 becomes 0.3, and a texture can only
  // tint that further.
  if (textures && b.Defined("PBR_TEX_EMISSIVE"))
    text += "  LOCALS.Emissive = LOCALS.Emissive * tex2D(_EmissiveTexture, " + tc + ").rgb * PBR_EmissiveFac;\r\n";
  else
    text += "  LOCALS.Emissive *= PBR_EmissiveFac;\r\n";
  // These names are used as they stand by the loop and merge texts. Shininess above 1 is read as a
  // percentage, so 50 becomes 0.5, while 1 and below is kept. Shading starts at 1 because the loop
  // multiplies into it, and l_LightIntensity starts at 0 because the loop adds to it.
  text += CRLF("  vec3 N = LOCALS.Normal.xyz;\n"
               "  vec3 V = LOCALS.FragViewDir.xyz;\n"
               "  float l_NdotV = max(0.0, dot(N, V));\n"
               "  float l_Shininess = _Material[0]._Shininess;\n"
               "  if(_Material[0]._Shininess > 1.0) l_Shininess = _Material[0]._Shininess / 100.0;\n"
               "  float l_SpecularWeight = 1.0;\n"
               "  vec3 F90 = vec3(1.0);\n"
               "  float ior = 1.5f;\n"
               "  LOCALS.Shading = vec2(1.0, 1.0);\n"
               "  float l_LightIntensity = 0.0;\n");
  // With a specular map, the roughness computed above is discarded. l_Roughness briefly holds
  // gloss and is then inverted: a shininess of 0.8 and a map alpha of 0.5 give 0.4, hence a
  // roughness of 0.6. Diffuse gives up what F0 reflects, so a peak F0 of 0.25 leaves 75% of the
  // albedo. In the other branch, full metal has no diffuse and takes its F0 from the albedo, while
  // a non-metal keeps Fdielectric. An ior of 1.5 makes the roughness factor exactly 1.
  if (b.Defined("SpecularMapTexture"))
    text += "  vec3 F0 = _Material[0]._Specular.rgb;\r\n"
            "  l_Roughness = l_Shininess;\r\n"
            "  vec4 l_SGSample = sRGBToLinear(tex2D(_SpecularMapTexture, " +
            tc + "));\r\n" +
            CRLF("  l_Roughness *= l_SGSample.a;\n"
                 "  F0 *= l_SGSample.rgb;\n"
                 "  float l_F0Max = max(F0.r, max(F0.g, F0.b));\n"
                 "  l_Roughness = 1.0 - l_Roughness;\n"
                 "  vec3 l_CDiff = l_Albedo * (1.0 - l_F0Max);\n");
  else
    text += CRLF("  vec3 l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);\n"
                 "  l_Roughness = applyIorToRoughness(l_Roughness, ior);\n"
                 "  vec3 F0 = Fdielectric;\n"
                 "  F0 = mix(F0, l_Albedo, l_Metallic);\n");
  // Squared only after both branches have finished changing l_Roughness: 0.5 becomes 0.25, and
  // D_GGX and V_GGX square that again. The sums are then cleared because the loop adds to them,
  // and values left by earlier shader text would be counted as light.
  text += CRLF("  float l_AlphaRoughness = l_Roughness * l_Roughness;\n"
               "  LOCALS.Diffuse = vec3(0.0);\n"
               "  LOCALS.Specular = vec3(0.0);\n"
               "  LOCALS.Ambient = vec3(0.0);\n");
  return text;
}
