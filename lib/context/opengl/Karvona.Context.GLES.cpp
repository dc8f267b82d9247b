/*
 * Carries out the engine's drawing state on OpenGL: clears, depth, stencil, blending, culling,
 * point sprites and shader variables become GL calls, and the class object answers questions about
 * the driver and compiles or frees shaders. GL calls act on whatever context is current, so many
 * methods first ask Valid() or IsContextAvailable() and do nothing without one. Shader variables
 * are looked up by name in the current program, then written through a shared wrapper that turns
 * GL errors into exceptions. Blend settings are mirrored in FBlendingBuffers, whose usable length
 * depends on GLMaxDrawBuffers, a value filled in when the shared context is made.
 * DirectStateAccessLevel and ClientAttribStackDepth tie the pixel-store push of the window-system
 * class to the pop here.
 */
#include "lib/context/opengl/Karvona.Context.GLES.h"

#include "lib/context/Karvona.Context.Extension.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>

namespace
{
const char* const ContextMethodError = "Error in context method \"%s\".";
const char* const VariableNotFound = "Shader variable '%s' not found";

// GL keeps an error until it is read, so the failure reported here may stem from a call made
// before the named method.
void RaiseOnGLError(TObject* sender, const char* method)
{
  if (AnyGLErrors())
    RaiseContextException(sender, ContextMethodError, {method});
}

GLenum StencilOpValue(TStencilOp op)
{
  // The enum's ordinal is the index, so the table must keep the order of TStencilOp: ordinal 2
  // gives GL_REPLACE. An ordinal past the end, such as 6, falls back to GL_KEEP, which leaves the
  // stencil value unchanged.
  constexpr std::array<GLenum, 6> Values = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT};
  const auto index = static_cast<size_t>(op);
  return index < Values.size() ? Values[index] : GL_KEEP;
}

GLenum StencilOpExValue(TStencilOpEx op)
{
  // The first six entries match the table in StencilOpValue; ordinals 6 and 7 add the wrapping
  // forms, which roll over at the ends of the stencil range where GL_INCR and GL_DECR clamp.
  constexpr std::array<GLenum, 8> Values = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                            GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  const auto index = static_cast<size_t>(op);
  return index < Values.size() ? Values[index] : GL_KEEP;
}

GLenum StencilFuncValue(TStencilFunc func)
{
  switch (func)
  {
  case TStencilFunc::Never:
    return GL_NEVER;
  case TStencilFunc::Less:
    return GL_LESS;
  case TStencilFunc::Lequal:
    return GL_LEQUAL;
  case TStencilFunc::Greater:
    return GL_GREATER;
  case TStencilFunc::Gequal:
    return GL_GEQUAL;
  case TStencilFunc::Equal:
    return GL_EQUAL;
  case TStencilFunc::NotEqual:
    return GL_NOTEQUAL;
  // A value without its own case also becomes GL_ALWAYS, so an unknown function lets every
  // fragment through rather than hiding the drawing.
  default:
    return GL_ALWAYS;
  }
}

int Integer(GLenum name)
{
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

std::string GLText(GLenum name)
{
  // glGetString returns null on an error, and building a std::string from null is undefined, so
  // null becomes an empty text.
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text != nullptr ? text : "";
}

// Computed once per process, on the thread that holds the GL context.
int DirectStateAccessLevel = 0;
} // namespace

void TKarvonaContextOpenGLES::CreateFromWindow(TWindowHandle* parent, int width, int height,
                                               TMultisample multisample, bool depthStencil)
{
  // Kept for DoSetPointSprites, which passes it to GL as the sprite coordinate origin: the
  // texture's vertical coordinate then starts at the top of the sprite.
  FPointOrigin = GL_UPPER_LEFT;
  TKarvonaContext::CreateFromWindow(parent, width, height, multisample, depthStencil);
}

void TKarvonaContextOpenGLES::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
  if (TKarvonaContextClass::IsContextAvailable())
  {
    // These switches belong to the fixed-function pipeline and act on the texture unit active at
    // this moment, not on all units.
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_CUBE_MAP);
  }
  FPointOrigin = GL_UPPER_LEFT;
  TKarvonaContext::CreateFromTexture(texture, multisample, depthStencil);
}

// Limits loops and indices over FBlendingBuffers to buffers that both the driver and the table
// have.
int TKarvonaContextOpenGLES::DrawBufferCount() const { return std::min(GLMaxDrawBuffers, MaxBlendSettings); }

// Builds one mask for a single glClear, setting the clear value for a part only when that part is
// asked for. Depth and stencil are skipped on a context made without them, even when the caller
// names them.
void TKarvonaContextOpenGLES::DoClear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil)
{
  if (!ContextClass().Valid())
    return;
  GLbitfield mask = 0;
  GLboolean depthWrite = GL_TRUE;
  const bool clearDepth = FDepthStencil && targets.Contains(TClearTarget::Depth);
  if (clearDepth)
  {
    // glClear leaves depth alone while depth writing is off, for instance after csZWriteOff.
    // Writing is therefore forced on for the clear and the earlier mask is put back afterwards.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    glDepthMask(GL_TRUE);
    glClearDepthf(depth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (FDepthStencil && targets.Contains(TClearTarget::Stencil))
  {
    glClearStencil(static_cast<GLint>(stencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (targets.Contains(TClearTarget::Color))
  {
    const TAlphaColorF c = TAlphaColorF::Create(color);
    glClearColor(c.R, c.G, c.B, c.A);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  // The clear obeys the scissor box and the colour write mask: under csColorWriteOff the colours
  // stay as they were, and under csScissorOn only the box is cleared.
  glClear(mask);
  const uint32_t error = CollectGLErrors();
  if (error != 0)
    RaiseContextException(this, ContextMethodError, {Format("DoClear (Error = %d)", {error})});
  if (clearDepth)
  {
    glDepthMask(depthWrite);
    // Read a second time because the errors of the clear were already collected above; this one
    // covers restoring the mask.
    const uint32_t after = CollectGLErrors();
    if (after != 0)
      RaiseContextException(this, ContextMethodError, {Format("DoClear (Error = %d)", {after})});
  }
}

// Works like DoClear but takes render targets. Color_0 is the only colour target that is looked
// at, and glClear then clears the colour of the enabled draw buffers, so naming another colour
// target alone clears no colour.
void TKarvonaContextOpenGLES::DoClearEx(TRenderTargets targets, TAlphaColor color, float depth, uint32_t stencil)
{
  if (!ContextClass().Valid())
    return;
  GLbitfield mask = 0;
  GLboolean depthWrite = GL_TRUE;
  const bool clearDepth = FDepthStencil && targets.Contains(TRenderTarget::Depth);
  if (clearDepth)
  {
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    glDepthMask(GL_TRUE);
    glClearDepthf(depth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (FDepthStencil && targets.Contains(TRenderTarget::Stencil))
  {
    glClearStencil(static_cast<GLint>(stencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (targets.Contains(TRenderTarget::Color_0))
  {
    const TAlphaColorF c = TAlphaColorF::Create(color);
    glClearColor(c.R, c.G, c.B, c.A);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  glClear(mask);
  if (clearDepth)
    glDepthMask(depthWrite);
  // Errors are collected only after the depth mask is back, so raising here does not leave depth
  // writing forced on.
  const uint32_t error = CollectGLErrors();
  if (error != 0)
    RaiseContextException(this, "error in context method \"%s\" (error = %d)", {"DoClearEx", error});
}

// The first parameter is the index of a draw buffer, not a GL name, and values must point to at
// least four floats, since GL reads a full RGBA colour. The clear colour set by DoClear is not
// touched.
void TKarvonaContextOpenGLES::DoClearBufferFloat(int buffer, const float* values)
{
  glClearBufferfv(GL_COLOR, buffer, values);
}

void TKarvonaContextOpenGLES::DoSetContextState(TContextState state)
{
  // Single changes are dropped while InMultipleSetContextState() is true; DoSetContextStates has
  // no such check and sends a whole set.
  if (InMultipleSetContextState() || !TKarvonaContextClass::IsContextAvailable())
    return;
  switch (state)
  {
  case TContextState::csZTestOn:
    glEnable(GL_DEPTH_TEST);
    // GL starts with GL_LESS. With GL_LEQUAL a fragment at exactly the stored depth passes too, so
    // the same geometry can be drawn again in a second pass.
    glDepthFunc(GL_LEQUAL);
    break;
  case TContextState::csZTestOff:
    glDisable(GL_DEPTH_TEST);
    break;
  case TContextState::csZWriteOn:
    glDepthMask(GL_TRUE);
    break;
  case TContextState::csZWriteOff:
    glDepthMask(GL_FALSE);
    break;
  case TContextState::csAlphaBlendOn:
    glEnable(GL_BLEND);
    break;
  case TContextState::csAlphaBlendOff:
    glDisable(GL_BLEND);
    break;
  case TContextState::csStencilOn:
    glEnable(GL_STENCIL_TEST);
    break;
  case TContextState::csStencilOff:
    glDisable(GL_STENCIL_TEST);
    break;
  case TContextState::csColorWriteOn:
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    break;
  case TContextState::csColorWriteOff:
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    break;
  case TContextState::csScissorOn:
    glEnable(GL_SCISSOR_TEST);
    break;
  case TContextState::csScissorOff:
    glDisable(GL_SCISSOR_TEST);
    break;
  case TContextState::csFrontFace:
    // Clockwise triangles count as front faces here. csFrontFace culls the back ones, and
    // csBackFace keeps the same winding but culls the front ones, so the state names the side that
    // stays visible.
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    break;
  case TContextState::csBackFace:
    glFrontFace(GL_CW);
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);
    break;
  case TContextState::csAllFace:
    glDisable(GL_CULL_FACE);
    break;
  default:
    break;
  }
}

// Applies a set of states in one go. A state whose on and off members are both absent from the set
// keeps its current GL value.
void TKarvonaContextOpenGLES::DoSetContextStates(TContextStates states)
{
  if (!TKarvonaContextClass::IsContextAvailable())
    return;
  using S = TContextState;
  // The off member is tested first and wins if a set holds both: csZWriteOff together with
  // csZWriteOn ends with depth writing off.
  auto pair = [&](S off, S on, auto disable, auto enable) {
    if (states.Contains(off))
      disable();
    else if (states.Contains(on))
      enable();
  };
  pair(S::csZWriteOff, S::csZWriteOn, [] { glDepthMask(GL_FALSE); }, [] { glDepthMask(GL_TRUE); });
  pair(S::csZTestOff, S::csZTestOn, [] { glDisable(GL_DEPTH_TEST); },
       [] {
         glEnable(GL_DEPTH_TEST);
         glDepthFunc(GL_LEQUAL);
       });
  pair(S::csAlphaBlendOff, S::csAlphaBlendOn, [] { glDisable(GL_BLEND); }, [] { glEnable(GL_BLEND); });
  pair(S::csStencilOff, S::csStencilOn, [] { glDisable(GL_STENCIL_TEST); }, [] { glEnable(GL_STENCIL_TEST); });
  pair(S::csColorWriteOff, S::csColorWriteOn, [] { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); },
       [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); });
  pair(S::csScissorOff, S::csScissorOn, [] { glDisable(GL_SCISSOR_TEST); }, [] { glEnable(GL_SCISSOR_TEST); });
  if (states.Contains(S::csFrontFace) || states.Contains(S::csBackFace))
  {
    glFrontFace(GL_CW);
    // With both faces in the set, csFrontFace wins and GL_BACK is culled. csAllFace counts only
    // when neither of the two is present.
    glCullFace(states.Contains(S::csFrontFace) ? GL_BACK : GL_FRONT);
    glEnable(GL_CULL_FACE);
  }
  else if (states.Contains(S::csAllFace))
    glDisable(GL_CULL_FACE);
}

void TKarvonaContextOpenGLES::DoSetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass)
{
  if (!ContextClass().Valid())
    return;
  // glStencilOp sets front and back faces together, so it replaces operations set earlier by
  // DoSetTwoSidedRendering.
  glStencilOp(StencilOpValue(fail), StencilOpValue(zFail), StencilOpValue(zPass));
  RaiseOnGLError(this, "DoSetStencilOp");
}

void TKarvonaContextOpenGLES::DoSetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask)
{
  if (!ContextClass().Valid())
    return;
  // GL puts the reference on the left of the comparison and masks both sides: Less with ref 1 and
  // a full mask passes where the stored value is 2 and fails where it is 1 or 0.
  glStencilFunc(StencilFuncValue(func), static_cast<GLint>(ref), mask);
  RaiseOnGLError(this, "DoSetStencilFunc");
}

void TKarvonaContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail,
                                                     TStencilOpEx frontZPass, TStencilOpEx backFail,
                                                     TStencilOpEx backZFail, TStencilOpEx backZPass,
                                                     uint32_t frontStencilMask, uint32_t backStencilMask)
{
  // The core form of the two-sided stencil (the EXT switch and active face
  // are not offered by every driver): the back face first.
  glStencilOpSeparate(GL_BACK, StencilOpExValue(backFail), StencilOpExValue(backZFail), StencilOpExValue(backZPass));
  // This mask selects the stencil bits that may be written; it is separate from the compare mask
  // of DoSetStencilFunc. The front mask set below also limits what a later stencil clear can
  // change.
  glStencilMaskSeparate(GL_BACK, backStencilMask);
  glStencilOpSeparate(GL_FRONT, StencilOpExValue(frontFail), StencilOpExValue(frontZFail),
                      StencilOpExValue(frontZPass));
  glStencilMaskSeparate(GL_FRONT, frontStencilMask);
}

// The factor scales with the slope of the polygon and units adds a constant step, which separates
// coplanar surfaces. Both are ignored when the mode is off, and the values set earlier stay in GL.
void TKarvonaContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units)
{
  if (mode == TPolygonOffsetFill::pofOffsetFillOn)
  {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(factor, units);
  }
  else
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void TKarvonaContextOpenGLES::DoSetSmoothMode(TSmoothTargets targets)
{
  FSmoothTargets = targets;
  // A target missing from the set is switched off, so a call replaces the whole smoothing state
  // instead of adding to it.
  auto set = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
  set(GL_POINT_SMOOTH, targets.Contains(TSmoothTarget::stPoints));
  set(GL_LINE_SMOOTH, targets.Contains(TSmoothTarget::stLines));
  set(GL_POLYGON_SMOOTH, targets.Contains(TSmoothTarget::stPolygons));
}

void TKarvonaContextOpenGLES::DoSetPointSprites(bool enabled)
{
  if (!enabled)
  {
    // Switches off the sprites alone; the program point size and the point parameters below stay
    // as they were last set.
    glDisable(GL_POINT_SPRITE);
    return;
  }
  // Lets the vertex shader choose the size of each point; without it GL uses the fixed size from
  // glPointSize.
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  // Coordinate replacement is kept per texture unit, so this reaches only the unit that is active
  // now.
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
  glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
  glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
  glEnable(GL_POINT_SPRITE);
}

// Changes the 2D texture bound to the active unit, so that texture must be bound first. The
// filters and wrap modes are stored in the texture object and stay with it after it is unbound.
void TKarvonaContextOpenGLES::DoSetPointSpriteTextureMode()
{
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

TBlendSetting TKarvonaContextOpenGLES::GetDefaultBlending() const { return TBlendSetting::CreateForFMX(); }

void TKarvonaContextOpenGLES::SetGlobalBlending(const TBlendSetting& value)
{
  // Must come first: it empties the table and turns blending off, which would undo the enable and
  // the entry written below.
  DisableBlendingBuffers();
  value.Enabled ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
  // Entry 0 stands for the global setting; the other entries stay disabled in the table although
  // the GL calls here act on every draw buffer.
  FBlendingBuffers[0] = value;
  if (!TKarvonaContextClass::IsContextAvailable())
    return;
  // Held in GL argument order (colour and alpha equation, then source and destination factors for
  // colour and for alpha) so that the log line can show the very numbers that were sent. An error
  // here is logged, not raised.
  const uint32_t values[6] = {BlendEquationToValue(value.Func),       BlendEquationToValue(value.AlphaFunc),
                              BlendFactorToValue(value.ColorSource),  BlendFactorToValue(value.ColorDest),
                              BlendFactorToValue(value.AlphaSource), BlendFactorToValue(value.AlphaDest)};
  glBlendEquationSeparate(values[0], values[1]);
  glBlendFuncSeparate(values[2], values[3], values[4], values[5]);
  const uint32_t error = CollectGLErrors();
  if (error != 0)
    Log.d(Format("(TKarvonaContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
                 {values[0], values[1], values[2], values[3], values[4], values[5], error}));
}

void TKarvonaContextOpenGLES::SetBlendingByIndex(uint32_t index, const TBlendSetting& value)
{
  // GLMaxDrawBuffers is tested before the cast because a negative count would turn into a huge
  // unsigned limit. An index beyond the draw buffers but inside the table only has its entry
  // reset, and one beyond the table is ignored.
  if (GLMaxDrawBuffers > 0 && index < static_cast<uint32_t>(DrawBufferCount()))
  {
    FBlendingBuffers[index] = value;
    value.Enabled ? glEnablei(GL_BLEND, index) : glDisablei(GL_BLEND, index);
    // A disabled buffer needs no equation or factors; GL keeps the old ones unused until the next
    // enabled setting replaces them.
    if (value.Enabled && TKarvonaContextClass::IsContextAvailable())
    {
      glBlendEquationSeparatei(index, BlendEquationToValue(value.Func), BlendEquationToValue(value.AlphaFunc));
      glBlendFuncSeparatei(index, BlendFactorToValue(value.ColorSource), BlendFactorToValue(value.ColorDest),
                           BlendFactorToValue(value.AlphaSource), BlendFactorToValue(value.AlphaDest));
    }
  }
  else if (index < FBlendingBuffers.size())
    FBlendingBuffers[index] = TBlendSetting{};  // disabled, as the zeroed table holds it
}

void TKarvonaContextOpenGLES::EnableBlendingBuffers()
{
  // Clearing the whole table first leaves entries past DrawBufferCount() disabled, since the loop
  // fills only those before it.
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting on = TBlendSetting::Create(true);
  for (int i = 0; i < DrawBufferCount(); ++i)
    FBlendingBuffers[static_cast<size_t>(i)] = on;
  // The forms without an index set every draw buffer at once, so the loop above has only the table
  // to fill.
  glEnable(GL_BLEND);
  glBlendEquationSeparate(BlendEquationToValue(on.Func), BlendEquationToValue(on.AlphaFunc));
  glBlendFuncSeparate(BlendFactorToValue(on.ColorSource), BlendFactorToValue(on.ColorDest),
                      BlendFactorToValue(on.AlphaSource), BlendFactorToValue(on.AlphaDest));
}

void TKarvonaContextOpenGLES::DisableBlendingBuffers()
{
  FBlendingBuffers.fill(TBlendSetting{});
  // The indexed switches are turned off one by one, which also records the disabled setting made
  // by Create(false) in the table.
  for (int i = 0; i < DrawBufferCount(); ++i)
    SetBlendingByIndex(static_cast<uint32_t>(i), TBlendSetting::Create(false));
  glDisable(GL_BLEND);
}

uint32_t TKarvonaContextOpenGLES::MemoryBarrierFlagToValue(TMemoryBarrierFlag flag) const
{
  // Not a plain shift by the ordinal: 0x10 is skipped, so ordinal 3 gives 0x8 and ordinal 4 gives
  // 0x20. An ordinal past the table gives 0, which adds no barrier bit.
  constexpr std::array<uint32_t, 13> Values = {0x1, 0x2, 0x4, 0x8, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800,
                                               0x1000, 0x2000};
  const auto index = static_cast<size_t>(flag);
  return index < Values.size() ? Values[index] : 0;
}

void TKarvonaContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags bits) { glMemoryBarrier(MemoryBarrierFlagsToValue(bits)); }
void TKarvonaContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag bit) { glMemoryBarrier(MemoryBarrierFlagToValue(bit)); }
void TKarvonaContextOpenGLES::FetchMemoryBarrierBit() { glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT); }
void TKarvonaContextOpenGLES::SetFlatShading() { glShadeModel(GL_FLAT); }
void TKarvonaContextOpenGLES::SetSmoothShading() { glShadeModel(GL_SMOOTH); }

void TKarvonaContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& color)
{
  // Expects the modelview matrix mode on entry: this push saves the current matrix before the
  // switch to projection, and the last pop restores it in modelview mode. The two stacks must be
  // popped in the reverse order of the pushes.
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Bottom is 1 and top is 0, so (0, 0) is the upper left corner and (1, 1) the lower right, and
  // the unit square fills the viewport.
  glOrtho(0, 1, 1, 0, 0, 1);
  glColor4f(color.R, color.G, color.B, color.A);
  glBegin(GL_QUADS);
  glVertex2f(0, 0);
  glVertex2f(0, 1);
  glVertex2f(1, 1);
  glVertex2f(1, 0);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

void TKarvonaContextOpenGLES::BeginOrtho(float left, float top, float right, float bottom, float nearPlane,
                                         float farPlane)
{
  // The parameters come as left, top, right, bottom and are reordered for GL. glOrtho multiplies
  // the current matrix instead of replacing it, so the caller chooses the matrix mode and loads
  // the identity if it wants a plain projection.
  glOrtho(left, right, bottom, top, nearPlane, farPlane);
}

int TKarvonaContextOpenGLES::GetTextureByTextureIndex(int textureIndex) const
{
  // Index 5 gives GL_TEXTURE5; 0, negative numbers and anything above 31 give GL_TEXTURE0.
  return textureIndex >= 1 && textureIndex <= 31 ? GL_TEXTURE0 + textureIndex : GL_TEXTURE0;
}

// The viewport is four integers (x, y, width, height), so the array must have room for four.
void TKarvonaContextOpenGLES::StorePreviousContextSize() { glGetIntegerv(GL_VIEWPORT, FOldViewport.data()); }

void TKarvonaContextOpenGLES::SetContextSize(int x, int y, int width, int height) { glViewport(x, y, width, height); }

void TKarvonaContextOpenGLES::GetContextSize(TKarvonaContextSize& size) const { glGetIntegerv(GL_VIEWPORT, size.data()); }

// Null means no context, no current program or no variable of that name; the setters below then
// skip the write quietly. The returned pointer refers to the program's own table, so it must not
// be kept beyond the program.
const TContextShaderVariable* TKarvonaContextOpenGLES::FindVariable(const std::string& name) const
{
  if (!TKarvonaContextClass::IsContextAvailable())
    return nullptr;
  const TShaderProgram* program = GetCurrentProgram();
  if (program == nullptr || !program->Variables().ContainsKey(name))
    return nullptr;
  return &program->Variables().Items(name);
}

namespace
{
// Runs a uniform setter: a pending GL error raises, and every failure is
// swallowed while the scene is being designed.
template <class TSet>
void SetUniform(TObject* sender, const std::string& name, TSet set)
{
  try
  {
    set();
    // Checked even when the setter found nothing to write, so an error left by an earlier GL call
    // is reported under this variable's name.
    if (AnyGLErrors())
      RaiseContextException(sender, VariableNotFound, {name});
  }
  catch (const Exception&)
  {
    if (!IsDesignTime)
      throw;
  }
}
} // namespace

// The variable's kind, not the length of data, picks the GL call. Scalar and short vector kinds
// use only the first element and ignore the rest.
void TKarvonaContextOpenGLES::DoSetShaderVariable(const std::string& name, std::span<const TVector3D> data)
{
  SetUniform(this, name, [&] {
    const TContextShaderVariable* v = FindVariable(name);
    if (v == nullptr || data.empty())
      return;
    switch (v->Kind)
    {
    case TContextShaderVariableKind::Float:
      glUniform1f(v->Index, data[0].X);
      break;
    case TContextShaderVariableKind::Float2:
      glUniform2f(v->Index, data[0].X, data[0].Y);
      break;
    case TContextShaderVariableKind::Float3:
      glUniform3f(v->Index, data[0].X, data[0].Y, data[0].Z);
      break;
    default:
      // Sends no more vectors than were given and no more than the variable holds: 6 vectors for a
      // Size of 4 send 4, and a Size of 0 counts as 1. GL reads four consecutive floats per
      // vector, starting at X.
      glUniform4fv(v->Index, static_cast<GLsizei>(std::min<size_t>(data.size(), static_cast<size_t>(std::max(v->Size, 1)))),
                   &data[0].X);
      break;
    }
  });
}

void TKarvonaContextOpenGLES::DoSetShaderVariable(const std::string& name, TTexture* texture)
{
  // Passing null does not unbind anything: the unit keeps the texture it had.
  if (texture == nullptr)
    return;
  SetUniform(this, name, [&] {
    const TContextShaderVariable* v = FindVariable(name);
    if (v == nullptr)
      return;
    // The unit was assigned to the variable beforehand, so two samplers with different units can
    // be set one after the other without displacing each other.
    const int unit = v->TextureUnit;
    try
    {
      // Made again (with its bitmap's pixels) when it died with an earlier
      // context: its old name may be another texture's now.
      if (texture->HandleLost())
        texture->Initialize();
      // An engine texture binds to its own target (a cube map to
      // GL_TEXTURE_CUBE_MAP); a platform texture is always 2D.
      uint32_t binding = 0, target = GL_TEXTURE_2D;
      const auto* engine = dynamic_cast<const TKarvonaTexture*>(texture);
      if (engine != nullptr)
        engine->GetBindingAndKind(binding, target);
      // The unit must be made active before the bind, because glBindTexture acts on the active
      // unit. It stays active afterwards.
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
      glBindTexture(target, texture->Handle());
      // A sampler uniform takes the plain unit number, such as 3, not GL_TEXTURE3 and not the
      // texture's name.
      glUniform1i(v->Index, unit);
      // A 3D image not yet handed over for sampling is also written as an
      // image: the same unit number names its image unit.
      if (engine != nullptr && engine->Kind == TKarvonaTextureKind::ImageTexture3D && !engine->ImageAccessable)
        glBindImageTexture(static_cast<GLuint>(unit), texture->Handle(), engine->CurrentMipMapLevel, GL_TRUE, 0,
                           GL_READ_WRITE, GL_RGBA8);
    }
    catch (const Exception& e)
    {
      // Wrapped once here so the message speaks of the texture; SetUniform then decides whether
      // the exception leaves the method.
      RaiseContextException(this, "Failed to initialize texture: %s", {e.Message()});
    }
  });
}

// GL reads sixteen floats in a row from m11. GL_FALSE means no transposing, so the first four in
// memory become the first column.
void TKarvonaContextOpenGLES::DoSetShaderVariableMatrix(const std::string& name, const TMatrix3D& matrix)
{
  SetUniform(this, name, [&] {
    // One matrix is given: setting Size of them would read past it.
    if (const TContextShaderVariable* v = FindVariable(name))
      glUniformMatrix4fv(v->Index, 1, GL_FALSE, &matrix.m11);
  });
}

void TKarvonaContextOpenGLES::DoSetShaderVariableInt(const std::string& name, std::span<const int32_t> values)
{
  SetUniform(this, name, [&] {
    const TContextShaderVariable* v = FindVariable(name);
    if (v == nullptr || values.empty())
      return;
    // Kind 6 takes the first value only, and kind 7 sends as many as the caller gives. Other kinds
    // are left unchanged.
    const auto kind = static_cast<uint8_t>(v->Kind);
    if (kind == 6)
      glUniform1i(v->Index, values[0]);
    else if (kind == 7)
      glUniform1iv(v->Index, static_cast<GLsizei>(values.size()), values.data());
  });
}

int TKarvonaContextOpenGLESClass::PlatformDirectStateAccess() const
{
  // Zero means not asked yet, so the fallback must be a nonzero 1 or the extensions would be
  // searched on each call. The EXT extension wins when both exist, and the pixel-store push treats
  // 1000 and 2000 alike as direct state access.
  if (DirectStateAccessLevel == 0)
  {
    const TExtensions& extensions = GetExtensions();
    DirectStateAccessLevel = extensions.GetExtension("GL_EXT_direct_state_access")   ? 2000
                             : extensions.GetExtension("GL_ARB_direct_state_access") ? 1000
                                                                                     : 1;
  }
  return DirectStateAccessLevel;
}

// Works on the texture bound to textureKind on the active unit; the texture argument only supplies
// the wanted filters, so it must be the one that is bound.
void TKarvonaContextOpenGLESClass::PlatformSetTextureFiltering(TTexture* texture, TTextureStyles styles,
                                                               uint32_t textureKind, uint32_t internalFormat) const
{
  if (texture == nullptr)
    return;
  const bool mipMaps = styles.Contains(TTextureStyle::MipMaps);
  if (TPixelFormatExHelper::IsIntegerTexture(static_cast<intptr_t>(internalFormat)))
  {
    // GL cannot interpolate integer texels, and a linear filter would make such a texture
    // incomplete. The texture's own filter settings are therefore ignored.
    glTexParameteri(textureKind, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(textureKind, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  }
  else
  {
    const bool nearestMag = texture->MagFilter() == TTextureFilter::Nearest;
    const bool nearestMin = texture->MinFilter() == TTextureFilter::Nearest;
    glTexParameteri(textureKind, GL_TEXTURE_MAG_FILTER, nearestMag ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(textureKind, GL_TEXTURE_MIN_FILTER,
                    mipMaps ? (nearestMin ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR)
                            : (nearestMin ? GL_NEAREST : GL_LINEAR));
  }
  if (mipMaps)
  {
    glTexParameteri(textureKind, GL_TEXTURE_BASE_LEVEL, 0);
    // Levels 0 to 16 cover a side of 65536 texels, which halves to 1 in 16 steps. Smaller textures
    // end sooner: one of 256 uses levels 0 to 8.
    glTexParameteri(textureKind, GL_TEXTURE_MAX_LEVEL, 16);
  }
}

void TKarvonaContextOpenGLESClass::PlatformUnsetPixelState() const
{
  // Pairs with the push in PlatformSetPixelState, which records the stack depth. A push from depth
  // 0 records 1, the pop reads back 0, and a further call does nothing instead of underflowing the
  // GL stack.
  if (ClientAttribStackDepth > 0)
  {
    glPopClientAttrib();
    ClientAttribStackDepth = Integer(GL_CLIENT_ATTRIB_STACK_DEPTH);
  }
}

std::string TKarvonaContextOpenGLESClass::PlatformGetVendorName() const { return GLText(GL_VENDOR); }
std::string TKarvonaContextOpenGLESClass::PlatformGetRendererName() const { return GLText(GL_RENDERER); }
std::string TKarvonaContextOpenGLESClass::PlatformGetVersion() const { return GLText(GL_VERSION); }
std::string TKarvonaContextOpenGLESClass::PlatformGetExtensionString() const { return GLText(GL_EXTENSIONS); }
bool TKarvonaContextOpenGLESClass::PlatformHasAnyErrors() const { return AnyGLErrors(); }

bool TKarvonaContextOpenGLESClass::PlatformHasAnyErrors(int64_t& errorCode) const
{
  errorCode = CollectGLErrors();
  return errorCode != 0;
}

// Returns 0 when there is no valid context, so callers have to treat 0 as unknown rather than as a
// real limit.
int TKarvonaContextOpenGLESClass::PlatformMaxTextureSize() const { return Valid() ? Integer(GL_MAX_TEXTURE_SIZE) : 0; }
int TKarvonaContextOpenGLESClass::PlatformMaxTexture3DSize() const { return Valid() ? Integer(GL_MAX_3D_TEXTURE_SIZE) : 0; }

int TKarvonaContextOpenGLESClass::PlatformTextureUnitCount() const
{
  return Valid() ? Integer(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}

// Asks GL without testing Valid(), as do the four limits below, so a context must already be
// current.
int TKarvonaContextOpenGLESClass::PlatformMaxTextureImageUnits() const { return Integer(GL_MAX_TEXTURE_IMAGE_UNITS); }
int TKarvonaContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const { return Integer(GL_MAX_VERTEX_UNIFORM_BLOCKS); }
int TKarvonaContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const { return Integer(GL_MAX_FRAGMENT_UNIFORM_BLOCKS); }
int TKarvonaContextOpenGLESClass::PlatformMaxUniformBlockSize() const { return Integer(GL_MAX_UNIFORM_BLOCK_SIZE); }
int TKarvonaContextOpenGLESClass::PlatformMaxDrawBuffers() const { return Integer(GL_MAX_DRAW_BUFFERS); }

void TKarvonaContextOpenGLESClass::DoInitializeShader(TContextShader& shader) const
{
  if (!Valid())
    throw Exception("TKarvonaContextOpenGLES.CreateFromTexture failed - invalid context");
  if (!TKarvonaContextClass::IsContextAvailable())
    return;
  // The source for the class's own shader architecture is preferred, with GLSL as the fallback. If
  // neither is there or the source is not defined, the shader keeps the handle it had.
  const TContextShaderSource* source = shader.GetSourceByArch(GetShaderArch());
  if (source == nullptr)
    source = shader.GetSourceByArch(TContextShaderArch::GLSL);
  if (source == nullptr || !source->IsDefined())
    return;
  const auto kind = static_cast<uint8_t>(shader.Kind());
  // Ordinals 0, 2, 3 and 4 have their own stage; 1 and any other value compile as a fragment
  // shader.
  const GLenum type = kind == 0   ? GL_VERTEX_SHADER
                      : kind == 2 ? GL_GEOMETRY_SHADER
                      : kind == 3 ? GL_TESS_EVALUATION_SHADER
                      : kind == 4 ? GL_TESS_CONTROL_SHADER
                                  : GL_FRAGMENT_SHADER;
  shader.SetHandle(static_cast<TContextShaderHandle>(TKarvonaContext::CompileShaderSource(type, source->Code)));
}

void TKarvonaContextOpenGLESClass::DoFinalizeShader(TContextShader& shader) const
{
  const TContextShaderHandle handle = shader.Handle();
  // Cleared before anything can fail or return, so a second call finds 0 and does not delete the
  // name twice. Without a context the name is simply forgotten.
  shader.SetHandle(0);
  if (handle == 0 || !TKarvonaContextClass::IsContextAvailable())
    return;
  // The programs linked from it go first: the cache finds programs by
  // shader names, and this name may be given out again.
  TKarvonaContext::FreeProgramsOfShader(handle);
  glDeleteShader(handle);
  RaiseOnGLError(nullptr, "DoFinalizeShader");
}
