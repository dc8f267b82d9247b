// Enumerations and small records of the 3D layer. Ordinals are fixed where
// engine code stores or compares them, so every enumerator is numbered.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/EnumSet.h"

#include <cstdint>
#include <functional>
#include <type_traits>

class TObject;

// Render states of a context, in this order (a set stores ordinal i as bit i).
enum class TContextState : uint8_t
{
  cs2DScene = 0,
  cs3DScene = 1,
  csZTestOn = 2,
  csZTestOff = 3,
  csZWriteOn = 4,
  csZWriteOff = 5,
  csAlphaBlendOn = 6,
  csAlphaBlendOff = 7,
  csStencilOn = 8,
  csStencilOff = 9,
  csColorWriteOn = 10,
  csColorWriteOff = 11,
  csScissorOn = 12,
  csScissorOff = 13,
  csFrontFace = 14,
  csBackFace = 15,
  csAllFace = 16,
};
inline constexpr int ContextStateCount = 17;
using TContextStates = TEnumSet<TContextState>;

enum class TPrimitivesKind : uint8_t
{
  Points = 0,
  Lines = 1,
  Triangles = 2,
};

// The kind of a shader. The platform defines vertex and pixel shaders; the
// engine stores further kinds (2 to 4) in the same byte.
enum class TContextShaderKind : uint8_t
{
  VertexShader = 0,
  PixelShader = 1,
};
inline constexpr TContextShaderKind VertexShaderKind = TContextShaderKind::VertexShader;
inline constexpr TContextShaderKind PixelShaderKind = TContextShaderKind::PixelShader;

// The kind of a shader variable. The engine stores further kinds (6, 7, 9) in
// the same byte, so the type keeps any value.
enum class TContextShaderVariableKind : uint8_t
{
  Float = 0,
  Float2 = 1,
  Float3 = 2,
  Vector = 3,
  Matrix = 4,
  Texture = 5,
};

// The language a shader source is written in.
enum class TContextShaderArch : uint8_t
{
  Undefined = 0,
  GLSL = 1,
};

enum class TClearTarget : uint8_t
{
  Color = 0,
  Depth = 1,
  Stencil = 2,
};
using TClearTargets = TEnumSet<TClearTarget>;

enum class TStencilOp : uint8_t
{
  Keep = 0,
  Zero = 1,
  Replace = 2,
  Increase = 3,
  Decrease = 4,
  Invert = 5,
};

enum class TStencilFunc : uint8_t
{
  Never = 0,
  Less = 1,
  Lequal = 2,
  Greater = 3,
  Gequal = 4,
  Equal = 5,
  NotEqual = 6,
  Always = 7,
};

enum class TMultisample : uint8_t
{
  None = 0,
  TwoSamples = 1,
  FourSamples = 2,
};

// Camera: through the current camera's view and projection; Screen: in
// screen units through the screen matrix.
enum class TProjection : uint8_t
{
  Camera = 0,
  Screen = 1,
};

enum class TContextStyle : uint8_t
{
  RenderTargetFlipped = 0,
  Fragile = 1,
};
using TContextStyles = TEnumSet<TContextStyle>;

enum class TTextureStyle : uint8_t
{
  MipMaps = 0,
  Dynamic = 1,
  RenderTarget = 2,
  Volatile = 3,
};
using TTextureStyles = TEnumSet<TTextureStyle>;

enum class TTextureFilter : uint8_t
{
  Nearest = 0,
  Linear = 1,
};

// Index sizes a context class draws; Int32 (2) means 32-bit indices.
enum class TIndexBufferSupport : uint8_t
{
  Unknown = 0,
  Int16 = 1,
  Int32 = 2,
};

enum class TLightType : uint8_t
{
  Directional = 0,
  Point = 1,
  Spot = 2,
};

// A light as the context sees it: world position and direction.
struct TLightDescription
{
  bool Enabled = true;
  TAlphaColor Color = 0xFFFFFFFF;
  TLightType LightType = TLightType::Directional;
  float SpotCutOff = 180;
  float SpotExponent = 0;
  TPoint3D Position;
  TPoint3D Direction{0, 0, 1};
};

// How a mesh is fitted into its control's size.
enum class TMeshWrapMode : uint8_t
{
  Original = 0,
  Fit = 1,
  Stretch = 2,
  Resize = 3,
};

// Keys and buttons held during a mouse event.
enum class TShiftStateItem : uint8_t
{
  ssShift = 0,
  ssAlt = 1,
  ssCtrl = 2,
  ssLeft = 3,
  ssRight = 4,
  ssMiddle = 5,
  ssDouble = 6,
};
using TShiftState = TEnumSet<TShiftStateItem>;

enum class TMouseButton : uint8_t
{
  mbLeft = 0,
  mbRight = 1,
  mbMiddle = 2,
};

// The wheel turned by wheelDelta (120 a notch, positive away from the user);
// a handler that uses it sets handled.
using TMouseWheelEvent = TEvent<void(TObject* sender, TShiftState shift, int wheelDelta, bool& handled)>;
// A key went down or up: key is a virtual key code (0 for typed text),
// keyChar the typed character (0 for keys that type nothing). A handler may
// clear either to consume it.
using TKeyEvent = TEvent<void(TObject* sender, uint16_t& key, char32_t& keyChar, TShiftState shift)>;
