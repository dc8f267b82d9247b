/*
 * Assembles the GLSL text of the sky's two vertex and three pixel stages from shared snippets.
 * Each builder lists its snippets in dependency order, because GLSL needs a name declared before
 * its use, and Join glues them into one string. The vertex stages hand position, normal and
 * texture coordinate to the pixel stages under matching names, and all five texts read the same
 * uniform block. The pixel stages fill the same five outputs and apply fog last to the albedo,
 * leaving the emissive output unfogged.
 */
#include "lib/scene/Karvona.SkyBox.Shaders.h"

#include <initializer_list>
#include <string_view>

namespace
{
// Joins snippets and ends every line with CR LF.
std::string Join(std::initializer_list<std::string_view> snippets)
{
  // Snippets are joined without separators, so each must end in its own newline or the next one
  // would run on from its last line. They must hold bare LF, since a CR already present would come
  // out doubled.
  std::string text;
  for (std::string_view snippet : snippets)
    for (char c : snippet)
    {
      if (c == '\n')
        text += '\r';
      text += c;
    }
  return text;
}

// GLSL wants the version directive before any other statement, so this snippet leads every text.
// Version 430 also covers the explicit block binding and output locations used below.
constexpr std::string_view Header = "#version 430\n\n\n";

// The four outputs must keep the names and types of the inputs in FragmentInterface, or the stages
// will not link. v_TexCoord0 is a vec3 because the cube map is sampled by direction.
constexpr std::string_view CubeMapVertexInputs = R"(in vec3 a_Position;
in vec3 a_Normal;
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

// Same outputs as the cube-map variant, so either vertex text fits the pixel stages' inputs; only
// the extra a_TexCoord0 attribute differs.
constexpr std::string_view TexturedVertexInputs = R"(in vec3 a_Position;
in vec2 a_TexCoord0;
in vec3 a_Normal;
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

// Member order and types must follow TSkyBoxShaderData, whose bytes are uploaded as they are.
// std140 aligns a vec4 to 16 bytes: _MieZenithLength ends at 376, so _MieKCoefficient starts at
// 384, and the record fills that gap with Reserve1. _NumMolecules sits at 412, in the fourth slot
// of the vec3 at 400. A member added here needs its twin in the record, with padding to match.
constexpr std::string_view Block = R"(layout (binding=0, std140) uniform SkyBoxShaderData{
  mat4 _ModelViewProjMatrix;
  mat4 _ModelMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec4 _Diffuse;
  vec4 _Emissive;
  vec4 _Resolution;
  vec2 _CrescentOfs;
  float _CrescentMoon;
  float _MoonSurface;
  float _DepolarizationFactor;
  float _Luminance;
  float _MieCoefficient;
  float _MieDirectionalG;
  float _MieV;
  float _MieZenithLength;
  vec4 _MieKCoefficient;
  vec3 _Primaries;
  float _NumMolecules;
  float _Rayleigh;
  float _RayleighZenithLength;
  float _RefractiveIndex;
  float _SunAngularDiameterDegrees;
  float _SunIntensityFactor;
  float _SunIntensityFalloffSteepness;
  float _TonemapWeighting;
  float _Turbidity;
  float _Inclination;
  float _Azimuth;
  float _StarDensity;
  float _StarProbe;
  float _StarSize;
  float _StarSpark;
  float _StarBrightness;
  vec4 _StarColor;
  vec4 _CloudColor;
  int _CloudIterations;
  float _CloudFrequency;
  float _CloudAmplitude;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
  vec4 _Settings;
};

struct TCloudParams {
  vec3 EyeVertPos;
  vec3 Fade;
  vec4 CloudColor;
  int CloudIterations;
  float CloudFrequency;
  float CloudAmplitude;
};

struct TStarsParams {
  vec3 EyeVertPos;
  vec2 TexCoord;
  float TimeInfo;
  float StarDensity;
  float StarProbe;
  float StarSize;
  float StarSpark;
  float StarBrightness;
  vec4 StarColor;
};
)";

// The untransformed position serves as the cube-map direction, so the images stay fixed to the
// mesh's own axes. v_EyeVertPos gets the model matrix only, not the view matrix; the pixel stages
// subtract _EyePos from it, so both have to be in the same space.
constexpr std::string_view CubeMapVertexMain = R"(void main()
{
  vec4 l = vec4(a_Position, 1.0);
  v_TexCoord0 = a_Position;
  v_Position = _ModelViewProjMatrix * l;
  v_EyeVertPos = _ModelMatrix * l;
  v_Normal = (_ModelMatrix * vec4(a_Normal, 1.0)).xyz;
  gl_Position = v_Position;
}
)";

// The 2D coordinate is padded with 1.0 to fill the vec3 that the pixel stages expect.
constexpr std::string_view TexturedVertexMain = R"(void main()
{
  vec4 l = vec4(a_Position, 1.0);
  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
  v_TexCoord0 = vec3(a_TexCoord0.xy, 1.0);
  v_Position = _ModelViewProjMatrix * l;
  v_EyeVertPos = _ModelMatrix * l;
  gl_Position = v_Position;
}
)";

// Bit values shared with the record's FogMode: 3 means enabled and linear. They must precede
// FogFunction, which tests them.
constexpr std::string_view FogDefines = R"(#define GLI_FOG_ENABLED 1
#define GLI_FOG_MODE_LINEAR 2
#define GLI_FOG_MODE_EXP 4
#define GLI_FOG_MODE_EXP2 8
)";

constexpr std::string_view TextureFunctions = R"(vec4 tex2D(sampler2D s, vec2 c) { return texture(s, c); }
vec4 tex2DProj(sampler2D s, vec4 c) { return textureProj(s, c); }
vec4 tex3D(sampler3D s, vec3 c) { return texture(s, c); }
vec4 texCube(samplerCube s, vec3 c) { return texture(s, c); }
)";

// Kept apart from Block because a sampler cannot be a member of a uniform block. Only the cube-map
// pixel text includes it, so the other stages need no texture bound.
constexpr std::string_view CubeSampler = "uniform samplerCube _CubeMap;\n";

// Returns the share of the surface colour that stays: 1 is clear, 0 is full fog, and callers mix
// by 1 - fog. Linear with start 10, end 110 and distance 35 gives 75 / 100 = 0.75, so a quarter
// fog. Linear is tested before exponential, and an enabled mode with neither bit falls through to
// the squared form. Linear mode needs start and end to differ, as their difference is the divisor.
constexpr std::string_view FogFunction = R"(float computeFog(int mode, float start, float end, float density, vec3 vertPos, vec3 eyePos)
{
  if ((mode & GLI_FOG_ENABLED) == 0)
    return 1.0;
  float d = length(vertPos - eyePos);
  float f;
  if ((mode & GLI_FOG_MODE_LINEAR) != 0)
    f = (end - d) / (end - start);
  else if ((mode & GLI_FOG_MODE_EXP) != 0)
    f = exp(-(d * density));
  else
    f = exp(-((d * density) * (d * density)));
  return clamp(f, 0.0, 1.0);
}
)";

// The locations are the contract with the render targets, so renumbering one sends its data to
// another target. o_Position carries the model-space-transformed point in xyz and the clip-space z
// in w.
constexpr std::string_view FragmentInterface = R"(in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out float o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;
)";

// The glow is taken from the albedo before fog is mixed in. It is scaled by the alpha of
// _Emissive, so the default alpha of 0 gives no glow whatever its rgb.
constexpr std::string_view CubeMapFragment = R"(void main()
{
  vec4 albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;
  float fog = computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz);
  o_Albedo = mix(albedo, _FogColor, 1.0 - fog);
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
  o_Emissive = albedo.rgb * (_Emissive.rgb * _Emissive.a);
}
)";

constexpr std::string_view BlankMain = R"(void main()
{
  o_Albedo = _Diffuse;
  float fog = computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz);
  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - fog);
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
  o_Emissive = vec3(0.0);
}
)";

// --- the procedural sky ---------------------------------------------------

constexpr std::string_view SkyConstants = R"(const float SB_PI = 3.141592653589793238462643383279502884197169;
const vec3 UP = vec3(0.0, -1.0, 0.0);
const float A = 0.15;
const float B = 0.50;
const float C = 0.10;
const float D = 0.20;
const float E = 0.02;
const float F = 0.30;
const float SunCoeff = 450000.0;
)";

// Both turn a position into a repeatable pseudo-random value, so the pattern holds still between
// frames. rand lies in 0 to 1, while hash is shifted to -0.5 to 0.5, which grad3D and stars rely
// on taking.
constexpr std::string_view SkyHashes = R"(float rand(vec2 st)
{
  return fract(sin(dot(st, vec2(12.9898, 78.233))) * 43758.5453123);
}

float hash(vec3 p)
{
  return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;
}
)";

// voronoi3 scans the 27 cells around the sample, each with one hashed point, and keeps the two
// smallest scaled squared distances in res; sign and max stand in for branches. Both start at 100,
// so with density 900 a point counts only within a third of a cell. The first result is 1 at a
// thirtieth of a cell, rises steeply nearer the point and falls off outside, more sharply as size
// * probe grows.
constexpr std::string_view SkyCellularNoise = R"(const mat2 myt = mat2(.12121212, .13131313, -.13131313, .12121212);
const vec2 mys = vec2(1e4, 1e6);

vec2 rhash(vec2 uv)
{
  uv *= myt;
  uv *= mys;
  return fract(fract(uv / mys) * uv);
}

vec3 hash3(vec3 p)
{
  return fract(sin(vec3(dot(p, vec3(1.0, 57.0, 113.0)), dot(p, vec3(57.0, 113.0, 1.0)), dot(p, vec3(113.0, 1.0, 57.0)))) * 43758.5453);
}

vec3 voronoi3(vec3 x, float density, float probe, float size)
{
  vec3 p = floor(x);
  vec3 f = fract(x);
  float id = 0.0;
  vec2 res = vec2(100.0);
  for (int k = -1; k <= 1; k++)
    for (int j = -1; j <= 1; j++)
      for (int i = -1; i <= 1; i++)
      {
        vec3 b = vec3(float(i), float(j), float(k));
        vec3 r = b - f + hash3(p + b);
        float d = dot(r, r) * density;
        float cond = max(sign(res.x - d), 0.0);
        float nCond = 1.0 - cond;
        float cond2 = nCond * max(sign(res.y - d), 0.0);
        float nCond2 = 1.0 - cond2;
        id = (dot(p + b, vec3(1.0, 57.0, 113.0)) * cond) + (id * nCond);
        res = vec2(d, res.x) * cond + res * nCond;
        res.y = cond2 * d + nCond2 * res.y;
      }
  return vec3(pow(1.0 / sqrt(res.x), size * probe), sqrt(res.y), abs(id));
}
)";

// perlinNoise3D blends eight corner gradients with a curve that is flat at both ends, which hides
// the cell borders. grad3D picks the gradient from four bits: hash -0.12345 gives -1234, masked to
// 14, hence y - x. fbm halves the amplitude and doubles the frequency per octave, so the defaults
// give weights 4, 2, 1, 0.5 at 0.02, 0.04, 0.08, 0.16. The iteration count is thus a per-pixel
// cost. The sum is signed, so clouds can darken the sky as well as brighten it.
constexpr std::string_view SkyPerlinNoise = R"(float fade(float t)
{
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

float grad3D(float hash, vec3 pos)
{
  int h = int(1e4 * hash) & 15;
  float u = h < 8 ? pos.x : pos.y;
  float v = h < 4 ? pos.y : ((h == 12 || h == 14) ? pos.x : pos.z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

float perlinNoise3D(vec3 pos)
{
  vec3 pi = floor(pos);
  vec3 pf = pos - pi;
  float u = fade(pf.x);
  float v = fade(pf.y);
  float w = fade(pf.z);
  float c000 = grad3D(hash(pi + vec3(0.0, 0.0, 0.0)), pf - vec3(0.0, 0.0, 0.0));
  float c100 = grad3D(hash(pi + vec3(1.0, 0.0, 0.0)), pf - vec3(1.0, 0.0, 0.0));
  float c010 = grad3D(hash(pi + vec3(0.0, 1.0, 0.0)), pf - vec3(0.0, 1.0, 0.0));
  float c110 = grad3D(hash(pi + vec3(1.0, 1.0, 0.0)), pf - vec3(1.0, 1.0, 0.0));
  float c001 = grad3D(hash(pi + vec3(0.0, 0.0, 1.0)), pf - vec3(0.0, 0.0, 1.0));
  float c101 = grad3D(hash(pi + vec3(1.0, 0.0, 1.0)), pf - vec3(1.0, 0.0, 1.0));
  float c011 = grad3D(hash(pi + vec3(0.0, 1.0, 1.0)), pf - vec3(0.0, 1.0, 1.0));
  float c111 = grad3D(hash(pi + vec3(1.0, 1.0, 1.0)), pf - vec3(1.0, 1.0, 1.0));
  float x00 = mix(c000, c100, u);
  float x10 = mix(c010, c110, u);
  float x01 = mix(c001, c101, u);
  float x11 = mix(c011, c111, u);
  float y0 = mix(x00, x10, v);
  float y1 = mix(x01, x11, v);
  return mix(y0, y1, w);
}

float fbm(TCloudParams cloudParams)
{
  float sum = 0.0;
  float frequency = cloudParams.CloudFrequency;
  float amplitude = cloudParams.CloudAmplitude;
  for (int i = 0; i < cloudParams.CloudIterations; i++)
  {
    sum += perlinNoise3D(cloudParams.EyeVertPos * frequency) * amplitude;
    amplitude *= 0.5;
    frequency *= 2.0;
  }
  return sum;
}

vec3 clouds(TCloudParams cloudParams)
{
  if (cloudParams.CloudIterations <= 0 || cloudParams.CloudColor.a <= 0.0001)
    return vec3(0.0);
  return cloudParams.CloudColor.rgb * fbm(cloudParams) * cloudParams.Fade * cloudParams.CloudColor.a;
}
)";

// Squares are products (pow of a negative base is undefined in GLSL); acos
// arguments are kept in [-1, 1], where rounding could step past them.
constexpr std::string_view SkyScattering = R"(vec3 totalRayleigh(vec3 lambda, float refrIdx, float depolFac, float numMolecules)
{
  float n2 = refrIdx * refrIdx - 1.0;
  vec3 lambda4 = lambda * lambda * lambda * lambda;
  return (8.0 * SB_PI * SB_PI * SB_PI * n2 * n2 * (6.0 + 3.0 * depolFac)) / (3.0 * numMolecules * lambda4 * (6.0 - 7.0 * depolFac));
}

vec3 totalMie(vec3 lambda, vec3 K, float T, float mieV)
{
  float c = (0.2 * T) * 10e-18;
  return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / lambda, vec3(mieV - 2.0)) * K;
}

float rayleighPhase(float cosTheta)
{
  return (3.0 / (16.0 * SB_PI)) * (1.0 + cosTheta * cosTheta);
}

float henyeyGreensteinPhase(float cosTheta, float g)
{
  float g2 = g * g;
  return (1.0 / (4.0 * SB_PI)) * ((1.0 - g2) / pow(1.0 - 2.0 * g * cosTheta + g2, 1.5));
}

float sunIntensity(float zenithAngleCos, float intFac, float steepness)
{
  return intFac * max(0.0, 1.0 - exp(-((SB_PI / 1.95 - acos(clamp(zenithAngleCos, -1.0, 1.0))) / steepness)));
}

vec3 Uncharted2Tonemap(vec3 W)
{
  return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;
}
)";

// The early return also keeps StarSize out of the division when it is near 0. A higher StarDensity
// lowers the distance factor, 100 giving 900, so stars spread wider; it has to stay below 1000 for
// the factor to be positive. StarSize 120 makes a cell 12 units wide. The sparkle is a sine over
// time with a hashed phase, floored at 0.1 because it feeds the exponent in voronoi3.
constexpr std::string_view SkyStars = R"(vec3 stars(TStarsParams starsParams)
{
  if (starsParams.StarDensity < 1.0 || starsParams.StarSize < 0.0001)
    return vec3(0.0);
  float density = 1000.0 - starsParams.StarDensity;
  float size = 1.0 / (starsParams.StarSize * 0.1);
  float sparkle = sin((starsParams.TimeInfo * starsParams.StarSpark + hash(starsParams.EyeVertPos)) * 4.0);
  if (sparkle < 0.1)
    sparkle = 0.1;
  vec3 intensity = voronoi3(starsParams.EyeVertPos * size, density, starsParams.StarProbe, sparkle);
  return starsParams.StarColor.rgb * (intensity.x * starsParams.StarBrightness);
}
)";

// Opens ProceduralSky and leaves its body unclosed; SkyFunction2 must follow directly and uses
// these locals. Up is -y: inclination 0.4 and azimuth 0.22 with the eye at the origin put the sun
// at y of about -121000, some 18 degrees above the horizon. sunfade is 1 with the sun at or below
// the horizon and about 0.41 overhead. Clamping the zenith cosine at 0 treats views below the
// horizon as level, which keeps the pow base positive; there the path is about 36 times the zenith
// length.
constexpr std::string_view SkyFunction1 = R"(vec3 ProceduralSky(inout vec3 emissive)
{
  vec3 viewDir = normalize(v_EyeVertPos.xyz - _EyePos.xyz);
  float theta = SB_PI * (_Inclination - _EyePos.y * (1.0 / _Resolution.y) - 0.5);
  float phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x * (1.0 / _Resolution.x) - 0.5);
  float sunDistance = 400000.0;
  vec3 sunPosition = vec3(sunDistance * cos(phi), -(sunDistance * sin(phi) * sin(theta)), -(sunDistance * sin(phi) * cos(theta)));
  float sunfade = 1.0 - clamp(1.0 - exp(sunPosition.y / SunCoeff), 0.0, 1.0);
  float rayleighCoefficient = _Rayleigh - (1.0 - sunfade);
  vec3 betaR = totalRayleigh(_Primaries, _RefractiveIndex, _DepolarizationFactor, _NumMolecules) * rayleighCoefficient;
  vec3 betaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity, _MieV) * _MieCoefficient;
  float zenithAngle = acos(clamp(dot(UP, viewDir), 0.0, 1.0));
  float denom = cos(zenithAngle) + 0.15 * pow(93.885 - ((zenithAngle * 180.0) / SB_PI), -1.253);
  float sR = _RayleighZenithLength / denom;
  float sM = _MieZenithLength / denom;
  vec3 Fex = exp(-(betaR * sR + betaM * sM));
  vec3 sunDirection = normalize(sunPosition);
  float cosTheta = dot(viewDir, sunDirection);
  vec3 betaRTheta = betaR * rayleighPhase(cosTheta * 0.5 + 0.5);
  vec3 betaMTheta = betaM * henyeyGreensteinPhase(cosTheta, _MieDirectionalG);
  float sunE = sunIntensity(dot(sunDirection, UP), _SunIntensityFactor, _SunIntensityFalloffSteepness);
  vec3 s = (betaRTheta + betaMTheta) / (betaR + betaM);
  vec3 Lin = pow(sunE * s * (1.0 - Fex), vec3(1.5));
  Lin *= mix(vec3(1.0), pow(sunE * s * Fex, vec3(0.5)), clamp(pow(max(1.0 - dot(UP, sunDirection), 0.0), 5.0), 0.0, 1.0));
  float cosDisk = cos(_SunAngularDiameterDegrees);
  float sundisk = smoothstep(cosDisk, cosDisk + 0.00002, cosTheta);
)";

// The exposure stays at or above 0 and the final base at or above 0: for a
// luminance past 2^(1/4) the curve's input would turn negative and the
// result NaN; the sky then fades to black instead.
constexpr std::string_view SkyFunction2 = R"(  if (abs(_CrescentMoon) > 0.0001)
  {
    if (_MoonSurface > 0.0)
    {
      float n = perlinNoise3D(v_EyeVertPos.xyz);
      float surf = 1.0 - clamp(smoothstep(n, n + 1.0, _MoonSurface), 0.0, 1.0);
      sundisk *= surf;
    }
    cosDisk = cos(_SunAngularDiameterDegrees * 0.98);
    vec3 shadowDirection = normalize(sunPosition + vec3((sunDistance / 10.0) * _CrescentOfs.x, (sunDistance / 10.0) * _CrescentOfs.y, 0.0));
    cosTheta = dot(viewDir, shadowDirection);
    float sunshadow = sundisk * _CrescentMoon * 0.005;
    float m = smoothstep(cosDisk, cosDisk + 0.00002, cosTheta);
    if (_CrescentMoon > 0.0)
      sundisk = mix(sundisk, 0.0, m) + sunshadow;
    else
      sundisk = mix(0.0, sundisk, m) + sunshadow;
  }
  vec3 L0 = 0.1 * Fex + sunE * 19000.0 * Fex * sundisk;
  vec3 texColor = (Lin + L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;
  if (_Settings.x > 0.1)
  {
    TStarsParams starsParams;
    starsParams.EyeVertPos = v_EyeVertPos.xyz;
    starsParams.TexCoord = v_TexCoord0.xy;
    starsParams.TimeInfo = _TimeInfo.x;
    starsParams.StarDensity = _StarDensity;
    starsParams.StarProbe = _StarProbe;
    starsParams.StarSize = _StarSize;
    starsParams.StarSpark = _StarSpark;
    starsParams.StarBrightness = _StarBrightness;
    starsParams.StarColor = _StarColor;
    emissive = stars(starsParams);
    texColor += emissive;
  }
  if (_Settings.y > 0.1)
  {
    TCloudParams cloudParams;
    cloudParams.EyeVertPos = v_EyeVertPos.xyz;
    cloudParams.Fade = vec3(1.0 - sunfade);
    cloudParams.CloudColor = _CloudColor;
    cloudParams.CloudIterations = _CloudIterations;
    cloudParams.CloudFrequency = _CloudFrequency;
    cloudParams.CloudAmplitude = _CloudAmplitude;
    texColor += clouds(cloudParams);
  }
  vec3 whiteScale = 1.0 / Uncharted2Tonemap(vec3(_TonemapWeighting));
  float luminance4 = _Luminance * _Luminance * _Luminance * _Luminance;
  float exposure = max(log2(2.0 / max(luminance4, 1e-6)), 0.0);
  vec3 curr = Uncharted2Tonemap(exposure * texColor);
  return pow(max(curr * whiteScale, vec3(0.0)), vec3(1.0 / (1.2 + 1.2 * sunfade)));
}
)";

// emissive must be zeroed before the call, because ProceduralSky writes it only when stars are on.
// It then holds the star light alone, so the sun and clouds add nothing to the emissive output.
constexpr std::string_view SkyMain = R"(void main()
{
  vec3 emissive = vec3(0.0);
  o_Albedo = vec4(ProceduralSky(emissive), 1.0) * _Diffuse;
  float fog = computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz);
  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - fog);
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal.xyz;
  o_Emissive = emissive * (_Emissive.rgb * _Emissive.a);
}
)";
} // namespace

std::string SkyBoxCubeMapVertexShaderText()
{
  return Join({Header, CubeMapVertexInputs, Block, CubeMapVertexMain});
}

std::string SkyBoxTexturedVertexShaderText()
{
  return Join({Header, TexturedVertexInputs, Block, TexturedVertexMain});
}

std::string SkyBoxCubeMapPixelShaderText()
{
  // CubeSampler and TextureFunctions both have to come before CubeMapFragment, which samples
  // _CubeMap through texCube.
  return Join({Header, FogDefines, TextureFunctions, Block, CubeSampler, FogFunction, FragmentInterface,
               CubeMapFragment});
}

std::string SkyBoxProceduralPixelShaderText()
{
  // The order carries the dependencies: FragmentInterface declares the inputs the sky function
  // reads, SkyHashes serves both noise snippets, Block supplies the parameter structs, and
  // SkyConstants holds the curve constants used by SkyScattering. SkyFunction1 and SkyFunction2
  // are two halves of one function, so nothing may go between them.
  return Join({Header, FogDefines, TextureFunctions, Block, FogFunction, SkyConstants, FragmentInterface, SkyHashes,
               SkyCellularNoise, SkyPerlinNoise, SkyScattering, SkyStars, SkyFunction1, SkyFunction2, SkyMain});
}

std::string SkyBoxBlankPixelShaderText()
{
  // BlankMain still calls computeFog, so the fog snippets stay although the colour is flat.
  return Join({Header, FogDefines, TextureFunctions, Block, FogFunction, FragmentInterface, BlankMain});
}
