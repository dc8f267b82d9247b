/*
 * Builds a renderer's shared context over a composite texture and runs the opaque, translucent and
 * compositing steps of a frame through it. The base class takes size and scale from the viewport
 * or pass controller owning it; later changes go through Rebuild, which waits while a frame holds
 * the renderer. The composite renderer adds textures and internal pass controllers, and Composite
 * runs them in turn: voxels, global illumination and its blur, emissive blur, deferred composite,
 * FXAA. Handlers on the way may free the renderer or its context, so such steps ask a guard before
 * touching members again.
 */
#include "lib/rendering/Karvona.Renderer.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Karvona.Controller.Passes.EmissiveBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.FXAA.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/ContextManager.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Puts the name of the failed stage in front of the message. The caught type is lost: the caller
// sees a plain Exception whatever was raised, and something thrown that is neither of the two
// kinds passes through unchanged.
template <class Step>
void Rethrow(const char* prefix, Step step)
{
  try
  {
    step();
  }
  catch (const Exception& e)
  {
    throw Exception(std::string(prefix) + e.Message());
  }
  catch (const std::exception& e)
  {
    throw Exception(std::string(prefix) + e.what());
  }
}

// The source counts in full and only the destination's factor varies, so a slot ends up as src +
// dst * factor. With bfOneMinusSrcAlpha, alpha 0.25 drawn over 0.8 gives 0.25 + 0.8 * 0.75 = 0.85;
// with bfOne the two are simply summed.
TBlendSetting Blend(TBlendFactor colorDst, TBlendFactor alphaDst)
{
  return TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, colorDst, TBlendFactor::bfOne,
                               alphaDst);
}
} // namespace

// --- TRenderer ----------------------------------------------------------

TRenderer::TRenderer(const std::string& id, TComponent* owner, TRendererFlags flags,
                     TOnRendererCreateCompositeTexture compositeTextureEvent)
  : FId(id), FFlags(flags), FRenderTargets{TRenderTarget::Color_0}, FOwner(owner),
    FOnCreateCompositeTexture(std::move(compositeTextureEvent))
{
}

// Kept out of the constructor because CreateContext has an override in the composite renderer,
// which a base constructor could not reach. Only the context is made here; the render targets come
// later, from Rebuild or AttachRenderTargets. With an owner of neither kind nothing is made at
// all.
void TRenderer::AfterConstruction()
{
  if (auto* viewport = dynamic_cast<TKarvonaViewport*>(FOwner.Get()))
  {
    // Rounded to the nearest pixel, halves away from zero: a width of 799.5 becomes 800, one of
    // 799.4 becomes 799.
    FSize = {int(std::lround(viewport->Width())), int(std::lround(viewport->Height()))};
    FScale = viewport->ViewportScale();
    CreateContext();
  }
  else if (auto* controller = dynamic_cast<TKarvonaRenderPassController*>(FOwner.Get()))
  {
    FSize = controller->ViewportSize();
    FScale = controller->ViewportScale();
    CreateContext();
  }
}

TRenderer::~TRenderer()
{
  FLifetime.End();
  // Virtual steps no longer reach overrides here; the composite renderer
  // destroys its own targets in its destructor.
  FreeContext();
}

void TRenderer::SetSize(const TPoint& value)
{
  if (!(value == FSize))
    Rebuild(value, FScale);
}

void TRenderer::SetScale(float value)
{
  if (value != FScale)
    Rebuild(FSize, value);
}

// Null both when there is no context and when the shared one is not of the engine's class. The
// frame steps test this one answer and do nothing on null.
TKarvonaContext* TRenderer::EngineContext() const
{
  return dynamic_cast<TKarvonaContext*>(FSharedContext.Get());
}

TFrameBufferObject* TRenderer::DefaultFrameBuf() const
{
  TKarvonaContext* context = EngineContext();
  return context != nullptr ? context->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const
{
  TKarvonaContext* context = EngineContext();
  return context != nullptr ? context->TranslucentBuf() : nullptr;
}

// Answers the viewport whose frame is using this renderer at the moment, or null when it may be
// rebuilt at once. A renderer owned by a pass controller counts as in use while that controller
// holds it, not for the whole of the viewport's drawing.
TKarvonaViewport* TRenderer::HoldingViewport() const
{
  TComponent* owner = FOwner.Get();
  if (auto* viewport = dynamic_cast<TKarvonaViewport*>(owner))
    return viewport->Drawing() ? viewport : nullptr;
  if (auto* controller = dynamic_cast<TKarvonaRenderPassController*>(owner))
    return controller->RendererHeld() ? controller->Viewport() : nullptr;
  return nullptr;
}

// Replaces the context, and with it the targets, for a new size or scale. A rebuild in the middle
// of a frame would destroy the context being drawn with, so the request is parked then and FSize
// and FScale keep describing the context that exists.
void TRenderer::Rebuild(const TPoint& size, float scale)
{
  if (TKarvonaViewport* viewport = HoldingViewport())
  {
    FPendingSize = size;
    FPendingScale = scale;
    // The exchange answers the old flag, so the viewport is told once and later requests only
    // replace the parked numbers. Asking for 800 x 600 and then 1024 x 768 in one frame registers
    // once and rebuilds once, at 1024 x 768.
    if (!std::exchange(FRebuildPending, true))
      viewport->RebuildAfterFrame(*this);
    return;
  }
  // Lowered before the early return below, so a rebuild that runs at once also cancels a parked
  // one.
  FRebuildPending = false;
  // Measured against the context itself, not against FSize: a missing context matches nothing and
  // is built even when the size has not changed.
  if (FSharedContext && FSharedContext->Width() == size.X && FSharedContext->Height() == size.Y &&
      FSharedContext->Scale() == scale)
    return;
  FSize = size;
  FScale = scale;
  // The composite texture's handler may free the renderer.
  const TGuarded<TRenderer> self(this);
  CreateContext();
  if (self)
    CreateRenderTargets();
}

// Carries out what Rebuild parked. If a direct rebuild came in between, the flag is already down
// and the old numbers are not applied.
void TRenderer::RebuildAsAsked()
{
  if (FRebuildPending)
    Rebuild(FPendingSize, FPendingScale);
}

// Takes everything down before building anew: targets, context, composite texture, then the new
// texture and a context over it. Each stage is wrapped on its own, so the message tells which one
// failed. The render targets are not made again here; that is left to the caller.
void TRenderer::CreateContext()
{
  Rethrow("Failed to destroy renderer context, before creating a new one - ", [&] {
    // Comes before FreeContext because the composite renderer detaches its textures from the
    // context's buffers, which must still exist. The argument false means the internal controllers
    // are really freed and not just forgotten.
    DestroyRenderTargets(false);
    FreeContext();
  });
  TTexture* texture = nullptr;
  // Its handler may free the renderer: no context is made for it then; or
  // build it again, which wins.
  const TGuarded<TRenderer> self(this);
  // Numbers this build so that a nested one can be noticed. If this is build 5 and the handler
  // sets a new size, the nested call counts to 6 and makes its own context; back here 6 differs
  // from 5 and the outer call leaves that context alone.
  const uint64_t build = ++FBuilds;
  Rethrow("Failed to create renderer composite texture - ", [&] { texture = BuildCompositeTexture(); });
  // The guard is asked first: FBuilds is a member and cannot be read once the renderer is gone.
  if (!self || FBuilds != build)
    return;
  Rethrow("Failed to create renderer context - ", [&] {
    TContext3D* context = TContextManager::CreateFromTexture(texture, FMultisample, true);
    FSharedContext.Reset(context);
    FContextMade = context != nullptr;
  });
}

// Deletes the bitmap only while the ownership flag is up, then clears pointer and flag together,
// so a second call does nothing.
void TRenderer::FreeCompositeTexture()
{
  if (FOwnsCompositeTexture)
    delete FCompositeTexture;
  FCompositeTexture = nullptr;
  FOwnsCompositeTexture = false;
}

// Answers the texture the context will draw into: the bitmap supplied by the event if there is
// one, otherwise an RGBA8 render target of the renderer's size. Null comes back when the renderer
// was freed or built again on the way, and the caller tells these cases apart with its own guard
// and build number.
TTexture* TRenderer::BuildCompositeTexture()
{
  FreeCompositeTexture();
  TKarvonaTextureBitmap* supplied = nullptr;
  // Copied before the event runs, since the handler may change the members or free the renderer;
  // the handler and the default bitmap thus work from the same numbers.
  const TPoint size = FSize;
  const float scale = FScale;
  const uint64_t build = FBuilds;
  if (!FireEvent({this}, FOnCreateCompositeTexture, nullptr, size, scale, supplied))
    return nullptr;
  if (FBuilds != build)
  {
    // The step built the renderer again (a new size), with a texture of its
    // own: this one is not taken.
    delete supplied;
    return nullptr;
  }
  // A supplied bitmap belongs to the renderer from here on and is deleted with it. It is used as
  // it comes: neither its size nor its scale is set here.
  if (supplied != nullptr)
  {
    FCompositeTexture = supplied;
    FOwnsCompositeTexture = true;
    return FCompositeTexture->Texture();
  }
  auto* bitmap = new TKarvonaTextureBitmap();
  bitmap->KeepPrivate();
  // Stored before it is set up, so that the renderer already owns it: if a setup step raises, the
  // next FreeCompositeTexture deletes it, and if a handler frees the renderer, the bitmap goes
  // too.
  FCompositeTexture = bitmap;
  FOwnsCompositeTexture = true;
  // The bitmap's change events may free the renderer, and the bitmap with
  // it: nothing is built then.
  const TGuarded<TRenderer> self(this);
  bitmap->BeginSetup();
  try
  {
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(TKarvonaTextureDataType::dtUnsignedByte);
    bitmap->SetSize(size.X, size.Y);
    if (self)
      bitmap->SetBitmapScale(scale);
  }
  catch (...)
  {
    // Closes the setup opened above, but only while the renderer lives, because the bitmap dies
    // with it.
    if (self)
      bitmap->EndSetup();
    throw;
  }
  if (!self)
    return nullptr;
  bitmap->EndSetup();
  if (!self)
    return nullptr;
  TTexture* texture = bitmap->Texture();
  if (auto* engine = dynamic_cast<TKarvonaTexture*>(texture))
    engine->SetTextureScale(scale);
  return texture;
}

// The base class has no targets to make. The call still matters to overrides that begin with this
// one: it reaches their own DestroyRenderTargets, so they start with the old passes and textures
// gone.
void TRenderer::CreateRenderTargets()
{
  DestroyRenderTargets(false);
}

void TRenderer::DestroyRenderTargets(bool) {}

// The context was made from the composite texture, so it goes first; the other order would leave
// it, for a moment, on a deleted texture.
void TRenderer::FreeContext()
{
  FSharedContext.Reset();
  FContextMade = false;
  FreeCompositeTexture();
}

void TRenderer::Apply()
{
  if (EngineContext() == nullptr)
    return;
  // Building the targets makes passes whose handlers may free this renderer
  // or its context.
  const TGuarded<TRenderer> self(this);
  AttachRenderTargets();
  if (!self)
    return;
  // Fetched again instead of kept from the test above, since attaching the targets may have
  // replaced or removed the context.
  if (TKarvonaContext* context = EngineContext())
    context->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset()
{
  if (TKarvonaContext* context = EngineContext())
  {
    if (context->DefaultFrameBuf() != nullptr)
      context->DefaultFrameBuf()->Reset();
    if (context->TranslucentBuf() != nullptr)
      context->TranslucentBuf()->Reset();
  }
}

void TRenderer::BeginMainRenderPass(const TMatrix3D& camera, float angleOfView)
{
  if (TKarvonaContext* context = EngineContext())
  {
    context->BeginSceneRendering();
    // Scissoring is switched off so that a clip rectangle left on by earlier drawing cannot cut
    // the scene.
    context->SetContextState(TContextState::csScissorOff);
    context->SetCameraMatrix(camera);
    context->SetCameraAngleOfView(angleOfView);
  }
}

void TRenderer::EndMainRenderPass()
{
  if (TKarvonaContext* context = EngineContext())
    context->EndSceneRendering();
}

// The common opening of an opaque step: states, default buffer, scene, blending off, and then the
// caller's own clearing and slot setup. The callback runs with the buffer bound and whether or not
// the scene began; it is skipped when there is no default buffer. EndOpaqueRendering must follow
// to unbind the buffer and end the scene.
bool TRenderer::BeginOpaqueOnDefaultBuffer(
  const std::function<void(TKarvonaContext&, TFrameBufferObject&)>& prepareTargets)
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return false;
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  context->BindDefaultBuffer();
  bool result = context->BeginSceneRendering();
  context->DisableBlendingBuffers();
  if (TFrameBufferObject* fbo = context->DefaultFrameBuf())
    prepareTargets(*context, *fbo);
  return result;
}

bool TRenderer::BeginOpaqueRendering()
{
  return BeginOpaqueOnDefaultBuffer([this](TKarvonaContext&, TFrameBufferObject& fbo) {
    // A colour clear names a draw-buffer slot: the slots are set first, so
    // a target drawn again after a pause starts clean.
    const TRenderTargets drawn = DrawnTargets();
    fbo.Prepare(drawn);
    // Position, normals and emissive start at zero, the others at the fill
    // colour: each target is cleared once.
    TRenderTargets filled = drawn, zeroed;
    // Splits the drawn slots into two groups. With Color_0 to Color_4 drawn, Color_0, Color_1 and
    // depth take the first clear and Color_2 to Color_4 the second. With only Color_0 and Color_1
    // drawn, the second group stays empty.
    for (const TRenderTarget target : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
    {
      filled.Exclude(target);
      if (drawn.Contains(target))
        zeroed.Include(target);
    }
    // Depth joins the first group alone, so it is cleared once, to 1.0, the far end of the range.
    filled.Include(TRenderTarget::Depth);
    fbo.Clear(filled, FColor, 1.0f, 0, false);
    fbo.Clear(zeroed, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, false);
  });
}

void TRenderer::EndOpaqueRendering()
{
  if (TKarvonaContext* context = EngineContext())
  {
    context->UnbindDefaultBuffer();
    context->EndSceneRendering();
  }
}

// Draws into a buffer of its own, which the deferred composite later joins with the opaque image.
// The buffer is pushed as well as bound, so EndTranslucentRendering can return to the one that was
// current before.
bool TRenderer::BeginTranslucentRendering()
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return false;
  context->SetTranslucentRendering(true);
  context->SetContextState(TContextState::csZTestOn);
  TFrameBufferObject* fbo = context->TranslucentBuf();
  if (fbo != nullptr)
  {
    context->PushFBO(fbo);
    fbo->Bind(context);
    // Only slots 0 and 1 are cleared. In the forward renderer this buffer's slots 2 to 4 are the
    // very textures the opaque step has just filled with positions, normals and emissive light,
    // and clearing them would wipe that result.
    fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1}, TAlphaColorF(0, 0, 0, 0), 1.0f, 0,
               false);
  }
  bool result = context->BeginSceneRendering();
  context->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
  context->EnableBlendingBuffers();
  // Slot 0 adds up whatever is drawn: 0.3 and 0.5 give 0.8.
  context->SetBlendingByIndex(0, Blend(TBlendFactor::bfOne, TBlendFactor::bfOne));
  // Slot 1 gathers coverage from zero, in a way that does not depend on drawing order. Alpha 0.3
  // and then 0.5 gives 0.5 + 0.3 * 0.5 = 0.65; 0.5 and then 0.3 gives 0.3 + 0.5 * 0.7 = 0.65 as
  // well.
  context->SetBlendingByIndex(1, Blend(TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOneMinusSrcAlpha));
  for (uint32_t i = 2; i <= 4; ++i)
    context->SetBlendingByIndex(i, Blend(TBlendFactor::bfOne, TBlendFactor::bfOne));
  if (fbo != nullptr)
    fbo->Prepare(DrawnTargets());
  return result;
}

void TRenderer::EndTranslucentRendering()
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return;
  context->EndSceneRendering();
  if (TFrameBufferObject* fbo = context->TranslucentBuf())
  {
    fbo->Unbind(context);
    // Popped only while this buffer is still the current one, so that a buffer somebody else
    // pushed is not taken off the stack.
    if (context->GetCurrentlyBoundBuffer() == fbo)
      context->PopFBO();
  }
  context->SetTranslucentRendering(false);
  context->FetchMemoryBarrierBit();
  context->SetContextState(TContextState::csAlphaBlendOff);
}

// --- TLegacyRenderer ----------------------------------------------------

bool TLegacyRenderer::BeginOpaqueRendering()
{
  // The composite texture itself is attached as Color_0, so the opaque picture lands in it
  // directly, with no pass in between. All slots and depth share one clear, in the fill colour.
  return BeginOpaqueOnDefaultBuffer([this](TKarvonaContext& context, TFrameBufferObject& fbo) {
    TRenderTargets targets = FRenderTargets;
    targets.Include(TRenderTarget::Depth);
    fbo.Clear(targets, FColor, 1.0f, 0, false);
    if (FCompositeTexture != nullptr)
      context.AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    fbo.Prepare(FRenderTargets);
  });
}

void TLegacyRenderer::EndOpaqueRendering()
{
  TRenderer::EndOpaqueRendering();
}

// Draws over the opaque picture in the same default buffer, which is why nothing is cleared here
// and why the shared depth still hides what lies behind opaque objects.
bool TLegacyRenderer::BeginTranslucentRendering()
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return false;
  context->SetTranslucentRendering(true);
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  context->BindDefaultBuffer();
  bool result = context->BeginSceneRendering();
  context->EnableBlendingBuffers();
  // Keeps colours within range: a source of 0.4 over 0.5 gives 0.4 + 0.5 * 0.6 = 0.7, and two
  // values between 0 and 1 can never pass 1.
  context->SetBlendingByIndex(0, Blend(TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOneMinusSrcAlpha));
  if (TFrameBufferObject* fbo = context->DefaultFrameBuf())
    fbo->Prepare(FRenderTargets);
  return result;
}

void TLegacyRenderer::EndTranslucentRendering()
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return;
  context->UnbindDefaultBuffer();
  context->EndSceneRendering();
  context->SetTranslucentRendering(false);
}

// --- TCompositeRenderer -------------------------------------------------

namespace
{
// Indexed by the value of TCompositeInternalPass, so the order must follow that enumeration; a new
// pass needs its suffix at the matching place.
const char* const InternalSuffixes[] = {"_DeferredComposite_", "_EmissiveBlur_", "_Voxelize_",
                                        "_GlobalIllum_",       "_GlobalIllumBlur_", "_FXAA_"};
} // namespace

TCompositeRenderer::TCompositeRenderer(const std::string& id, TComponent* owner, TRendererFlags flags,
                                       TOnRendererCreateCompositeTexture compositeTextureEvent)
  : TRenderer(id, owner, flags, std::move(compositeTextureEvent))
{
  FRenderTargets = {TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2, TRenderTarget::Color_3,
                    TRenderTarget::Color_4};
}

TCompositeRenderer::~TCompositeRenderer()
{
  // The owner being destroyed frees its internal controllers itself;
  // otherwise each renderer change would leave six controllers behind.
  TComponent* owner = FOwner.Get();
  // A missing owner is treated like one being destroyed: the controllers are then forgotten here,
  // not freed.
  const bool ownerGoing = owner == nullptr || owner->IsDestroying();
  // A destructor cannot raise: a handler's raise while a controller goes is
  // logged, and the next one goes all the same.
  for (size_t i = 0; i < FControllers.size(); ++i)
    FreeWithoutRaising("a render-pass controller",
                       [this, i, ownerGoing] { DestroyInternalController(TCompositeInternalPass(i), ownerGoing); });
  for (auto& texture : FTextures)
    texture.reset();
}

TKarvonaRenderPassController* TCompositeRenderer::InternalController(TCompositeInternalPass kind) const
{
  return FControllers[size_t(kind)].Get();
}

// Kept within 1 to 10000, so 0.2 becomes 1. Without a context the value only waits in the field,
// and CreateContext hands it to the next one.
void TCompositeRenderer::SetTranslucentDistance(float value)
{
  FTranslucentDistance = std::clamp(value, 1.0f, 10000.0f);
  if (TKarvonaContext* context = EngineContext())
    context->SetTranslucentDistance(FTranslucentDistance);
}

// Follows the pattern of the setters below: the value is stored first and passed on only if the
// controller exists. The Create steps read the stored values again, so a setting made early, or
// before a rebuild, is not lost.
void TCompositeRenderer::SetSaturation(const TPoint3D& value)
{
  FSaturation = value;
  if (auto* composite = dynamic_cast<TKarvonaRenderPassDeferredComposite*>(DeferredCompositeCtrl()))
    composite->SetSaturation(value);
}

// Zero turns the blur off: RenderEmissiveBlur then hands on the emissive image as it is. Both the
// composite and the blur pass hold a copy of the amount, so both are told.
void TCompositeRenderer::SetEmissiveBlur(int value)
{
  FEmissiveBlur = std::clamp(value, 0, TCompositeLimits::EmissiveBlur);
  if (auto* composite = dynamic_cast<TKarvonaRenderPassDeferredComposite*>(DeferredCompositeCtrl()))
    composite->SetEmissiveBlur(FEmissiveBlur);
  if (auto* blur = dynamic_cast<TKarvonaRenderPassEmissiveBlur*>(EmissiveBlurCtrl()))
    blur->SetBlurAmount(float(FEmissiveBlur));
}

// Zero switches global illumination off. The voxel size is left alone in that case, so going back
// to the former detail finds the voxel texture already at the right size.
void TCompositeRenderer::SetGlobalIllumDetail(int value)
{
  FGlobalIllumDetail = std::clamp(value, 0, TCompositeLimits::GlobalIllumDetail);
  const bool enabled = FGlobalIllumDetail > 0;
  if (auto* voxelize = dynamic_cast<TKarvonaRenderPassVoxelize*>(InternalController(TCompositeInternalPass::Voxelize)))
  {
    if (enabled)
    {
      int detail = FGlobalIllumDetail;
      // Given a local copy of the detail, so the clamped field stays as it is whatever the call
      // does with its argument.
      const int size = TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(SharedContext(), detail);
      // A new size makes a new voxel texture; the same size keeps it. The
      // pass's new renderer tells its composite image's handler, which may
      // free this renderer and its passes: nothing more is set then.
      if (size != voxelize->VoxelSize())
      {
        const TGuarded<TKarvonaRenderPassController> pass(voxelize);
        voxelize->SetVoxelSize(size);
        if (!pass)
          return;
      }
    }
    voxelize->SetEnabled(enabled);
  }
  for (auto kind : {TCompositeInternalPass::GlobalIllum, TCompositeInternalPass::GlobalIllumBlur})
    if (TKarvonaRenderPassController* controller = InternalController(kind))
      controller->SetEnabled(enabled);
}

// Zero leaves out the blur pass, and Composite then reads the illumination pass directly.
void TCompositeRenderer::SetGlobalIllumSoftness(float value)
{
  FGlobalIllumSoftness = std::clamp(value, 0.0f, TCompositeLimits::GlobalIllumSoftness);
  if (auto* blur = dynamic_cast<TKarvonaRenderPassBlur*>(InternalController(TCompositeInternalPass::GlobalIllumBlur)))
    blur->SetBlurAmount(FGlobalIllumSoftness);
}

void TCompositeRenderer::SetShadowStrength(float value)
{
  FShadowStrength = std::clamp(value, 0.0f, TCompositeLimits::ShadowStrength);
  if (auto* illum = dynamic_cast<TKarvonaRenderPassGlobalIllum*>(GlobalIllumCtrl()))
    illum->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(float value)
{
  FReflectionStrength = std::clamp(value, 0.0f, TCompositeLimits::ReflectionStrength);
  if (auto* illum = dynamic_cast<TKarvonaRenderPassGlobalIllum*>(GlobalIllumCtrl()))
    illum->SetReflectionStrength(FReflectionStrength);
}

void TCompositeRenderer::SetFXAA(int value)
{
  FXAASteps = std::clamp(value, 0, TCompositeLimits::FXAA);
  if (TKarvonaRenderPassController* controller = InternalController(TCompositeInternalPass::FXAA))
    controller->SetIterations(FXAASteps);
}

void TCompositeRenderer::CreateContext()
{
  // Set before the base call, which fires the composite texture's event and may return with this
  // renderer gone. A new context knows nothing of the translucent distance, so it is set again
  // afterwards.
  const TGuarded<TRenderer> self(this);
  TRenderer::CreateContext();
  if (!self)
    return;
  if (TKarvonaContext* context = EngineContext())
    context->SetTranslucentDistance(FTranslucentDistance);
}

TKarvonaViewport* TCompositeRenderer::OwnerViewport() const
{
  if (auto* viewport = dynamic_cast<TKarvonaViewport*>(FOwner.Get()))
    return viewport;
  if (auto* controller = dynamic_cast<TKarvonaRenderPassController*>(FOwner.Get()))
    return controller->Viewport();
  return nullptr;
}

// Replaces the controller of one kind: the old one is freed, and the new one belongs to the
// renderer's owner, with this renderer keeping only a reference in FControllers. The address at
// the end of the id keeps two renderers with the same FId apart: for FId "Main" the voxel pass
// becomes "Main_Voxelize_" followed by the address in decimal.
template <class T>
T* TCompositeRenderer::MakeInternalController(TCompositeInternalPass kind)
{
  DestroyInternalController(kind, false);
  // The generated text is the pass id; the component name stays empty,
  // since the address makes no valid name.
  const std::string id =
    FId + InternalSuffixes[size_t(kind)] + std::to_string(reinterpret_cast<uintptr_t>(this));
  T* controller = TKarvonaRenderPassController::Create<T>(FOwner.Get(), id);
  controller->SetViewportSizeAndScaleWithoutResize(OwnerViewport(), FSize, FScale);
  FControllers[size_t(kind)] = controller;
  return controller;
}

void TCompositeRenderer::CreateDeferredCompositeCtrl()
{
  DestroyDeferredCompositeCtrl(false);
  if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl))
    return;
  auto* composite = MakeInternalController<TKarvonaRenderPassDeferredComposite>(TCompositeInternalPass::DeferredComposite);
  composite->SetLentRenderer(this);
  composite->SetSaturation(FSaturation);
  composite->SetEmissiveBlur(FEmissiveBlur);
}

void TCompositeRenderer::CreateEmissiveBlurCtrl()
{
  DestroyEmissiveBlurCtrl(false);
  if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur))
    return;
  auto* blur = MakeInternalController<TKarvonaRenderPassEmissiveBlur>(TCompositeInternalPass::EmissiveBlur);
  blur->SetBlurAmount(float(FEmissiveBlur));
}

// Made in the order in which they feed each other: the illumination pass is handed the voxel pass,
// and the blur the illumination pass. With a detail of 0 they are still made, but disabled, so
// SetGlobalIllumDetail can switch them on later without a rebuild.
void TCompositeRenderer::CreateGlobalIllumCtrls()
{
  DestroyGlobalIllumCtrls(false);
  if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum))
    return;
  const bool enabled = FGlobalIllumDetail > 0;
  auto* voxelize = MakeInternalController<TKarvonaRenderPassEmbeddedVoxelize>(TCompositeInternalPass::Voxelize);
  voxelize->SetEnabled(enabled);
  int detail = FGlobalIllumDetail;
  voxelize->SetVoxelSize(TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(SharedContext(), detail));
  // The ordinary setter registers the pass with the viewport; being
  // embedded, it never enters the context's pass table.
  if (TKarvonaViewport* viewport = OwnerViewport())
    voxelize->SetViewport(viewport);
  auto* illum = MakeInternalController<TKarvonaRenderPassEmbeddedGlobalIllum>(TCompositeInternalPass::GlobalIllum);
  illum->SetEnabled(enabled);
  illum->SetVoxelGeometry(voxelize);
  illum->SetShadowStrength(FShadowStrength);
  illum->SetReflectionStrength(FReflectionStrength);
  auto* blur = MakeInternalController<TKarvonaRenderPassGlobalIllumBlur>(TCompositeInternalPass::GlobalIllumBlur);
  blur->SetEnabled(enabled);
  blur->SetBlurAmount(FGlobalIllumSoftness);
  blur->SetGlobalIllumPass(illum);
}

void TCompositeRenderer::CreateFXAACtrl()
{
  DestroyFXAACtrl(false);
  TKarvonaRenderPassController* composite = DeferredCompositeCtrl();
  // FXAA reads the composite's image, so without a composite controller there is nothing to
  // smooth. This is also why this step comes last in CreateRenderTargets.
  if (composite == nullptr)
    return;
  auto* fxaa = MakeInternalController<TKarvonaRenderPassFXAA>(TCompositeInternalPass::FXAA);
  fxaa->SetIterations(FXAASteps);
  fxaa->SetInputPass(composite);
}

void TCompositeRenderer::DestroyDeferredCompositeCtrl(bool final)
{
  DestroyInternalController(TCompositeInternalPass::DeferredComposite, final);
}

void TCompositeRenderer::DestroyEmissiveBlurCtrl(bool final)
{
  DestroyInternalController(TCompositeInternalPass::EmissiveBlur, final);
}

// Goes in the reverse order of making, so a pass is gone before the one it reads from.
void TCompositeRenderer::DestroyGlobalIllumCtrls(bool final)
{
  DestroyInternalController(TCompositeInternalPass::GlobalIllumBlur, final);
  DestroyInternalController(TCompositeInternalPass::GlobalIllum, final);
  DestroyInternalController(TCompositeInternalPass::Voxelize, final);
}

void TCompositeRenderer::DestroyFXAACtrl(bool final)
{
  DestroyInternalController(TCompositeInternalPass::FXAA, final);
}

// Drops the pass record and the reference, and frees the controller as well unless final is set.
// Final is for an owner that is itself going and frees its own controllers; freeing them here too
// would do it twice.
void TCompositeRenderer::DestroyInternalController(TCompositeInternalPass kind, bool final)
{
  FPasses[size_t(kind)].reset();
  // Forgotten first: freeing it may reach this renderer again.
  TKarvonaRenderPassController* controller = FControllers[size_t(kind)].Get();
  FControllers[size_t(kind)].Reset();
  if (!final && controller != nullptr)
  {
    TKarvonaViewport* viewport = OwnerViewport();
    // The viewport must forget the pass before it is freed, or its list would keep a dead pointer;
    // a viewport already being destroyed is left alone.
    if (viewport != nullptr && !viewport->IsDestroying())
      viewport->RemoveRenderPass(controller);
    controller->Free();
  }
}

void TCompositeRenderer::CreateRenderTargets()
{
  TRenderer::CreateRenderTargets();
  // Each pass made here runs handlers (its renderer's, its material's) that
  // may free this renderer, with the viewport owning it: the build stops.
  const TGuarded<TRenderer> self(this);
  // While this is up, AttachRenderTargets returns early, so a handler that reaches it during the
  // build does not start a second one. The catch block lowers it again, or one failed build would
  // block attaching for good.
  FCreatingTargets = true;
  try
  {
    using TStep = void (TCompositeRenderer::*)();
    for (const TStep create : {&TCompositeRenderer::CreateDeferredCompositeCtrl,
                               &TCompositeRenderer::CreateEmissiveBlurCtrl,
                               &TCompositeRenderer::CreateGlobalIllumCtrls, &TCompositeRenderer::CreateFXAACtrl})
    {
      (this->*create)();
      if (!self)
        return;
    }
  }
  catch (...)
  {
    if (self)
      FCreatingTargets = false;
    throw;
  }
  FCreatingTargets = false;
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets))
    return;
  struct TSpec
  {
    TPixelFormatEx Components, Format;
    TKarvonaTextureDataType DataType;
    bool ScaledDown, Clamp;
  };
  // Row i describes FTextures[i], so rows cannot be swapped on their own. The fifth column gives a
  // fixed scale of 0.25 in place of FScale: with FScale at 2, five textures get 2 and the last one
  // still gets 0.25.
  const TSpec specs[6] = {
    {TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte, false, false},
    {TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtHalfFloat, false, false},
    {TPixelFormatEx::R16F, TPixelFormatEx::Alpha, TKarvonaTextureDataType::dtHalfFloat, false, false},
    {TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtHalfFloat, false, true},
    {TPixelFormatEx::RGB16F, TPixelFormatEx::BGR, TKarvonaTextureDataType::dtHalfFloat, false, false},
    {TPixelFormatEx::RGB8, TPixelFormatEx::BGR, TKarvonaTextureDataType::dtUnsignedByte, true, false},
  };
  for (size_t i = 0; i < 6; ++i)
  {
    auto texture = std::make_unique<TKarvonaTexture>();
    texture->SetStyle({TTextureStyle::RenderTarget});
    // The platform creates no GPU texture without a pixel format; the
    // engine settings below decide the real storage.
    texture->SetPixelFormat(TPixelFormat::BGRA);
    texture->StyleEx = {TTextureStyle::RenderTarget};
    texture->SetSize(FSize.X, FSize.Y);
    texture->Components = specs[i].Components;
    texture->Format = specs[i].Format;
    texture->DataType = specs[i].DataType;
    texture->SetTextureScale(specs[i].ScaledDown ? 0.25f : FScale);
    if (specs[i].Clamp)
    {
      // The engine's textures repeat by default; clamped, a sample just past one border reads the
      // border itself and not the opposite side of the image.
      texture->WrapS = TKarvonaTextureWrap::ClampToEdge;
      texture->WrapT = TKarvonaTextureWrap::ClampToEdge;
    }
    FTextures[i] = std::move(texture);
  }
}

// The passes go first, since they read the textures. Each texture is then detached from both
// buffers before it is deleted, so that no buffer keeps a deleted attachment. Without a context
// there is nothing to detach from, and the textures are just freed.
void TCompositeRenderer::DestroyRenderTargets(bool final)
{
  TRenderer::DestroyRenderTargets(final);
  DestroyDeferredCompositeCtrl(final);
  DestroyEmissiveBlurCtrl(final);
  DestroyGlobalIllumCtrls(final);
  DestroyFXAACtrl(final);
  TKarvonaContext* context = EngineContext();
  for (auto& texture : FTextures)
    if (texture)
    {
      if (context != nullptr)
      {
        if (context->DefaultFrameBuf() != nullptr)
          context->DefaultFrameBuf()->DetachTexture(texture.get());
        if (context->TranslucentBuf() != nullptr)
          context->TranslucentBuf()->DetachTexture(texture.get());
      }
      texture.reset();
    }
}

bool TCompositeRenderer::BeginOpaqueRendering()
{
  TKarvonaContext* context = EngineContext();
  // Composite leaves its own texture on this slot of the default buffer, so the albedo is put back
  // for every frame. It has to happen before the base step, which clears the slot.
  if (context != nullptr && AlbedoTexture() != nullptr)
    context->AttachTextureToDefaultBuffer(AlbedoTexture(), TRenderTarget::Color_0);
  return TRenderer::BeginOpaqueRendering();
}

TRenderTargets TCompositeRenderer::DrawnTargets() const
{
  TRenderTargets targets = TRenderer::DrawnTargets();
  // A controller's renderer hands its targets on (a refraction pass reads
  // its positions); the viewport's own are read only by its global
  // illumination and the composite's emissive term.
  if (dynamic_cast<TKarvonaViewport*>(FOwner.Get()) == nullptr || FGlobalIllumDetail > 0 || FEmissiveBlur > 0)
    return targets;
  for (const TRenderTarget target : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
    targets.Exclude(target);
  return targets;
}

// Makes the pass record of one kind on first use and keeps it for later frames. The firstUse step
// runs only when a record is new, to give the controller its starting inputs. A missing controller
// raises missingMessage; null is answered when firstUse cost the renderer or its context, so
// callers test for it. The record stays owned by FPasses.
TRenderPass* TCompositeRenderer::PassRecord(TCompositeInternalPass kind, const char* missingMessage,
                                            const std::function<void()>& firstUse)
{
  auto& pass = FPasses[size_t(kind)];
  // A record whose controller a user freed is made again, or raises.
  if (pass && pass->Controller() == nullptr)
    pass.reset();
  if (!pass)
  {
    TKarvonaRenderPassController* controller = InternalController(kind);
    if (controller == nullptr)
      throw Exception(missingMessage);
    pass = controller->CreateRenderPassInstance(FSharedContext.Get());
    if (firstUse)
    {
      // What it hands the controller tells the controller's material users.
      const TStepWatch watch(*this);
      firstUse();
      if (!watch)
        return nullptr;
    }
  }
  return pass.get();
}

// Runs voxels, illumination and blur in that order, each fed by the one before. It returns
// silently when the effect is off or something was freed on the way, so Composite asks its own
// watch afterwards.
void TCompositeRenderer::RenderGlobalIllum(PRenderContext renderContext)
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr || FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0)
    return;
  // A pass's render, or a change event of what is handed to a pass, may
  // free the viewport owning this renderer, or its context.
  const TStepWatch watch(*this);
  TRenderPass* voxels =
    PassRecord(TCompositeInternalPass::Voxelize, "renderer do not contain global illumination voxelize render-pass");
  // The voxel grid is made on first use and tells of its changes as it is
  // set up: made here, where a free is looked for, and not halfway through
  // a pass's draw.
  if (auto* voxelize = dynamic_cast<TKarvonaRenderPassVoxelize*>(InternalController(TCompositeInternalPass::Voxelize)))
  {
    static_cast<void>(voxelize->Voxels());
    if (!watch)
      return;
  }
  context->ExecuteRenderPass(voxels, renderContext);
  if (!watch)
    return;
  TRenderPass* illum =
    PassRecord(TCompositeInternalPass::GlobalIllum, "renderer do not contain global illumination render-pass",
               [this, &watch] {
                 auto* controller = static_cast<TKarvonaRenderPassGlobalIllum*>(GlobalIllumCtrl());
                 controller->SetPosition(PositionTexture());
                 // Asked after each hand-over: the handler may have freed the controller or put
                 // another in its place, and the pointer taken above would then be stale.
                 if (!watch || GlobalIllumCtrl() != controller)
                   return;
                 controller->SetNormals(NormalsTexture());
                 if (!watch || GlobalIllumCtrl() != controller)
                   return;
                 controller->SetVoxelGeometry(InternalController(TCompositeInternalPass::Voxelize));
               });
  if (illum == nullptr || GlobalIllumCtrl() == nullptr)
    return;
  watch.Context()->ExecuteRenderPass(illum, renderContext);
  // Freed by its own handler: nothing is left to blur.
  if (!watch || GlobalIllumCtrl() == nullptr)
    return;
  TRenderPass* blur = PassRecord(TCompositeInternalPass::GlobalIllumBlur,
                                 "renderer do not contain global illumination blurring render-pass", [this] {
                                   static_cast<TKarvonaRenderPassGlobalIllumBlur*>(
                                     InternalController(TCompositeInternalPass::GlobalIllumBlur))
                                     ->SetGlobalIllumPass(GlobalIllumCtrl());
                                 });
  // A softness of 0 skips only the drawing; the record has been made by then, so a later rise in
  // softness needs no setup.
  if (blur != nullptr && FGlobalIllumSoftness > 0)
    watch.Context()->ExecuteRenderPass(blur, renderContext);
}

// Answers the image the composite should add as emissive light: the plain one when blurring is
// off, the blurred one otherwise. Null means there is no context or that something was freed on
// the way, which the caller finds out from its own watch.
TTexture* TCompositeRenderer::RenderEmissiveBlur(PRenderContext renderContext)
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return nullptr;
  if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur <= 0)
    return EmissiveTexture();
  const TStepWatch watch(*this);
  TRenderPass* pass =
    PassRecord(TCompositeInternalPass::EmissiveBlur, "renderer do not contain emissive blur render-pass", [this] {
      static_cast<TKarvonaRenderPassEmissiveBlur*>(EmissiveBlurCtrl())->SetBlurAmount(float(FEmissiveBlur));
    });
  if (pass == nullptr)
    return nullptr;
  // Handed at every frame: a resize replaces the emissive image.
  if (auto* blur = static_cast<TKarvonaRenderPassEmissiveBlur*>(EmissiveBlurCtrl()))
    blur->SetEmissiveTexture(EmissiveTexture());
  if (!watch)
    return nullptr;
  watch.Context()->ExecuteRenderPass(pass, renderContext);
  if (!watch)
    return nullptr;
  // The blur's own handler may have freed it: the emissive image unblurred.
  auto* blur = static_cast<TKarvonaRenderPassEmissiveBlur*>(EmissiveBlurCtrl());
  return blur != nullptr ? blur->GetFinalOutputTexture() : EmissiveTexture();
}

// Must run after the deferred composite, whose output it takes as input. With zero steps nothing
// is drawn and the composite's image stays as it is.
void TCompositeRenderer::RenderFXAA(PRenderContext renderContext)
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr || FXAASteps <= 0)
    return;
  const TStepWatch watch(*this);
  TRenderPass* pass = PassRecord(TCompositeInternalPass::FXAA, "renderer do not contain fxaa render-pass", [this] {
    static_cast<TKarvonaRenderPassFXAA*>(InternalController(TCompositeInternalPass::FXAA))->SetIterations(FXAASteps);
  });
  if (pass == nullptr)
    return;
  // Handed at every frame: a resize replaces the composite image.
  TKarvonaRenderPassController* composite = DeferredCompositeCtrl();
  auto* fxaa = static_cast<TKarvonaRenderPassFXAA*>(InternalController(TCompositeInternalPass::FXAA));
  if (composite != nullptr && fxaa != nullptr)
    fxaa->SetCompositeInputTexture(composite->GetOutputTexture());
  if (watch)
    watch.Context()->ExecuteRenderPass(pass, renderContext);
}

void TCompositeRenderer::Composite(PRenderContext renderContext)
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return;
  // The passes below sample what the scene has just written, so every barrier bit is asked for
  // before the first of them runs.
  context->SetMemoryBarrierBits(AllMemoryBarriers());
  // Each step runs passes, or hands a pass its inputs (which tells the
  // pass material's users): a game's code there may free the viewport
  // owning this renderer, or its context, and the composite stops there.
  const TStepWatch watch(*this);
  RenderGlobalIllum(renderContext);
  if (!watch)
    return;
  TTexture* emissive = RenderEmissiveBlur(renderContext);
  if (!watch)
    return;
  // Raises when there is no composite controller, so the pointer taken from DeferredCompositeCtrl
  // below is not null.
  TRenderPass* pass =
    PassRecord(TCompositeInternalPass::DeferredComposite, "renderer do not contain composite render-pass");
  if (FCompositeTexture != nullptr)
    watch.Context()->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
  auto* composite = static_cast<TKarvonaRenderPassDeferredComposite*>(DeferredCompositeCtrl());
  // The composite controller freed by an input's handler takes its pass
  // record with it: nothing is composed.
  const auto handedOn = [&] { return watch && DeferredCompositeCtrl() == composite; };
  composite->SetAlbedo(AlbedoTexture());
  if (!handedOn())
    return;
  composite->SetTranslucentAlbedo(TranslucentAlbedoTexture());
  if (!handedOn())
    return;
  composite->SetAlpha(AlphaTexture());
  if (!handedOn())
    return;
  composite->SetPosition(PositionTexture());
  if (!handedOn())
    return;
  composite->SetNormals(NormalsTexture());
  if (!handedOn())
    return;
  composite->SetEmissive(emissive);
  if (!handedOn())
    return;
  composite->SetEmissiveBlur(FEmissiveBlur);
  if (!handedOn())
    return;
  TKarvonaRenderPassController* illum = nullptr;
  // Picks the last illumination pass that really ran. With a detail of 3, a softness of 2 picks
  // the blur and a softness of 0 the unblurred pass; with a detail of 0 the composite gets null.
  if (FGlobalIllumDetail > 0)
    illum = FGlobalIllumSoftness > 0 ? InternalController(TCompositeInternalPass::GlobalIllumBlur) : GlobalIllumCtrl();
  composite->SetGlobalIllumPass(illum);
  if (!handedOn())
    return;
  watch.Context()->ExecuteRenderPass(pass, renderContext);
  // Its handler may have freed the composite, whose image FXAA reads.
  if (!watch || DeferredCompositeCtrl() == nullptr)
    return;
  RenderFXAA(renderContext);
}

// --- TForwardRenderer ---------------------------------------------------

void TForwardRenderer::AttachRenderTargets()
{
  // Brings the renderer to a drawable state whatever is missing: first a context, then the
  // targets, and last the wiring of the textures to both buffers. As either of the first two steps
  // may run handlers, the guard is asked after each.
  if (!FSharedContext)
  {
    const TGuarded<TRenderer> self(this);
    CreateContext();
    if (!self)
      return;
  }
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return;
  if (FCreatingTargets)
    return;
  // Targets are missing when only the context has been made so far, as AfterConstruction does.
  if (AlphaTexture() == nullptr || AlbedoTexture() == nullptr || TranslucentAlbedoTexture() == nullptr)
  {
    // The passes it makes may free this renderer or its context.
    const TGuarded<TRenderer> self(this);
    CreateRenderTargets();
    if (!self)
      return;
    context = EngineContext();
    if (context == nullptr)
      return;
  }
  // With neither targets nor a composite pass, nothing could carry the picture over afterwards, so
  // both buffers draw straight into the composite texture.
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl))
  {
    TTexture* composite = FCompositeTexture != nullptr ? FCompositeTexture->Texture() : nullptr;
    context->AttachTextureToDefaultBuffer(composite, TRenderTarget::Color_0);
    context->AttachTextureToTranslucentBuffer(composite, TRenderTarget::Color_0);
    return;
  }
  if (AlbedoTexture() == nullptr)
    return;
  const TRenderTarget shared[] = {TRenderTarget::Color_1, TRenderTarget::Color_2, TRenderTarget::Color_3,
                                  TRenderTarget::Color_4};
  // Paired by index with the slots above: alpha on Color_1, positions on Color_2, normals on
  // Color_3, emissive on Color_4. Both buffers share these four, and only Color_0 differs, so the
  // opaque and translucent colours stay apart until the composite joins them.
  TKarvonaTexture* sharedTextures[] = {AlphaTexture(), PositionTexture(), NormalsTexture(), EmissiveTexture()};
  context->AttachTextureToDefaultBuffer(AlbedoTexture(), TRenderTarget::Color_0);
  for (int i = 0; i < 4; ++i)
    context->AttachTextureToDefaultBuffer(sharedTextures[i], shared[i]);
  for (int i = 0; i < 4; ++i)
    context->AttachTextureToTranslucentBuffer(sharedTextures[i], shared[i]);
  context->AttachTextureToTranslucentBuffer(TranslucentAlbedoTexture(), TRenderTarget::Color_0);
}

void TForwardRenderer::BeginMainRenderPass(const TMatrix3D& camera, float angleOfView)
{
  // Makes the targets just before the first frame if nobody has called Apply yet. Renderers
  // flagged to have no targets are left out: their albedo stays null, and the test would otherwise
  // call Apply at every frame.
  if (EngineContext() != nullptr && !FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && AlbedoTexture() == nullptr)
  {
    const TGuarded<TRenderer> self(this);
    Apply();
    if (!self)
      return;
  }
  TCompositeRenderer::BeginMainRenderPass(camera, angleOfView);
}
