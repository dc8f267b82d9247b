/*
 * Holds the GLSL fragments and small helpers from which the passes' materials put together their
 * shader programs. A caller concatenates the fragments it needs, describes the uniforms with the
 * variable helpers and hands both to RegisterPassProgram, which puts the version line in front and
 * marks each variable with the shader stage. The name for that call comes from
 * NextPassMaterialIdentity by way of PassProgramName. Apart from the serial counter no state is
 * kept here.
 */
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"

#include "lib/context/Karvona.Context.Types.h"
#include "platform/rtl/TextFormat.h"

#include <atomic>

// GLSL accepts #version only ahead of all other code, so the fragments below carry none and
// RegisterPassProgram adds it once.
const char* const PassProgramVersionLine = "#version 430\r\n\r\n\r\n";

// tex2DProj divides by the last component and ignores the third: uv (1, 2, 0, 4) samples at (0.25,
// 0.5).
const char* const PassTextureFunctionsText =
  "vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }\r\n"
  "vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }\r\n"
  "vec4 tex3D(sampler3D s, vec3 uvw) { return texture(s, uvw); }\r\n"
  "vec4 texCube(samplerCube s, vec3 dir) { return texture(s, dir); }\r\n";

// v_Position passes on the untransformed position. TEX0 ends in w = 1, so tex2DProj on it samples
// the same point as tex2D on its xy.
const char* const PassScreenQuadVertexText =
  "in vec3 a_Position;\r\n"
  "in vec2 a_TexCoord0;\r\n"
  "uniform mat4 _ModelViewProjMatrix;\r\n"
  "out vec4 v_Position;\r\n"
  "out vec4 TEX0;\r\n"
  "void main()\r\n"
  "{\r\n"
  "  v_Position = vec4(a_Position, 1.0);\r\n"
  "  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);\r\n"
  "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
  "}\r\n";

// Under std140 the first int is padded to 16 bytes, the six vec4 fill offsets 16 to 111 and the
// eight scalars 112 to 143. One light thus takes 144 bytes and the array 1152; a field changed
// here must change in TKarvonaShaderLight too.
const char* const PassLightStructText =
  "struct Light\r\n"
  "{\r\n"
  "  int _LightType;\r\n"
  "  vec4 _Position;\r\n"
  "  vec4 _Direction;\r\n"
  "  vec4 _Ambient;\r\n"
  "  vec4 _Diffuse;\r\n"
  "  vec4 _Specular;\r\n"
  "  vec4 _Scattering;\r\n"
  "  float _SpotCutOff;\r\n"
  "  float _SpotCosCutoff;\r\n"
  "  float _SpotExponent;\r\n"
  "  float _ConstantAttenuation;\r\n"
  "  float _LinearAttenuation;\r\n"
  "  float _QuadraticAttenuation;\r\n"
  "  float _Intensity;\r\n"
  "  int _Enabled;\r\n"
  "};\r\n"
  "#define MAX_LIGHTS 8\r\n";

// Light type 0 is directional, 1 point, anything else spot.
const char* const PassLightFunctionsText =
  "void directionalLight(in Light light, in vec3 p, out vec4 direction, out vec3 halfVector, out float distance)\r\n"
  "{\r\n"
  "  direction = -light._Direction;\r\n"
  "  distance = length(light._Position.xyz - p);\r\n"
  "  halfVector = vec3(0.0);\r\n"
  "}\r\n"
  "void pointLight(in Light light, in vec3 p, out vec4 direction, out vec3 halfVector, out float distance)\r\n"
  "{\r\n"
  "  vec3 VP = light._Position.xyz - p;\r\n"
  "  direction = vec4(normalize(VP), 0.0);\r\n"
  "  halfVector = normalize(VP - p);\r\n"
  "  distance = length(VP);\r\n"
  "}\r\n"
  "void spotLight(in Light light, in vec3 p, out vec4 direction, out vec3 halfVector, out float distance)\r\n"
  "{\r\n"
  "  vec3 VP = light._Position.xyz - p;\r\n"
  "  direction = -light._Direction;\r\n"
  "  halfVector = normalize(VP);\r\n"
  "  distance = length(VP);\r\n"
  "}\r\n"
  "void GetLightDir(in Light light, in vec3 p, out vec4 direction, out vec3 halfVector, out float distance)\r\n"
  "{\r\n"
  "  if (light._LightType == 0)\r\n"
  "    directionalLight(light, p, direction, halfVector, distance);\r\n"
  "  else if (light._LightType == 1)\r\n"
  "    pointLight(light, p, direction, halfVector, distance);\r\n"
  "  else\r\n"
  "    spotLight(light, p, direction, halfVector, distance);\r\n"
  "}\r\n"
  "float getAttenuation(in Light light, in vec3 halfVector, in float distance)\r\n"
  "{\r\n"
  "  float attenuation = 1.0 / (light._ConstantAttenuation + light._LinearAttenuation * distance +\r\n"
  "                             light._QuadraticAttenuation * distance * distance);\r\n"
  "  if (light._LightType == 2)\r\n"
  "  {\r\n"
  "    float s = dot(-halfVector, normalize(light._Direction.xyz));\r\n"
  "    attenuation *= s < light._SpotCosCutoff ? 0.0 : pow(s, light._SpotExponent);\r\n"
  "  }\r\n"
  "  return attenuation;\r\n"
  "}\r\n";

// Slots from the returned count on keep their old content, so a reader must stop at the count.
int CopyEnabledPassLights(const std::vector<TKarvonaShaderLight>& lights, std::array<TKarvonaShaderLight, 8>& target)
{
  int count = 0;
  for (const TKarvonaShaderLight& light : lights)
  {
    // Tested before the write, so a ninth enabled light ends the loop instead of running past the
    // array.
    if (count == int(target.size()))
      break;
    // Disabled lights leave no gap: enabled, disabled, enabled fills slots 0 and 1 and returns 2.
    if (light.IsEnabled())
      target[size_t(count++)] = light;
  }
  return count;
}

uint64_t NextPassMaterialIdentity()
{
  // Atomic, so materials created on different threads still get different numbers. The increment
  // comes first, which makes the first identity 1.
  static std::atomic<uint64_t> serial{0};
  return ++serial;
}

std::string PassProgramName(const char* format, uint64_t identity)
{
  return Format(format, {int64_t(identity)});
}

TContextShader* RegisterPassProgram(const std::string& name, TContextShaderKind kind, const std::string& text,
                                    std::vector<TContextShaderVariable> variables)
{
  // The variable helpers below leave the stage unset; it is filled in here, on the function's own
  // copy of the list, before that copy is moved into the source.
  for (TContextShaderVariable& variable : variables)
    variable.ShaderKind = kind;
  return TShaderManager::RegisterShaderFromData(
    name, kind, {},
    {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(PassProgramVersionLine + text),
                          std::move(variables))});
}

TContextShaderVariable PassMatrixVariable()
{
  return {"ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4};
}

TContextShaderVariable PassTextureVariable(const std::string& name, int index)
{
  return {name, TContextShaderVariableKind::Texture, index, 0};
}

// The size is 1 whatever the kind, so a Float2 is described with the same size as a Float.
TContextShaderVariable PassValueVariable(const std::string& name, TContextShaderVariableKind kind, int index)
{
  return {name, kind, index, 1};
}
