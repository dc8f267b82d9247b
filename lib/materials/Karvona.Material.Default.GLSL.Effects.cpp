/*
 * Builds the GLSL text for shadows, environment reflection and refraction, fog, and the
 * transparency and deferred outputs. Defines in the builder decide which text a node returns,
 * while uniforms such as the power values, _FogMode and _Options switch effects at run time inside
 * that text. The shadow function and its call come from separate nodes that choose through the
 * same two predicates, so their signatures stay matched. Environment, reflection and refraction
 * change colours in LOCALS, whereas fog and transparency both read and rewrite o_Albedo, so the
 * order of those two affects the result.
 */
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"

using KarvonaGLSLText::CRLF;

namespace
{
// Depth-comparison shadows take precedence: if both shadow defines are set, this one wins.
bool ShadowMapping(const TKarvonaNodeBuilder& b)
{
  return b.Defined("SHADOW") && b.Defined("SHADOWMAPPING");
}

// Excluding SHADOWMAPPING keeps the two predicates from both being true. The depth variant of
// ShadowCalculation takes four arguments and this one three, so definition and call have to follow
// the same choice.
bool VarianceShadowMapping(const TKarvonaNodeBuilder& b)
{
  return b.Defined("SHADOW") && !b.Defined("SHADOWMAPPING") && b.Defined("VARIANCESHADOWMAPPING");
}
} // namespace

// ---------------------------------------------------------------------------
// Shadows

std::string TKarvonaGLSLBasicShadowFuncsNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  // The projected coordinates are used for the lookup without any rescaling, so p_ShadowMapMatrix
  // must already map into the 0 to 1 range. The bias grows as the surface turns away from the
  // light to keep it from shadowing itself: a dot product of 0.5 gives 0.025, while 0.95 would
  // give 0.0025 and is raised to 0.005. A shadowed fragment returns 0.5, not 0, so it keeps half
  // of the light factor.
  if (ShadowMapping(b))
    // Beyond the shadow map's far plane nothing casts a shadow.
    return CRLF("float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, mat4 p_ModelMatrix, "
                "vec4 p_LightDir){\n"
                "  const float c_MinVal = 0.5;\n"
                "  vec4 l_ShadowCoord = p_ShadowMapMatrix * (p_ModelMatrix * vars.v_VertPos);\n"
                "  vec3 l_Proj = l_ShadowCoord.xyz / l_ShadowCoord.w;\n"
                "  if(l_Proj.z > 1.0){\n"
                "    return 1.0;\n"
                "  }\n"
                "  float l_Closest = tex2D(p_ShadowMapTexture, l_Proj.xy).r;\n"
                "  float l_Bias = max(0.05 * (1.0 - dot(vars.v_TBN[2], p_LightDir.xyz)), 0.005);\n"
                "  if(l_Proj.z - l_Bias > l_Closest){\n"
                "    return c_MinVal;\n"
                "  }\n"
                "  return 1.0;\n"
                "}\n"
                "\n");
  // The map holds the mean depth and the mean squared depth, from which Chebyshev's inequality
  // gives an upper bound on the lit share. Moments 0.4 and 0.17 give a variance of 0.01; at depth
  // 0.5 the distance squared is also 0.01, so the result is 0.5. The bound holds only beyond the
  // mean, hence the early return of 1.0, and the variance floor keeps the division from reaching
  // zero over zero. The position is already transformed, so p_ModelMatrix is not needed.
  if (VarianceShadowMapping(b))
    return CRLF("float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, mat4 p_ModelMatrix){\n"
                "  vec4 l_ShadowCoord = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);\n"
                "  vec3 l_Proj = l_ShadowCoord.xyz / l_ShadowCoord.w;\n"
                "  vec2 l_Moments = tex2D(p_ShadowMapTexture, l_Proj.xy).rg;\n"
                "  if(l_Proj.z <= l_Moments.x){\n"
                "    return 1.0;\n"
                "  }\n"
                "  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.00002);\n"
                "  float l_D = l_Proj.z - l_Moments.x;\n"
                "  return l_Variance / (l_Variance + l_D * l_D);\n"
                "}\n"
                "\n");
  return {};
}

std::string TKarvonaGLSLAddShadowNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  // LOCALS.ShadowSum is declared for LIGHTING together with SHADOW. This test covers the first and
  // the predicates below cover the second.
  if (!b.Defined("LIGHTING"))
    return {};
  if (ShadowMapping(b))
    return "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
           "vars.v_ModelMatrix, LOCALS.LightDir);\r\n";
  if (VarianceShadowMapping(b))
    return "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
           "vars.v_ModelMatrix);\r\n";
  return {};
}

// ---------------------------------------------------------------------------
// Environment, reflection, refraction

std::string TKarvonaGLSLAddEnvironmentNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  if (!b.Defined("ENVIRONMENT"))
    return {};
  const bool pbr = b.Defined("PBR");
  // The PBR text adds to LOCALS.Diffuse and LOCALS.Specular, which are declared only for lit
  // shaders.
  if (pbr && !b.Defined("LIGHTING"))
    return {};
  // The interpolated mesh normal is used here, not LOCALS.Normal, so a normal map does not disturb
  // the environment lookups. LOCALS.FragViewDir has to be filled in before this point.
  std::string text = CRLF("  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);\n"
                          "  vec3 l_EnvNormal = vars.v_TBN[2];\n");
  // l_Roughness, l_AO, l_NdotV, F0 and l_SpecularWeight are not declared here, so this text must
  // follow the statements that declare them. The third argument of texture is a bias added to the
  // mip level the GPU picks: a roughness of 0.5 adds 4 levels and blurs the lookup. Refraction
  // goes into the diffuse sum and reflection into the specular sum, leaving the base colour alone.
  if (pbr)
    return text + "  float l_MipMapLevel = l_Roughness * 8.0;" +
           CRLF("  if(_PassData[0]._RefractionPower > 0.0){\n"
                "    float l_RefrRatio = 1.0 / 1.52;\n"
                "    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, "
                "l_RefrRatio);\n"
                "    vec4 l_EnvTex = texture(_EnvironmentTexture, l_RefrViewDir, l_MipMapLevel);\n"
                "    LOCALS.Diffuse += (l_EnvTex.rgb * _PassData[0]._RefractionPower) * l_AO;\n"
                "  }\n"
                "\n"
                "  if(_PassData[0]._ReflectionPower > 0.0){\n"
                "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + (-reflect(l_InvFragViewDir, l_EnvNormal));\n"
                "    vec4 l_EnvTex = texture(_EnvironmentTexture, l_ReflViewDir, l_MipMapLevel);\n"
                "    l_EnvTex.rgb *= _PassData[0]._ReflectionPower;\n"
                "    vec3 l_Radiance = getIBLRadianceGGX(l_EnvTex.rgb, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
                "    LOCALS.Specular += l_Radiance;\n"
                "  }\n");
  // Refraction is mixed in first and reflection over it, so the order matters: with both powers at
  // 0.5, the result is a quarter base colour, a quarter refraction and half reflection. The mix
  // covers alpha too, but LOCALS.Alpha keeps whatever was copied into it earlier.
  return text + CRLF("  if(_PassData[0]._RefractionPower > 0.0){\n"
                     "    float l_RefrRatio = 1.0 / 1.52;\n"
                     "    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, "
                     "l_RefrRatio);\n"
                     "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_RefrViewDir);\n"
                     "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._RefractionPower);\n"
                     "  }\n"
                     "\n"
                     "  if(_PassData[0]._ReflectionPower > 0.0){\n"
                     "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + reflect(l_InvFragViewDir, l_EnvNormal);\n"
                     "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_ReflViewDir);\n"
                     "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._ReflectionPower);\n"
                     "  }\n");
}

std::string TKarvonaGLSLAddReflectionNode::ToString() const
{
  if (!Builder().Defined("REFLECTION"))
    return {};
  // The projective lookup divides the coordinates by their last component, so the vertex stage can
  // pass them undivided. The power uniform is the same one the environment node reads, so with
  // both defines set it drives both effects.
  return CRLF("  if(_PassData[0]._ReflectionPower > 0.0){\n"
              "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\n"
              "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);\n"
              "  }\n");
}

std::string TKarvonaGLSLAddRefractionNode::ToString() const
{
  if (!Builder().Defined("REFRACTION"))
    return {};
  // Samples at the interpolated vars.v_TexCoord0, so tiling and parallax shifts made to
  // LOCALS.TexCoord0 do not move the refraction image.
  return CRLF("  if(_PassData[0]._RefractionPower > 0.0){\n"
              "    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);\n"
              "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);\n"
              "  }\n");
}

// ---------------------------------------------------------------------------
// Fog

std::string TKarvonaGLSLFogFuncNode::ToString() const
{
  // The result is the share of the fragment's own colour that remains: 1 is clear and 0 is full
  // fog. In linear mode, a start of 10, an end of 50 and a distance of 20 give 30 / 40 = 0.75;
  // start and end must differ. LINEAR is tested before EXP, and an enabled mode with neither bit
  // falls through to the squared exponential. The clamp covers distances before the start and
  // beyond the end.
  return CRLF("#define GLI_FOG_ENABLED        1\n"
              "#define GLI_FOG_MODE_LINEAR    2\n"
              "#define GLI_FOG_MODE_EXP       4\n"
              "#define GLI_FOG_MODE_EXP2      8\n"
              "float computeFog(in int p_FogMode, in float p_FogStart, in float p_FogEnd, in float p_FogDensity, "
              "vec3 p_VertPos, vec3 p_EyePos){\n"
              "  if((p_FogMode & GLI_FOG_ENABLED) == 0){\n"
              "    return 1.0;\n"
              "  }\n"
              "  float l_Dist = length(p_VertPos - p_EyePos);\n"
              "  float l_Fog = 1.0;\n"
              "  if((p_FogMode & GLI_FOG_MODE_LINEAR) != 0){\n"
              "    l_Fog = (p_FogEnd - l_Dist) / (p_FogEnd - p_FogStart);\n"
              "  } else if((p_FogMode & GLI_FOG_MODE_EXP) != 0){\n"
              "    l_Fog = exp(-(l_Dist * p_FogDensity));\n"
              "  } else {\n"
              "    l_Fog = exp(-((l_Dist * p_FogDensity) * (l_Dist * p_FogDensity)));\n"
              "  }\n"
              "  return clamp(l_Fog, 0.0, 1.0);\n"
              "}\n"
              "\n");
}

std::string TKarvonaGLSLFogApplyNode::ToString() const
{
  // The factor is inverted because mix weights its second colour: a fog factor of 0.75 blends in
  // 25 percent of _FogColor. o_Albedo must be written before this, and its alpha is blended along
  // with the colour.
  return "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, "
         "LOCALS.TransfVertPos.xyz, _EyePos.xyz));\r\n";
}

// ---------------------------------------------------------------------------
// Transparency and deferred outputs

std::string TKarvonaGLSLWeightedBlendedOITNode::ToString() const
{
  const TKarvonaNodeBuilder& b = Builder();
  // The text writes several named outputs, whereas the DEPRECATED path works with gl_FragColor.
  if (b.Defined("DEPRECATED"))
    return {};
  // Translucency is a run-time bit in _Options, so one compiled shader serves both opaque and
  // translucent draws.
  std::string text = "  const int c_IsTranslucent = 0x02;\r\n";
  if (b.Defined("DEFERRED"))
  {
    // Translucent fragments with an alpha below 0.003 are dropped before they reach any output.
    // Position and normal for opaque fragments are written by the last block, while ambient,
    // specular and components are written here for both kinds.
    text += CRLF("  if((_Options & c_IsTranslucent) == c_IsTranslucent){\n"
                 "    if(LOCALS.Alpha >= 0.003){\n"
                 "      o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
                 "      o_Normals = LOCALS.Normal.xyz;\n"
                 "    } else {\n"
                 "      discard;\n"
                 "    }\n"
                 "  }\n"
                 "  o_Ambient  = _Material[0]._Ambient.rgb;\n"
                 "  o_Emissive = LOCALS.Emissive;\n");
    // The light sums exist only in lit shaders.
    text += b.Defined("LIGHTING") ? "  o_Specular = LOCALS.Specular.rgb;\r\n" : "  o_Specular = vec3(0.0);\r\n";
    text += "\r\n";
    // LOCALS.TexCoord0 exists only with USE_TEXTURE, so the atlas define alone is not enough to
    // read it.
    text += b.Defined("USE_TEXTURE_ATLAS") && b.Defined("USE_TEXTURE")
              ? "  o_Components = vec4(LOCALS.TexCoord0.x, LOCALS.TexCoord0.y, 1.0, 1.0);\r\n"
              : "  o_Components = vec4(vars.v_TexCoord0.x, vars.v_TexCoord0.y, 1.0, 1.0);\r\n";
  }
  else
    text += CRLF("  if((_Options & c_IsTranslucent) == c_IsTranslucent){\n"
                 "    if(LOCALS.Alpha >= 0.003){\n"
                 "      o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);\n"
                 "      o_Normals  = LOCALS.Normal.xyz;\n"
                 "      o_Emissive = LOCALS.Emissive;\n"
                 "    } else {\n"
                 "      discard;\n"
                 "    }\n"
                 "  }\n");
  // Weighted blending lets translucent layers be summed without sorting: the colour is multiplied
  // by alpha and then by a weight that falls with distance. A distance ratio of 0.1 gives about
  // 273, a ratio of 1 gives 0.03, and a ratio of 2 gives 0.0019, which the clamp lifts to 0.01.
  // l_Color is copied first because o_Albedo is overwritten. Opaque fragments keep their albedo
  // and write an alpha of 1.
  text += CRLF("  if((_Options & c_IsTranslucent) == c_IsTranslucent){\n"
               "    vec4 l_Color = o_Albedo;\n"
               "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);\n"
               "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);\n"
               "    float l_Weight = max(min(1.0, max(l_Color.r, max(l_Color.g, l_Color.b)) * LOCALS.Alpha), "
               "LOCALS.Alpha) * l_FragDist;\n"
               "    o_Albedo = vec4(l_Color.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;\n"
               "    o_Alpha = LOCALS.Alpha;\n"
               "    o_Emissive = LOCALS.Emissive;\n"
               "  } else {\n"
               "    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
               "    o_Normals  = LOCALS.Normal.xyz;\n"
               "    o_Emissive = LOCALS.Emissive;\n"
               "    o_Alpha = 1.0;\n"
               "  }\n"
               "\n");
  return text;
}
