// Small types the whole rendering context shares: enumerations, the records
// for blending, planes and projections, the GPU records whose byte layout the
// generated shaders' std140 uniform blocks fix, and the three routines
// through which every context failure is logged and raised.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Types3D.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/EnumSet.h"
#include "platform/rtl/TextFormat.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

class TObject;

// The shader stages the engine knows; ordinals are stored in files and
// shader-variable records.
enum class TContextShaderKindEx : uint8_t
{
  VertexShader,
  PixelShader,
  GeometryShader,
  TessEvalShader,
  TessCtrlShader,
};

enum class TKarvonaPrimitivesKind : uint8_t
{
  Points,
  Lines,
  Triangles,
  LineLoop,
  LineStrip,
  TriangleStrip,
  TriangleFan,
};

enum class TBlendFactor : uint8_t
{
  bfZero,
  bfOne,
  bfSrcColor,
  bfOneMinusSrcColor,
  bfSrcAlpha,
  bfOneMinusSrcAlpha,
  bfDstAlpha,
  bfOneMinusDstAlpha,
  bfDstColor,
  bfOneMinusDstColor,
  bfSrcAlphaSaturate,
};

enum class TBlendEquationFunc : uint8_t
{
  befAdd,
  befSubtract,
  befReverseSubtract,
  befMin,
  befMax,
};

enum class TSmoothTarget : uint8_t
{
  stPoints,
  stLines,
  stPolygons,
};
using TSmoothTargets = TEnumSet<TSmoothTarget>;

enum class TStencilOpEx : uint8_t
{
  Keep,
  Zero,
  Replace,
  Increase,
  Decrease,
  Invert,
  IncreaseWrap,
  DecreaseWrap,
};

enum class TPolygonOffsetFill : uint8_t
{
  pofOffsetFillOn,
  pofOffsetFillOff,
};

enum class TMemoryBarrierFlag : uint8_t
{
  VertexAttribArrayBarrierBit,
  ElementArrayBarrierBit,
  UniformBarrierBit,
  TextureFetchBarrierBit,
  ShaderImageAccessBarrierBit,
  CommandBarrierBit,
  PixelBufferBarrierBit,
  TextureUpdateBarrierBit,
  BufferUpdateBarrierBit,
  FrameBufferBarrierBit,
  TransformFeedbackBarrierBit,
  AtomicCounterBarrierBit,
  ShaderStorageBarrierBit,
};
using TMemoryBarrierFlags = TEnumSet<TMemoryBarrierFlag>;

// Every barrier at once, for passes that read back what shaders wrote.
constexpr TMemoryBarrierFlags AllMemoryBarriers()
{
  TMemoryBarrierFlags all;
  for (int i = 0; i <= int(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i)
    all.Include(TMemoryBarrierFlag(i));
  return all;
}

// Blending of one draw buffer. A value-initialised setting is the zeroed
// record (disabled, every factor zero); Create gives the usual ones.
struct TBlendSetting
{
  bool Enabled = false;
  TBlendEquationFunc Func = TBlendEquationFunc::befAdd;
  TBlendEquationFunc AlphaFunc = TBlendEquationFunc::befAdd;
  TBlendFactor ColorSource = TBlendFactor::bfZero;
  TBlendFactor ColorDest = TBlendFactor::bfZero;
  TBlendFactor AlphaSource = TBlendFactor::bfZero;
  TBlendFactor AlphaDest = TBlendFactor::bfZero;

  static constexpr TBlendSetting Create(bool enabled = true)
  {
    return Create(enabled, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
                  TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
  }
  // The context's default: premultiplied alpha over.
  static constexpr TBlendSetting CreateForFMX()
  {
    return Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
  }
  static constexpr TBlendSetting Create(bool enabled, TBlendEquationFunc func, TBlendFactor colorSource,
                                        TBlendFactor colorDest, TBlendFactor alphaSource, TBlendFactor alphaDest)
  {
    return {enabled, func, func, colorSource, colorDest, alphaSource, alphaDest};
  }
  static constexpr TBlendSetting Create(bool enabled, TBlendEquationFunc func, TBlendFactor source,
                                        TBlendFactor dest)
  {
    return {enabled, func, func, source, dest, source, dest};
  }
  bool operator==(const TBlendSetting&) const = default;
};
static_assert(sizeof(TBlendSetting) == 7);

// One setting per draw buffer.
inline constexpr int MaxBlendSettings = 32;
using TBlendSettings = std::array<TBlendSetting, MaxBlendSettings>;

struct TSmoothSetting
{
  TSmoothTargets Targets;

  static TSmoothSetting Create()
  {
    return {{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons}};
  }
};

struct TOrthographicData
{
  float Left = 0, Top = 0, Right = 0, Bottom = 0, _Near = 0, _Far = 0;

  static constexpr TOrthographicData Create(float left, float top, float right, float bottom, float nearPlane,
                                            float farPlane)
  {
    return {left, top, right, bottom, nearPlane, farPlane};
  }
};

// The plane n·x + D = 0.
struct TPlaneF
{
  float NX = 0, NY = 0, NZ = 0, D = 0;

  static constexpr TPlaneF Create(const TPoint3D& normal, float distance)
  {
    return {normal.X, normal.Y, normal.Z, distance};
  }
  static constexpr TPlaneF Create(float nx, float ny, float nz, float distance) { return {nx, ny, nz, distance}; }

  constexpr TPoint3D Normal() const { return {NX, NY, NZ}; }
  constexpr float Distance() const { return D; }
  constexpr std::array<float, 4> Values() const { return {NX, NY, NZ, D}; }
  constexpr TVector3D AsVector3D() const { return {NX, NY, NZ, D}; }
  const float* GetPointer() const { return &NX; }
  bool operator==(const TPlaneF&) const = default;
};

struct TClipPlaneF
{
  bool Enabled = false;
  TPlaneF Plane;
};
using PClipPlaneF = TClipPlaneF*;

// X offset, Y offset, width, height of a viewport.
using TKarvonaContextSize = std::array<int32_t, 4>;

// One light as the shaders read it: the std140 layout of the GLSL structure
// "Light" (members "_LightType", "_Position", ... "_Enabled"), 32 of which
// make the lights of the default material's uniform block.
struct TKarvonaShaderLight
{
  int32_t LightType = 0;
  int32_t Reserved1[3] = {};
  TVector3D Position{0, 0, 0, 0};
  TVector3D Direction{0, 0, 0, 0};
  TAlphaColorF Ambient;
  TAlphaColorF Diffuse;
  TAlphaColorF Specular;
  TVector3D Scattering{0, 0, 0, 0};
  float SpotCutoff = 0;
  float SpotCosCutoff = 0;
  float SpotExponent = 0;
  float ConstantAttenuation = 0;
  float LinearAttenuation = 0;
  float QuadraticAttenuation = 0;
  float Intensity = 0;
  int32_t Enabled = 0;

  static TKarvonaShaderLight Create(const TLightDescription& description);
  bool IsEnabled() const { return Enabled > 0; }
  TLightDescription ToLightDescription() const;
};
static_assert(sizeof(TKarvonaShaderLight) == 144);
static_assert(offsetof(TKarvonaShaderLight, Position) == 16);
static_assert(offsetof(TKarvonaShaderLight, Scattering) == 96);
static_assert(offsetof(TKarvonaShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TKarvonaShaderLight, Enabled) == 140);

// One texture slot of the material block: GLSL structure "Texture".
struct TKarvonaShaderTexture
{
  TVector3D Feature{0, 0, 0, 0};
  TPointF Tiling{1, 1};
  int32_t Reserved[2] = {};
};
static_assert(sizeof(TKarvonaShaderTexture) == 32);

inline constexpr int MaxShaderMaterialTextures = 16;

// The "Material" part of the material shaders' uniform data (std140). The
// context only provides its defaults; materials fill it.
struct TKarvonaShaderMaterial
{
  TAlphaColorF Emissive;       // _Emissive
  TAlphaColorF Ambient;        // _Ambient
  TAlphaColorF Diffuse;        // _Diffuse
  TAlphaColorF Specular;       // _Specular
  TVector3D Clipping{0, 0, 0, 0};  // _Clipping
  TPointF AlphaCutoff;         // _AlphaCutoff
  float ToneMapExp = 0;        // _ToneMapExp
  int32_t Reserved = 0;
  TVector3D Displacement{0, 0, 0, 0};  // _Displacement
  TVector3D Features{0, 0, 0, 0};      // _Features
  float Shininess = 0;                 // _Shininess
  int32_t Textures = 0;                // _Textures
  int32_t PoolTexturesOffset = 0;      // _PoolTexturesOffset
  int32_t PoolTextures = 0;            // _PoolTextures
  TKarvonaShaderTexture Texture[MaxShaderMaterialTextures];  // _Texture[16]

  // The defaults every material starts from.
  static TKarvonaShaderMaterial Create();
};
static_assert(sizeof(TKarvonaShaderMaterial) == 656);
static_assert(offsetof(TKarvonaShaderMaterial, ToneMapExp) == 88);
static_assert(offsetof(TKarvonaShaderMaterial, Shininess) == 128);
static_assert(offsetof(TKarvonaShaderMaterial, Texture) == 144);

// Error kinds handed to ContextErrorHandler.
enum class TContextErrorKind : uint8_t
{
  Context = 0,
  ShaderCompile = 1,
  Initialization = 2,
};

// Sees every context failure (the logged text) before it is raised; empty
// by default, never set by the engine itself.
using TContextErrorHandler = TEvent<void(TObject* sender, uint8_t kind, const std::string& text)>;
extern TContextErrorHandler ContextErrorHandler;
// Whether shader compile failures may raise at all (see
// RaiseShaderCompileException).
extern bool RaiseShaderCompileErrors;

// Logs "[Context Exception]: " + the formatted text, tells the handler
// (kind 0), raises EContext3DException with the text.
[[noreturn]] void RaiseContextException(TObject* sender, std::string_view format,
                                        std::initializer_list<TFormatArg> args = {});
// Logs "[Initialization Exception]: " + the formatted text, tells the
// handler (kind 2), raises Exception with the text.
[[noreturn]] void RaiseInitializationException(TObject* sender, std::string_view format,
                                               std::initializer_list<TFormatArg> args = {});
// Formats `format` with the shader's name and a report that pairs each line
// of the compiler log naming a source line ("ERROR: 0:3: message") with that
// line; logs it with "[Shader Compile Exception]: ", tells the handler
// (kind 1), and raises EContext3DException only when raiseError and
// RaiseShaderCompileErrors are both true.
void RaiseShaderCompileException(TObject* sender, bool raiseError, std::string_view format,
                                 std::string_view shaderName, std::string_view compilerLog,
                                 std::string_view source);
// The report alone (each log line with CR LF around it, paired lines
// followed by TAB + the source line + CR LF).
std::string ShaderCompileReport(std::string_view compilerLog, std::string_view source);
