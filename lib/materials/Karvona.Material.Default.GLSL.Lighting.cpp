/*
 * Generates the GLSL text for lights: helper functions, the loop over _Lights, and the statements
 * that merge its sums into LOCALS.SumColor and write the fragment. The builder's defines choose
 * the text, and the helpers and the loop come back empty without LIGHTING. The pieces share no C++
 * data. They meet only through names in the generated shader, such as LOCALS, i and l_Falloff, so
 * a rename in one string must be repeated in the others. The shading text must precede the
 * lighting sum inside the loop, and the merge, brightness and output texts follow it in that
 * order. With PBR, the loop and merge also read variables declared by the PBR preparation text.
 */
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"

#include "lib/definitions/Karvona.DefTypes.Material.h"

#include <array>

using KarvonaGLSLText::CRLF;

namespace
{
// The common gate for the light functions and the loop. They must agree on it, because the loop
// body calls those functions by name and would not compile if only some were emitted.
bool Lit(const TKarvonaNodeBuilder& b)
{
  return b.Defined("LIGHTING");
}

// Shadow factor: the mean of the per-light values over the lights the loop
// visited (1.0 with none), applied to the lit colour before emission, so an
// unlit scene stays visible and several lights still show a shadow.
std::string ShadowFactor(const TKarvonaNodeBuilder& b)
{
  // An empty result leaves LOCALS.SumColor untouched and keeps LOCALS.ShadowSum out of the shader
  // text.
  if (!KarvonaGLSLText::UsesShadowFactor(b))
    return {};
  // The cast matters because the count is an integer and GLSL has no implicit conversion in older
  // dialects. A sum of 1.5 over two lights gives a factor of 0.75.
  return CRLF("  LOCALS.ShadowSum = (_LightsCount > 0) ? clamp(LOCALS.ShadowSum / float(_LightsCount), 0.0, 1.0) : 1.0;\n"
              "  LOCALS.SumColor *= LOCALS.ShadowSum;\n");
}

// Slot 0 is null and means no tone mapping. The array size is tied to KarvonaTonemappingCount: too
// many names fail to compile, while too few leave null slots at the end. Order matters, since
// ToneMapDefine takes the first match.
constexpr std::array<const char*, KarvonaTonemappingCount> ToneMapDefineTable = {
  nullptr,
  "TONEMAP_EXPOSURE",
  "TONEMAP_ACES_NARKOWICZ",
  "TONEMAP_ACES_HILL",
  "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
  "TONEMAP_REINHARD",
  "TONEMAP_LUMABASED_REINHARD",
  "TONEMAP_WP_LUMABASED_REINHARD",
  "TONEMAP_ROMBINDAHOUSE",
  "TONEMAP_FILMIC",
  "TONEMAP_UNCHARTED2",
};
} // namespace

namespace KarvonaGLSLText
{
// The view covers static storage, so it stays valid for the whole run. It includes the null first
// slot, which callers must skip.
std::span<const char* const> ToneMapDefines() { return ToneMapDefineTable; }

// Returns the active operator's define, or null if there is none. The function text and the code
// that calls toneMap both depend on this answer, which keeps the definition and its calls
// together.
const char* ToneMapDefine(const TKarvonaNodeBuilder& b)
{
  // Table order settles conflicts: with both TONEMAP_EXPOSURE and TONEMAP_FILMIC defined, the
  // exposure operator wins. The null test keeps the empty slot from reaching Defined.
  for (const char* name : ToneMapDefineTable)
    if (name && b.Defined(name))
      return name;
  return nullptr;
}
} // namespace KarvonaGLSLText

// ---------------------------------------------------------------------------
// Light functions

std::string TKarvonaGLSLGetDirLightDirectionFuncNode::ToString() const
{
  if (!Lit(Builder()))
    return {};
  // The direction is the light's negated axis and is the same for each fragment. The position
  // affects only the returned distance, which the loop does not use for attenuation of type 0.
  return CRLF("float GetDirLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir){\n"
              "  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;\n"
              "  p_LightDir = -p_Light._Direction;\n"
              "  return length(l_VP);\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLGetPointLightDirectionFuncNode::ToString() const
{
  if (!Lit(Builder()))
    return {};
  // The direction runs from the fragment to the light, with w set to 0. The half vector adds
  // -p_TransVertPos, which points to the origin, so the position is expected in a space with the
  // viewer at the origin.
  return CRLF("float GetPointLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, "
              "inout vec3 p_HalfVector){\n"
              "  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;\n"
              "  p_LightDir = vec4(normalize(l_VP), 0.0);\n"
              "  p_HalfVector = normalize(l_VP + (-p_TransVertPos));\n"
              "  return length(l_VP);\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLGetSpotLightDirectionFuncNode::ToString() const
{
  if (!Lit(Builder()))
    return {};
  // Here p_HalfVector carries the unit vector from fragment to light, not a half vector.
  // computeSpotFalloff and getAttenuation both rely on that to measure the angle to the cone axis.
  // p_LightDir keeps all four components, because the falloff also reads w.
  return CRLF("float GetSpotLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, "
              "inout vec3 p_HalfVector){\n"
              "  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;\n"
              "  p_LightDir = -p_Light._Direction;\n"
              "  p_HalfVector = normalize(l_VP);\n"
              "  return length(l_VP);\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLGetLightDirectionFuncNode::ToString() const
{
  if (!Lit(Builder()))
    return {};
  // Dispatches on the light type: 0 is directional, 1 is point and other values take the spot
  // path. The outputs are zeroed first because the helpers take them as inout and would otherwise
  // read undefined values. This text must follow the three helpers, since GLSL needs a function
  // declared before its use.
  return CRLF("float GetLightDir(in Light p_Light, in vec3 p_TransVertPos, out vec4 p_LightDir, "
              "out vec3 p_HalfVector){\n"
              "  float l_Dist = 0.0;\n"
              "  p_LightDir = vec4(0.0);\n"
              "  p_HalfVector = vec3(0.0);\n"
              "  if(p_Light._LightType == 0){\n"
              "    l_Dist = GetDirLightDir(p_Light, p_TransVertPos, p_LightDir);\n"
              "    p_HalfVector = vec3(0.0, 0.0, 0.0);\n"
              "  } else if(p_Light._LightType == 1){\n"
              "    l_Dist = GetPointLightDir(p_Light, p_TransVertPos, p_LightDir, p_HalfVector);\n"
              "  } else {\n"
              "    l_Dist = GetSpotLightDir(p_Light, p_TransVertPos, p_LightDir, p_HalfVector);\n"
              "  }\n"
              "  return l_Dist;\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLGetSpotFalloffFuncNode::ToString() const
{
  if (!Lit(Builder()))
    return {};
  // The w component packs two cosines: its whole part is the inner one times 1000, its fraction
  // the outer one. For w = 900.8 they are 0.9 and 0.8, so an l_Cos of 0.85 gives (0.85 - 0.8) /
  // 0.1 = 0.5. When w is at most 0.001 the lower clamp bound becomes 1, so a light without packed
  // angles gets no falloff.
  return CRLF("float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){\n"
              "  vec3 l_L = normalize(p_HalfVector);\n"
              "  vec3 l_S = normalize(p_LightDirection.xyz);\n"
              "  float l_Cos = dot(-l_L, l_S);\n"
              "  float l_Inner = floor(p_LightDirection.w) * 0.001;\n"
              "  float l_Outer = fract(p_LightDirection.w);\n"
              "  return clamp((l_Cos - l_Outer) / (l_Inner - l_Outer), step(p_LightDirection.w, 0.001), 1.0);\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLGetLightAttenuationFuncNode::ToString() const
{
  if (!Lit(Builder()))
    return {};
  // Distance falloff is the reciprocal of a quadratic: coefficients 1, 0.1 and 0.01 at distance 10
  // give 1 / 3. The three coefficients must not all be zero. For spots, _SpotCosCutoff is a
  // cosine, so smaller values lie outside the cone. They are set to 0 before pow, which is
  // undefined for a negative base.
  return CRLF("float getAttenuation(in Light p_Light, in float p_Distance, in vec3 p_HalfVector){\n"
              "  float l_Att = 1.0 / (p_Light._ConstantAttenuation + p_Light._LinearAttenuation * p_Distance + "
              "p_Light._QuadraticAttenuation * p_Distance * p_Distance);\n"
              "  if(p_Light._LightType == 2){\n"
              "    float l_Spot = dot(-p_HalfVector, normalize(p_Light._Direction.xyz));\n"
              "    if(l_Spot < p_Light._SpotCosCutoff){\n"
              "      l_Spot = 0.0;\n"
              "    } else {\n"
              "      l_Spot = pow(l_Spot, p_Light._SpotExponent);\n"
              "    }\n"
              "    l_Att *= l_Spot;\n"
              "  }\n"
              "  return l_Att;\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLGetShadingFuncsNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  if (!Lit(b))
    return {};
  // The diffuse term is needed by the non-PBR path whatever the specular model, so it is emitted
  // for every lit shader. Clamping at 0 keeps surfaces facing away from subtracting light.
  std::string text = CRLF("float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){\n"
                          "  return max(0.0, dot(p_Normal, p_LightDir));\n"
                          "}\n"
                          "\n");
  // PHONG takes precedence over BLINNPHONG, and the light shading node chooses its call in the
  // same order. If the two orders differed, a shader with both defines would call a function that
  // was never emitted.
  if (b.Defined("PHONG"))
    text += CRLF("float lightComputeSpecularPhong(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, "
                 "in float p_Shiny){\n"
                 "  vec3 l_R = -reflect(p_LightDir, p_Normal);\n"
                 "  return pow(max(dot(l_R, p_ViewDir), 0.0), p_Shiny);\n"
                 "}\n"
                 "\n");
  else if (b.Defined("BLINNPHONG"))
    text += CRLF("float lightComputeSpecular(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, "
                 "in float p_Shiny){\n"
                 "  vec3 l_H = normalize(p_ViewDir + p_LightDir);\n"
                 "  return pow(max(0.0, dot(l_H, p_Normal)), p_Shiny);\n"
                 "}\n"
                 "\n");
  return text;
}

// ---------------------------------------------------------------------------
// The lights loop

std::string TKarvonaGLSLForLoopNode::ToString() const
{
  // A missing part leaves its slot blank, which still gives a legal header such as "for(; ; )".
  // The two semicolons are therefore written unconditionally.
  std::string text = "  for(";
  if (LoopVariable())
    text += LoopVariable()->ToString();
  text += "; ";
  if (Condition())
    text += Condition()->ToString();
  text += "; ";
  if (LoopOp())
    text += LoopOp()->ToString();
  text += "){\r\n";
  // The loop body is the text of the child nodes, so the order in which children were added is the
  // order of statements for each light.
  text += TKarvonaCompositeNode::ToString();
  return text + "  }\r\n";
}

// Builds a header that counts i from 0 up to, but not including, _LightsCount, so zero lights skip
// the body.
TKarvonaGLSLLightsLoopNode::TKarvonaGLSLLightsLoopNode(TKarvonaNodeBuilder& builder)
  : TKarvonaGLSLForLoopNode(builder)
{
  using Op = TKarvonaShaderNodeOperator;
  // The name must stay "i", because the shading and sum texts index _Lights[i] literally.
  auto variable = TKarvonaGLSLVariable::Build(builder, "i", TKarvonaShaderNodeVariableType::stInt);
  // The raw pointer is taken before the variable is moved into the assignment. The condition and
  // the increment then refer to that same node without owning it.
  TKarvonaGLSLVariable* i = variable.get();
  SetLoopVariable(TKarvonaOperationNode::Build(builder, Op::snopAssign, std::move(variable),
                                               TKarvonaGLSLConstantValue::Build(builder, "", TValue(0))));
  // The lookup runs at construction, so the globals must already hold _LightsCount by then.
  // Otherwise count is null.
  TKarvonaNodeEntity* count =
    builder.Globals() ? builder.Globals()->FindNode<TKarvonaVariableNode>("_LightsCount") : nullptr;
  SetCondition(TKarvonaOperationNode::Build(builder, Op::snopLT, TKarvonaReferenceNode::Build(builder, i),
                                            TKarvonaReferenceNode::Build(builder, count)));
  // The second operand is null because the increment is unary.
  SetLoopOp(TKarvonaOperationNode::Build(builder, Op::snopPostInc, TKarvonaReferenceNode::Build(builder, i), nullptr));
}

std::string TKarvonaGLSLLightsLoopNode::ToString() const
{
  // DEFERRED drops the loop with everything in its body, even when LIGHTING is defined.
  if (Builder().Defined("DEFERRED") || !Lit(Builder()))
    return {};
  return TKarvonaGLSLForLoopNode::ToString();
}

std::string TKarvonaGLSLGetLightShadingNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  if (!Lit(b))
    return {};
  // Runs first for each light and fills the LOCALS that both shading models use. GetLightDir must
  // come before the falloff and attenuation calls, as they take the vectors it writes. Directional
  // lights skip distance falloff. SceneAttenuation adds up over the lights, and the merge clamps
  // it: 0.4 and 0.3 give 0.7, while 0.8 and 0.7 are held at 1.
  std::string text = CRLF("    LOCALS.LightType = _Lights[i]._LightType;\n"
                          "    LOCALS.LightDist = GetLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, "
                          "LOCALS.LightVec);\n"
                          "    float l_Falloff = 1.0;\n"
                          "    if(LOCALS.LightType == 2){\n"
                          "      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\n"
                          "    }\n"
                          "    if(LOCALS.LightType == 0){\n"
                          "      LOCALS.Attenuation = 1.0;\n"
                          "    } else {\n"
                          "      LOCALS.Attenuation = getAttenuation(_Lights[i], LOCALS.LightDist, LOCALS.LightVec);\n"
                          "    }\n"
                          "    LOCALS.SceneAttenuation += LOCALS.Attenuation;\n"
                          "\n");
  // PBR adds to Diffuse and Specular right here, which is why the lighting sum node stays empty
  // for it. Shading is multiplied from light to light, so it relies on the (1, 1) start set by the
  // preparation text.
  if (b.Defined("PBR"))
    return text + CRLF("    vec3 L = LOCALS.LightDir.xyz;\n"
                       "    vec3 H = normalize(V + L);\n"
                       "    l_LightIntensity += _Lights[i]._Intensity;\n"
                       "    float l_NdotL = max(dot(N, L), 0.0);\n"
                       "    float l_NdotH = max(dot(N, H), 0.0);\n"
                       "    float l_VdotH = max(dot(V, H), 0.0);\n"
                       "    vec3 l_LightRad = _Lights[i]._Diffuse.rgb * LOCALS.Attenuation * l_NdotL;\n"
                       "    LOCALS.Diffuse += l_LightRad * BRDF_lambertian(F0, F90, l_CDiff, l_SpecularWeight, l_VdotH);\n"
                       "    LOCALS.Specular += l_LightRad * BRDF_specularGGX(F0, F90, l_AlphaRoughness, "
                       "l_SpecularWeight, l_VdotH, l_NdotL, l_NdotV, l_NdotH);\n"
                       "    LOCALS.Shading *= (vec2(LOCALS.Attenuation) * vec2(l_Falloff));\n");
  // Without PBR, Shading belongs to the current light alone: x is diffuse, y is specular. It is
  // assigned rather than accumulated, so nothing carries over from the previous light.
  text += CRLF("    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);\n"
               "    LOCALS.Shading.y = 0.0;\n");
  const char* specular = b.Defined("PHONG") ? "lightComputeSpecularPhong"
                         : b.Defined("BLINNPHONG") ? "lightComputeSpecular"
                                                   : nullptr;
  // A shininess near 0 would make pow return about 1 and spread a full highlight over the surface,
  // so that case is forced to 0.
  if (specular)
    text += CRLF("    if(_Material[0]._Shininess <= 0.001){\n"
                 "      LOCALS.Shading.y = 0.0;\n"
                 "    } else {\n"
                 "      LOCALS.Shading.y = ") +
            specular +
            CRLF("(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);\n"
                 "    }\n");
  return text + "    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);\r\n";
}

std::string TKarvonaGLSLLightingSumNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  if (!Lit(b) || b.Defined("PBR"))
    return {};
  // Adds the current light's Shading to the totals, so it must follow the shading text in the
  // body. Ambient is added without attenuation here; the merge scales the whole sum by
  // SceneAttenuation later.
  std::string text = CRLF("    LOCALS.Shading *= _ShadingIntensity;\n"
                          "    LOCALS.Ambient += _Lights[i]._Ambient.rgb;\n"
                          "    LOCALS.Diffuse += (_Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x);\n");
  if (b.Defined("USE_SPECULAR"))
    text += "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\r\n";
  return text + "\r\n";
}

// ---------------------------------------------------------------------------
// After the loop

std::string TKarvonaGLSLMergedColorOutputNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  // Unlit colour comes from the material alone. Emission is already part of this sum, scaled by
  // its alpha, so LOCALS.Emissive is not added as in the lit branches.
  if (!Lit(b))
    return CRLF("  LOCALS.SumColor = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a) + "
                "_Material[0]._Ambient.rgb + _Material[0]._Diffuse.rgb + _Material[0]._Specular.rgb;\n"
                "  LOCALS.SumColor = (LOCALS.SumColor * LOCALS.BaseColor.rgb);\n");
  if (!b.Defined("PBR"))
    return CRLF("  LOCALS.Specular *= LOCALS.SpecularColor;\n"
                "  LOCALS.SumColor = (_Material[0]._Ambient.rgb * LOCALS.Ambient) + (_Material[0]._Diffuse.rgb * "
                "LOCALS.Diffuse) + LOCALS.Specular;\n"
                "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * "
                "LOCALS.BaseColor.rgb);\n") +
           ShadowFactor(b) + "  LOCALS.SumColor += LOCALS.Emissive;\r\n";

  std::string text;
  // With a specular map the preparation text has already multiplied the material's specular colour
  // into F0, so only occlusion is applied. Without one, that colour and the shininess are applied
  // here.
  if (b.Defined("SpecularMapTexture"))
    text = CRLF("  LOCALS.Diffuse *= (_Material[0]._Diffuse.rgb * l_AO);\n"
                "  LOCALS.Specular *= l_AO;\n");
  else
    text = CRLF("  LOCALS.Diffuse *= (_Material[0]._Diffuse.rgb * l_AO);\n"
                "  LOCALS.Specular *= (_Material[0]._Specular.rgb * l_Shininess * l_AO);\n");
  // Ambient is derived from the scaled diffuse sum, so this line must come before specular is
  // added to LOCALS.Diffuse.
  text += "  LOCALS.Ambient = LOCALS.Diffuse * (_Material[0]._Ambient.rgb * l_AO);\r\n";
  if (!b.Defined("ENVIRONMENT"))
    text += CRLF("  vec3 l_Radiance = getIBLRadianceGGX(F0, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
                 "  LOCALS.Specular += l_Radiance;\n");
  // Intensity becomes a mean: lights of 2 and 4 give 3. The zero-light branch avoids a division by
  // zero and leaves the colour unscaled.
  text += CRLF("  if(_LightsCount > 0){\n"
               "    l_LightIntensity = l_LightIntensity / float(_LightsCount);\n"
               "  } else {\n"
               "    l_LightIntensity = 1.0;\n"
               "  }\n"
               "  LOCALS.Diffuse += LOCALS.Specular;\n"
               "  LOCALS.Diffuse += (LOCALS.Ambient * LOCALS.Shading.y);\n"
               "  LOCALS.SumColor = (LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x);\n");
  // One encoding step is chosen, never both: toneMap brings its own output encoding under PBR, so
  // linearTosRGB is called only without an operator.
  text += KarvonaGLSLText::ToneMapDefine(b) ? "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n"
                                            : "  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\r\n";
  // These factors act on the already encoded colour, so an intensity above 1 can push it past the
  // operator's range.
  text += CRLF("  LOCALS.SumColor *= l_LightIntensity;\n"
               "  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);\n");
  return text + ShadowFactor(b) + "  LOCALS.SumColor += LOCALS.Emissive;\r\n\r\n";
}

std::string TKarvonaGLSLBrightnessColorNode::ToString() const
{
  return "  LOCALS.SumColor *= _Brightness;\r\n";
}

std::string TKarvonaGLSLFragColorOutputNode::ToString() const
{
  // Alpha is scaled by the material before it is written. DEPRECATED only switches the target from
  // the declared output o_Albedo to the built-in gl_FragColor.
  return std::string("  LOCALS.Alpha *= _Material[0]._Features.x;\r\n") +
         (Builder().Defined("DEPRECATED") ? "  gl_FragColor = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"
                                          : "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n");
}
