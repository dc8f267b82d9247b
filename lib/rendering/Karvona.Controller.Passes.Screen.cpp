/*
 * Holds the steps that passes drawing one quad per iteration have in common. A pass takes its
 * starting values from InitScreenPassDefaults; each iteration then sets its states and camera, and
 * TPassPingPong picks the texture to draw into and returns the one drawn into before. The
 * renderer's composite texture is the reference throughout: the scratch texture takes its shape
 * from it, and the last iteration ends in it. FLastWritten links one iteration to the next, so
 * iterations must run in ascending order from 0.
 */
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"

#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Renderer.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/MessageManager.h"
#include "platform/fmx/Objects3D.h"

#include <algorithm>

TTexture* RendererCompositeTexture(const TRenderer* renderer)
{
  return renderer != nullptr && renderer->CompositeTexture() != nullptr ? renderer->CompositeTexture()->Texture()
                                                                         : nullptr;
}

TRendererFlags ScreenPassRendererFlags()
{
  return {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl, TRendererFlag::IgnoreEmissiveBlur,
          TRendererFlag::IgnoreGlobalIllum};
}

TBlendSetting ScreenPassBlending()
{
  return TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne,
                               TBlendFactor::bfOne, TBlendFactor::bfOne);
}

void InitScreenPassDefaults(TKarvonaRenderPassController& pass)
{
  pass.Set_Type(TRenderPassType::Post);
  pass.SetMethod(TRenderPassMethod::RectToFBO);
  pass.SetRendererFlags(ScreenPassRendererFlags());
  pass.Blendings()[0] = ScreenPassBlending();
}

void FreePassShader(TKarvonaRenderPassController& pass)
{
  if (TKarvonaRenderPassMaterialSource* shader = pass.PassShader())
  {
    // Detached first, so that the pass no longer refers to the source while it is being freed.
    pass.SetShader(nullptr);
    shader->Free();
  }
}

void FarewellFreeingPassShader(TKarvonaRenderPassController& pass, const std::function<void()>& farewell)
{
  // The pointer is kept here because PassShader() no longer gives it once the pass is detached.
  TKarvonaRenderPassMaterialSource* shader = pass.PassShader();
  pass.SetShader(nullptr);
  // A delete is a Free that logs what a handler raised in it.
  try
  {
    farewell();
  }
  catch (...)
  {
    delete shader;
    throw;
  }
  delete shader;
}

TContextResetSubscription::TContextResetSubscription(std::function<void()> onReset)
  : FId(TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [onReset = std::move(onReset)](TObject*, const TMessage&) { (void)FireEvent({}, onReset); }))
{
}

TContextResetSubscription::~TContextResetSubscription()
{
  // Ends the handler's life with this object; whatever onReset captured must therefore outlive the
  // subscription, not the message manager.
  TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FId);
}

TTexture* FollowedImage(TKarvonaRenderPassMaterial& material, TContext3D& context)
{
  TKarvonaRenderPassController* pass = material.Source() != nullptr ? material.Source()->OwnerPass() : nullptr;
  if (pass == nullptr || pass->Viewport() == nullptr)
    return nullptr;
  TTexture* image = material.GetPreviousRenderTexture(context);
  return image == RendererCompositeTexture(pass->Renderer()) ? nullptr : image;
}

void BeginScreenPassIteration(TKarvonaContext& context, TKarvonaViewport* viewport)
{
  context.SetContextStates(
    {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn, TContextState::csFrontFace});
  // Without a viewport or a current camera the context keeps the camera it already has.
  if (viewport != nullptr)
    if (TCamera* camera = viewport->GetCurrentCamera())
    {
      context.SetCameraMatrix(camera->CameraMatrix());
      context.SetCameraAngleOfView(camera->AngleOfView());
    }
}

void EndScreenPassIteration(TKarvonaContext& context)
{
  context.SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
}

TPassPingPong::TPassPingPong() = default;
TPassPingPong::~TPassPingPong() = default;

// The scratch texture is made on first need and kept while the composite's size, components and
// data type stay the same. Null when the composite is missing or is no TKarvonaTexture;
// BeginIteration then stays on the composite texture.
TTexture* TPassPingPong::Scratch(TRenderer& renderer)
{
  auto* like = dynamic_cast<TKarvonaTexture*>(RendererCompositeTexture(&renderer));
  if (like == nullptr)
    return nullptr;
  if (FScratch && FScratch->Width() == like->Width() && FScratch->Height() == like->Height() &&
      FScratch->Components == like->Components && FScratch->DataType == like->DataType)
    return FScratch.get();
  // The old texture goes through Release rather than a plain reset, so that it leaves the frame
  // buffer and FLastWritten before it is freed.
  Release(&renderer);
  FScratch = std::make_unique<TKarvonaTexture>();
  FScratch->SetStyle({TTextureStyle::RenderTarget});
  FScratch->SetPixelFormat(TPixelFormat::BGRA);
  FScratch->StyleEx = {TTextureStyle::RenderTarget};
  FScratch->SetSize(like->Width(), like->Height());
  FScratch->Components = like->Components;
  FScratch->Format = like->Format;
  FScratch->DataType = like->DataType;
  // Sampled like the composite texture, border included: a blur reaching
  // past a clamped-to-border edge (as the variance map's does) must read
  // the same border in every iteration.
  FScratch->WrapS = like->WrapS;
  FScratch->WrapT = like->WrapT;
  FScratch->BorderColor = like->BorderColor;
  FScratch->SetMinFilter(like->MinFilter());
  FScratch->SetMagFilter(like->MagFilter());
  FScratch->SetTextureScale(like->TextureScale());
  return FScratch.get();
}

TTexture* TPassPingPong::BeginIteration(TRenderer& renderer, int iteration, int count, bool alternate)
{
  TTexture* target = RendererCompositeTexture(&renderer);
  // Counts back from the last iteration, so that the last one has distance 0 and lands in the
  // composite texture whatever the count. With count 3 the targets are composite, scratch,
  // composite; with count 2 they are scratch, composite. A count below 1 is taken as 1.
  if (alternate && (std::max(count, 1) - 1 - iteration) % 2 != 0)
    if (TTexture* scratch = Scratch(renderer))
      target = scratch;
  if (auto* context = dynamic_cast<TKarvonaContext*>(renderer.SharedContext()); context != nullptr && target != nullptr)
    context->AttachTextureToDefaultBuffer(target, TRenderTarget::Color_0);
  // A new run must not read what the previous run left as its last target.
  if (iteration == 0)
    FLastWritten = nullptr;
  TTexture* previous = FLastWritten;
  FLastWritten = target;
  return previous;
}

void TPassPingPong::ClearTarget(TRenderer& renderer)
{
  if (TFrameBufferObject* fbo = renderer.DefaultFrameBuf())
    fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, true);
}

bool TPassPingPong::IsOwnTarget(const TRenderer* renderer, const TTexture* texture) const
{
  return texture != nullptr && (texture == RendererCompositeTexture(renderer) || texture == FScratch.get());
}

void TPassPingPong::Release(TRenderer* renderer)
{
  if (!FScratch)
    return;
  if (renderer != nullptr && renderer->DefaultFrameBuf() != nullptr)
    renderer->DefaultFrameBuf()->DetachTexture(FScratch.get());
  // FLastWritten does not own its texture; left alone it would point at freed memory and be
  // returned by the next iteration.
  if (FLastWritten == FScratch.get())
    FLastWritten = nullptr;
  FScratch.reset();
}
