#include "lib/rendering/Karvona.Renderer.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/ContextManager.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <cmath>

namespace
{
void FreeContextObject(TContext3D* context)
{
  if (context != nullptr)
    context->Free();
}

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

void TRenderer::AfterConstruction()
{
  if (auto* viewport = dynamic_cast<TKarvonaViewport*>(FOwner))
  {
    FSize = {int(std::lround(viewport->Width())), int(std::lround(viewport->Height()))};
    FScale = viewport->ViewportScale();
    CreateContext();
  }
  else if (auto* controller = dynamic_cast<TKarvonaRenderPassController*>(FOwner))
  {
    FSize = controller->ViewportSize();
    FScale = controller->ViewportScale();
    CreateContext();
  }
}

TRenderer::~TRenderer()
{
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

TKarvonaContext* TRenderer::EngineContext() const
{
  return dynamic_cast<TKarvonaContext*>(FSharedContext.get());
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

void TRenderer::Rebuild(const TPoint& size, float scale)
{
  if (FSharedContext && FSharedContext->Width() == size.X && FSharedContext->Height() == size.Y &&
      FSharedContext->Scale() == scale)
    return;
  FSize = size;
  FScale = scale;
  CreateContext();
  CreateRenderTargets();
}

void TRenderer::CreateContext()
{
  Rethrow("Failed to destroy renderer context, before creating a new one - ", [&] {
    DestroyRenderTargets(false);
    FreeContext();
  });
  TTexture* texture = nullptr;
  Rethrow("Failed to create renderer composite texture - ", [&] { texture = BuildCompositeTexture(); });
  Rethrow("Failed to create renderer context - ", [&] {
    TContext3D* context = TContextManager::CreateFromTexture(texture, FMultisample, true);
    FSharedContext = {context, &FreeContextObject};
  });
}

void TRenderer::FreeCompositeTexture()
{
  if (FOwnsCompositeTexture)
    delete FCompositeTexture;
  FCompositeTexture = nullptr;
  FOwnsCompositeTexture = false;
}

TTexture* TRenderer::BuildCompositeTexture()
{
  FreeCompositeTexture();
  TKarvonaTextureBitmap* supplied = nullptr;
  if (FOnCreateCompositeTexture)
    FOnCreateCompositeTexture(nullptr, FSize, FScale, supplied);
  if (supplied != nullptr)
  {
    FCompositeTexture = supplied;
    FOwnsCompositeTexture = true;
    return FCompositeTexture->Texture();
  }
  auto* bitmap = new TKarvonaTextureBitmap();
  FCompositeTexture = bitmap;
  FOwnsCompositeTexture = true;
  bitmap->BeginSetup();
  try
  {
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->Components = TPixelFormatEx::RGBA8;
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->DataType = TKarvonaTextureDataType::dtUnsignedByte;
    bitmap->SetSize(FSize.X, FSize.Y);
    bitmap->SetBitmapScale(FScale);
  }
  catch (...)
  {
    bitmap->EndSetup();
    throw;
  }
  bitmap->EndSetup();
  TTexture* texture = bitmap->Texture();
  if (auto* engine = dynamic_cast<TKarvonaTexture*>(texture))
    engine->SetTextureScale(FScale);
  return texture;
}

void TRenderer::CreateRenderTargets()
{
  DestroyRenderTargets(false);
}

void TRenderer::DestroyRenderTargets(bool) {}

void TRenderer::FreeContext()
{
  FSharedContext.reset();
  FreeCompositeTexture();
}

void TRenderer::Apply()
{
  if (TKarvonaContext* context = EngineContext())
  {
    AttachRenderTargets();
    context->LinkDepthBufferToTranslucentBuffer();
  }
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

bool TRenderer::BeginOpaqueRendering()
{
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return false;
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  context->BindDefaultBuffer();
  bool result = context->BeginSceneRendering();
  context->DisableBlendingBuffers();
  if (TFrameBufferObject* fbo = context->DefaultFrameBuf())
  {
    TRenderTargets targets = FRenderTargets;
    targets.Include(TRenderTarget::Depth);
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    fbo->Clear(TRenderTargets{TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4},
               TAlphaColorF(0, 0, 0, 0), 1.0f, 0, false);
    fbo->Prepare(FRenderTargets);
  }
  return result;
}

void TRenderer::EndOpaqueRendering()
{
  if (TKarvonaContext* context = EngineContext())
  {
    context->UnbindDefaultBuffer();
    context->EndSceneRendering();
  }
}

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
    fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1}, TAlphaColorF(0, 0, 0, 0), 1.0f, 0,
               false);
  }
  bool result = context->BeginSceneRendering();
  context->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
  context->EnableBlendingBuffers();
  context->SetBlendingByIndex(0, Blend(TBlendFactor::bfOne, TBlendFactor::bfOne));
  context->SetBlendingByIndex(1, Blend(TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOneMinusSrcAlpha));
  for (uint32_t i = 2; i <= 4; ++i)
    context->SetBlendingByIndex(i, Blend(TBlendFactor::bfOne, TBlendFactor::bfOne));
  if (fbo != nullptr)
    fbo->Prepare(FRenderTargets);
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
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return false;
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  context->BindDefaultBuffer();
  bool result = context->BeginSceneRendering();
  context->DisableBlendingBuffers();
  if (TFrameBufferObject* fbo = context->DefaultFrameBuf())
  {
    TRenderTargets targets = FRenderTargets;
    targets.Include(TRenderTarget::Depth);
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    if (FCompositeTexture != nullptr)
      context->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    fbo->Prepare(FRenderTargets);
  }
  return result;
}

void TLegacyRenderer::EndOpaqueRendering()
{
  TRenderer::EndOpaqueRendering();
}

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
TCompositeControllerFactory& ControllerFactory()
{
  static TCompositeControllerFactory factory;
  return factory;
}

const char* const InternalSuffixes[] = {"_DeferredComposite_", "_EmissiveBlur_", "_Voxelize_",
                                        "_GlobalIllum_",       "_GlobalIllumBlur_", "_FXAA_"};
} // namespace

void SetCompositeControllerFactory(TCompositeControllerFactory factory)
{
  ControllerFactory() = std::move(factory);
}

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
  const bool ownerGoing = FOwner == nullptr || FOwner->IsDestroying();
  for (size_t i = 0; i < FControllers.size(); ++i)
    DestroyInternalController(TCompositeInternalPass(i), ownerGoing);
  for (auto& texture : FTextures)
    texture.reset();
}

TKarvonaRenderPassController* TCompositeRenderer::InternalController(TCompositeInternalPass kind) const
{
  return FControllers[size_t(kind)];
}

void TCompositeRenderer::SetTranslucentDistance(float value)
{
  FTranslucentDistance = std::clamp(value, 1.0f, 10000.0f);
  if (TKarvonaContext* context = EngineContext())
    context->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetEmissiveBlur(int value)
{
  FEmissiveBlur = std::clamp(value, 0, 15);
}

void TCompositeRenderer::SetGlobalIllumDetail(int value)
{
  FGlobalIllumDetail = std::clamp(value, 0, 7);
  for (auto kind : {TCompositeInternalPass::Voxelize, TCompositeInternalPass::GlobalIllum,
                    TCompositeInternalPass::GlobalIllumBlur})
    if (TKarvonaRenderPassController* controller = InternalController(kind))
      controller->SetEnabled(FGlobalIllumDetail > 0);
}

void TCompositeRenderer::SetGlobalIllumSoftness(float value)
{
  FGlobalIllumSoftness = std::clamp(value, 0.0f, 5.0f);
}

void TCompositeRenderer::SetShadowStrength(float value)
{
  FShadowStrength = std::clamp(value, 0.0f, 10.0f);
}

void TCompositeRenderer::SetReflectionStrength(float value)
{
  FReflectionStrength = std::clamp(value, 0.0f, 10.0f);
}

void TCompositeRenderer::SetFXAA(int value)
{
  FXAASteps = std::clamp(value, 0, 8);
  if (TKarvonaRenderPassController* controller = InternalController(TCompositeInternalPass::FXAA))
    controller->SetIterations(FXAASteps);
}

void TCompositeRenderer::CreateContext()
{
  TRenderer::CreateContext();
  if (TKarvonaContext* context = EngineContext())
    context->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::CreateInternalControllers()
{
  const TCompositeControllerFactory& factory = ControllerFactory();
  if (!factory)
    return;
  auto viewportOf = [this]() -> TKarvonaViewport* {
    if (auto* viewport = dynamic_cast<TKarvonaViewport*>(FOwner))
      return viewport;
    if (auto* controller = dynamic_cast<TKarvonaRenderPassController*>(FOwner))
      return controller->Viewport();
    return nullptr;
  };
  auto skip = [this](TCompositeInternalPass kind) {
    switch (kind)
    {
    case TCompositeInternalPass::DeferredComposite:
      return FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl);
    case TCompositeInternalPass::EmissiveBlur:
      return FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur);
    case TCompositeInternalPass::FXAA:
      return FControllers[size_t(TCompositeInternalPass::DeferredComposite)] == nullptr;
    default:
      return FFlags.Contains(TRendererFlag::IgnoreGlobalIllum);
    }
  };
  for (size_t i = 0; i < FControllers.size(); ++i)
  {
    auto kind = TCompositeInternalPass(i);
    DestroyInternalController(kind, false);
    if (skip(kind))
      continue;
    std::string name = FId + InternalSuffixes[i] + std::to_string(reinterpret_cast<uintptr_t>(this));
    TKarvonaRenderPassController* controller = factory(kind, FOwner, name);
    if (controller == nullptr)
      continue;
    controller->SetViewportSizeAndScaleWithoutResize(viewportOf(), FSize, FScale);
    FControllers[i] = controller;
  }
  SetGlobalIllumDetail(FGlobalIllumDetail);
  SetFXAA(FXAASteps);
}

void TCompositeRenderer::DestroyInternalController(TCompositeInternalPass kind, bool final)
{
  FPasses[size_t(kind)].reset();
  TKarvonaRenderPassController*& controller = FControllers[size_t(kind)];
  if (!final && controller != nullptr)
  {
    TKarvonaViewport* viewport = dynamic_cast<TKarvonaViewport*>(FOwner);
    if (viewport == nullptr)
      if (auto* owner = dynamic_cast<TKarvonaRenderPassController*>(FOwner))
        viewport = owner->Viewport();
    if (viewport != nullptr && !viewport->IsDestroying())
      viewport->RemoveRenderPass(controller);
    controller->Free();
  }
  controller = nullptr;
}

void TCompositeRenderer::CreateRenderTargets()
{
  TRenderer::CreateRenderTargets();
  CreateInternalControllers();
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets))
    return;
  struct TSpec
  {
    TPixelFormatEx Components, Format;
    TKarvonaTextureDataType DataType;
    bool ScaledDown, Clamp;
  };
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
      texture->WrapS = TKarvonaTextureWrap::ClampToEdge;
      texture->WrapT = TKarvonaTextureWrap::ClampToEdge;
    }
    FTextures[i] = std::move(texture);
  }
}

void TCompositeRenderer::DestroyRenderTargets(bool final)
{
  TRenderer::DestroyRenderTargets(final);
  for (size_t i = 0; i < FControllers.size(); ++i)
    DestroyInternalController(TCompositeInternalPass(i), final);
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
  if (context != nullptr && AlbedoTexture() != nullptr)
    context->AttachTextureToDefaultBuffer(AlbedoTexture(), TRenderTarget::Color_0);
  return TRenderer::BeginOpaqueRendering();
}

TRenderPass* TCompositeRenderer::PassRecord(TCompositeInternalPass kind, const char* missingMessage)
{
  auto& pass = FPasses[size_t(kind)];
  if (!pass)
  {
    TKarvonaRenderPassController* controller = InternalController(kind);
    if (controller == nullptr)
      throw Exception(missingMessage);
    pass = controller->CreateRenderPassInstance(FSharedContext.get());
  }
  return pass.get();
}

void TCompositeRenderer::Composite(PRenderContext renderContext)
{
  TKarvonaContext* context = EngineContext();
  // Until the composite passes exist no factory makes their controllers;
  // the image then stays as the targets left it.
  if (context == nullptr || !ControllerFactory())
    return;
  TMemoryBarrierFlags all;
  for (int i = 0; i < 13; ++i)
    all.Include(TMemoryBarrierFlag(i));
  context->SetMemoryBarrierBits(all);
  if (FGlobalIllumDetail > 0 && !FFlags.Contains(TRendererFlag::IgnoreGlobalIllum))
  {
    context->ExecuteRenderPass(PassRecord(TCompositeInternalPass::Voxelize,
                                          "renderer do not contain global illumination voxelize render-pass"),
                               renderContext);
    context->ExecuteRenderPass(
      PassRecord(TCompositeInternalPass::GlobalIllum, "renderer do not contain global illumination render-pass"),
      renderContext);
    if (FGlobalIllumSoftness > 0)
      context->ExecuteRenderPass(PassRecord(TCompositeInternalPass::GlobalIllumBlur,
                                            "renderer do not contain global illumination blurring render-pass"),
                                 renderContext);
  }
  if (FEmissiveBlur > 0 && !FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur))
    context->ExecuteRenderPass(
      PassRecord(TCompositeInternalPass::EmissiveBlur, "renderer do not contain emissive blur render-pass"),
      renderContext);
  TRenderPass* composite =
    PassRecord(TCompositeInternalPass::DeferredComposite, "renderer do not contain composite render-pass");
  if (FCompositeTexture != nullptr)
    context->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
  context->ExecuteRenderPass(composite, renderContext);
  if (FXAASteps > 0)
    context->ExecuteRenderPass(PassRecord(TCompositeInternalPass::FXAA, "renderer do not contain fxaa render-pass"),
                               renderContext);
}

// --- TForwardRenderer ---------------------------------------------------

void TForwardRenderer::AttachRenderTargets()
{
  if (!FSharedContext)
    CreateContext();
  TKarvonaContext* context = EngineContext();
  if (context == nullptr)
    return;
  if (AlphaTexture() == nullptr || AlbedoTexture() == nullptr || TranslucentAlbedoTexture() == nullptr)
    CreateRenderTargets();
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
  TKarvonaTexture* sharedTextures[] = {AlphaTexture(), PositionTexture(), NormalsTexture(), EmissiveTexture()};
  context->AttachTextureToDefaultBuffer(AlbedoTexture(), TRenderTarget::Color_0);
  for (int i = 0; i < 4; ++i)
    context->AttachTextureToDefaultBuffer(sharedTextures[i], shared[i]);
  for (int i = 0; i < 4; ++i)
    context->AttachTextureToTranslucentBuffer(sharedTextures[i], shared[i]);
  context->AttachTextureToTranslucentBuffer(TranslucentAlbedoTexture(), TRenderTarget::Color_0);
}
