// Renderers: an off-screen engine context on a composite texture, the
// render targets the scene is drawn into, and the begin/end steps of the
// main, opaque and translucent phases of a frame. The legacy renderer draws
// straight into the composite texture; the composite (forward) renderer
// draws into five targets and composes them with internal passes.
#pragma once

#include "lib/context/Karvona.Context.Buffers.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/Karvona.Context.Types.h"
#include "lib/context/Karvona.Context.Rendering.h"
#include "platform/fmx/FireEvent.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Rects.h"
#include "platform/rtl/EnumSet.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

class TComponent;
class TContext3D;
class TFrameBufferObject;
class TKarvonaContext;
class TKarvonaRenderPassController;
class TKarvonaViewport;
class TObject;

enum class TRendererType : uint8_t
{
  ForwardRenderer = 0,
  LegacyRenderer = 1,
};

enum class TRendererFlag : uint8_t
{
  IgnoreRenderTargets,
  IgnoreCompositeCtrl,
  IgnoreEmissiveBlur,
  IgnoreGlobalIllum,
};
using TRendererFlags = TEnumSet<TRendererFlag>;

using TOnRendererCreateCompositeTexture =
  TEvent<void(TObject* sender, const TPoint& size, float scale, TKarvonaTextureBitmap*& texture)>;

class TRenderer
{
public:
  // Owner: the viewport or render-pass controller that uses the renderer;
  // with either, the context is made at once at the owner's size.
  TRenderer(const std::string& id, TComponent* owner, TRendererFlags flags,
            TOnRendererCreateCompositeTexture compositeTextureEvent);
  virtual ~TRenderer();
  TRenderer(const TRenderer&) = delete;
  TRenderer& operator=(const TRenderer&) = delete;

  // Ends first thing in the destructor: a frame step that runs handlers
  // looks again before it touches its renderer.
  const TLifetime& Lifetime() const { return FLifetime; }

  // Two-phase creation (virtual steps cannot run in a C++ constructor).
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args)
  {
    std::unique_ptr<T> renderer(new T(std::forward<Args>(args)...));
    renderer->AfterConstruction();
    return renderer;
  }

  const std::string& Id() const { return FId; }
  TRendererFlags Flags() const { return FFlags; }
  TContext3D* SharedContext() const { return FSharedContext.Get(); }
  // True once a game freed the context the renderer made.
  bool ContextLost() const { return FContextMade && !FSharedContext; }
  TKarvonaTextureBitmap* CompositeTexture() const { return FCompositeTexture; }
  TRenderTargets RenderTargets() const { return FRenderTargets; }
  void SetRenderTargets(TRenderTargets value) { FRenderTargets = value; }
  TComponent* Owner() const { return FOwner.Get(); }
  TRenderer* AttachedRenderer() const { return FAttachedRenderer.Get(); }
  void SetAttachedRenderer(TRenderer* value) { FAttachedRenderer = value; }
  TMultisample Multisample() const { return FMultisample; }
  const TPoint& Size() const { return FSize; }
  float Scale() const { return FScale; }
  const TAlphaColorF& Color() const { return FColor; }
  virtual void SetSize(const TPoint& value);
  virtual void SetScale(float value);
  virtual void SetColor(const TAlphaColorF& value) { FColor = value; }
  TFrameBufferObject* DefaultFrameBuf() const;
  TFrameBufferObject* TranslucentBuf() const;

  void Resize(const TPoint& size, float scale) { Rebuild(size, scale); }
  // Nothing when the context already has that size and scale. Asked for
  // while a frame draws with this renderer (its viewport's frame, or its
  // pass's run), the new context waits until that frame returns: the frame
  // ends its scenes on the context it began them on.
  virtual void Rebuild(const TPoint& size, float scale);
  // A rebuild that waited for a frame's end; carrying it out builds the
  // last size and scale asked for.
  bool RebuildPending() const { return FRebuildPending; }
  void RebuildAsAsked();
  virtual void CreateContext();
  virtual TTexture* BuildCompositeTexture();
  virtual void CreateRenderTargets();
  virtual void DestroyRenderTargets(bool final);
  virtual void AttachRenderTargets() {}
  void FreeContext();

  virtual void Apply();
  virtual void Reset();
  virtual void BeginMainRenderPass(const TMatrix3D& camera, float angleOfView);
  virtual void EndMainRenderPass();
  // True when the scene began; only then draw and call the End step.
  virtual bool BeginOpaqueRendering();
  virtual void EndOpaqueRendering();
  virtual bool BeginTranslucentRendering();
  virtual void EndTranslucentRendering();
  // The targets the opaque and translucent phases draw into and clear.
  virtual TRenderTargets DrawnTargets() const { return FRenderTargets; }

protected:
  virtual void AfterConstruction();
  // The shared context when it is an engine context, else null.
  TKarvonaContext* EngineContext() const;
  // Held across a frame step that runs a game's code (a pass's render, a
  // pass material's change event): reads null once the renderer (with the
  // viewport or controller owning it) or its context went, and the step
  // stops there.
  class TStepWatch
  {
  public:
    explicit TStepWatch(TRenderer& renderer) : FRenderer(&renderer) {}
    TKarvonaContext* Context() const
    {
      const TRenderer* renderer = FRenderer.Get();
      return renderer != nullptr ? renderer->EngineContext() : nullptr;
    }
    explicit operator bool() const { return Context() != nullptr; }

  private:
    TGuarded<TRenderer> FRenderer;
  };
  // The opaque phase's start on the default frame buffer: depth test and
  // write on, front faces only, blending off; then prepareTargets clears and
  // prepares that buffer, when there is one. False without an engine
  // context or when the scene did not begin.
  bool BeginOpaqueOnDefaultBuffer(const std::function<void(TKarvonaContext&, TFrameBufferObject&)>& prepareTargets);

  TLifetime FLifetime;
  std::string FId;
  TRendererFlags FFlags;
  TMultisample FMultisample = TMultisample::TwoSamples;
  // A game shown the context may free it: the renderer then reads nil, and
  // the frame that was drawing stops.
  TOwnedGuarded<TContext3D> FSharedContext;
  bool FContextMade = false;
  TRenderTargets FRenderTargets;
  TKarvonaTextureBitmap* FCompositeTexture = nullptr;
  bool FOwnsCompositeTexture = false;
  // Reads nil once the owner went: a composite-texture handler may free
  // the owner of a renderer being built, before it takes the renderer.
  TGuarded<TComponent> FOwner;
  TPoint FSize{64, 64};
  float FScale = 1;
  TAlphaColorF FColor{0, 0, 0, 0};
  // A Post pass's renderer, which the pass frees with itself.
  TGuarded<TRenderer> FAttachedRenderer;
  TOnRendererCreateCompositeTexture FOnCreateCompositeTexture;

private:
  void FreeCompositeTexture();
  // The viewport whose running frame draws with this renderer, or null.
  TKarvonaViewport* HoldingViewport() const;

  // Counts the context builds begun: a composite-texture step that asks
  // for a build of its own (a new size) has it made whole there, and the
  // build that ran the step stops.
  uint64_t FBuilds = 0;
  bool FRebuildPending = false;
  TPoint FPendingSize;
  float FPendingScale = 1;
};

class TLegacyRenderer : public TRenderer
{
public:
  using TRenderer::TRenderer;

  bool BeginOpaqueRendering() override;
  void EndOpaqueRendering() override;
  bool BeginTranslucentRendering() override;
  void EndTranslucentRendering() override;
};

// The internal passes a composite renderer runs after the translucent phase.
enum class TCompositeInternalPass : uint8_t
{
  DeferredComposite,
  EmissiveBlur,
  Voxelize,
  GlobalIllum,
  GlobalIllumBlur,
  FXAA,
};

// The upper bounds of the composite settings (each starts at 0). The
// viewport, which keeps the settings for the renderers it makes, clamps its
// copies by the same bounds (all but the detail, which it hands on as set).
struct TCompositeLimits
{
  static constexpr int EmissiveBlur = 15;
  static constexpr int GlobalIllumDetail = 7;
  static constexpr float GlobalIllumSoftness = 5;
  static constexpr float ShadowStrength = 10;
  static constexpr float ReflectionStrength = 10;
  static constexpr int FXAA = 8;
};

class TCompositeRenderer : public TRenderer
{
public:
  TCompositeRenderer(const std::string& id, TComponent* owner, TRendererFlags flags,
                     TOnRendererCreateCompositeTexture compositeTextureEvent);
  ~TCompositeRenderer() override;

  TKarvonaTexture* AlbedoTexture() const { return FTextures[0].get(); }
  TKarvonaTexture* TranslucentAlbedoTexture() const { return FTextures[1].get(); }
  TKarvonaTexture* AlphaTexture() const { return FTextures[2].get(); }
  TKarvonaTexture* PositionTexture() const { return FTextures[3].get(); }
  TKarvonaTexture* NormalsTexture() const { return FTextures[4].get(); }
  TKarvonaTexture* EmissiveTexture() const { return FTextures[5].get(); }
  // The internal controller of that kind, or null.
  TKarvonaRenderPassController* InternalController(TCompositeInternalPass kind) const;
  TKarvonaRenderPassController* EmissiveBlurCtrl() const { return InternalController(TCompositeInternalPass::EmissiveBlur); }
  TKarvonaRenderPassController* GlobalIllumCtrl() const { return InternalController(TCompositeInternalPass::GlobalIllum); }
  TKarvonaRenderPassController* DeferredCompositeCtrl() const
  {
    return InternalController(TCompositeInternalPass::DeferredComposite);
  }

  float TranslucentDistance() const { return FTranslucentDistance; }
  virtual void SetTranslucentDistance(float value);
  const TPoint3D& Saturation() const { return FSaturation; }
  virtual void SetSaturation(const TPoint3D& value);
  int EmissiveBlur() const { return FEmissiveBlur; }
  virtual void SetEmissiveBlur(int value);
  int GlobalIllumDetail() const { return FGlobalIllumDetail; }
  virtual void SetGlobalIllumDetail(int value);
  float GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
  virtual void SetGlobalIllumSoftness(float value);
  float ShadowStrength() const { return FShadowStrength; }
  virtual void SetShadowStrength(float value);
  float ReflectionStrength() const { return FReflectionStrength; }
  virtual void SetReflectionStrength(float value);
  int FXAA() const { return FXAASteps; }
  virtual void SetFXAA(int value);

  void CreateContext() override;
  void CreateRenderTargets() override;
  void DestroyRenderTargets(bool final) override;
  bool BeginOpaqueRendering() override;
  // Without a reader for position, normals and emissive (global
  // illumination, emissive blur, or a pass taking a controller renderer's
  // targets), only albedo and alpha are drawn.
  TRenderTargets DrawnTargets() const override;
  // Runs the internal passes into the composite texture. Without an
  // internal deferred-composite controller it raises "renderer do not
  // contain composite render-pass".
  virtual void Composite(PRenderContext renderContext);

protected:
  virtual void CreateDeferredCompositeCtrl();
  virtual void CreateEmissiveBlurCtrl();
  virtual void CreateGlobalIllumCtrls();
  virtual void CreateFXAACtrl();
  virtual void DestroyDeferredCompositeCtrl(bool final);
  virtual void DestroyEmissiveBlurCtrl(bool final);
  virtual void DestroyGlobalIllumCtrls(bool final);
  virtual void DestroyFXAACtrl(bool final);
  // Runs the voxelization, the global illumination and its blur.
  virtual void RenderGlobalIllum(PRenderContext renderContext);
  // The emissive image the composite adds: the blur's result, or the
  // emissive target itself when no blur runs.
  virtual TTexture* RenderEmissiveBlur(PRenderContext renderContext);
  virtual void RenderFXAA(PRenderContext renderContext);

  // The viewport the internal controllers work for.
  TKarvonaViewport* OwnerViewport() const;
  // A new internal controller of class T named after the renderer and kind.
  template <class T>
  T* MakeInternalController(TCompositeInternalPass kind);
  void DestroyInternalController(TCompositeInternalPass kind, bool final);
  // The pass record of kind, made on first use (then firstUse runs); raises
  // missingMessage without the controller. Null when firstUse's change
  // events freed the renderer or its context.
  TRenderPass* PassRecord(TCompositeInternalPass kind, const char* missingMessage,
                          const std::function<void()>& firstUse = nullptr);

  // Set while CreateRenderTargets runs: making the internal controllers
  // registers passes with the viewport, which may apply this renderer
  // before its targets exist.
  bool FCreatingTargets = false;
  std::array<std::unique_ptr<TKarvonaTexture>, 6> FTextures;
  // Owned by the renderer's owner, which a user may free one of first.
  std::array<TGuarded<TKarvonaRenderPassController>, 6> FControllers{};
  std::array<std::unique_ptr<TRenderPass>, 6> FPasses;
  float FTranslucentDistance = 10;
  TPoint3D FSaturation;
  int FEmissiveBlur = 0;
  int FGlobalIllumDetail = 0;
  float FGlobalIllumSoftness = 1;
  float FShadowStrength = 0.4f;
  float FReflectionStrength = 0;
  int FXAASteps = 1;
};

class TForwardRenderer : public TCompositeRenderer
{
public:
  using TCompositeRenderer::TCompositeRenderer;
  void AttachRenderTargets() override;
  // A renderer recreated without a resize has no targets yet: the frame
  // applies it first.
  void BeginMainRenderPass(const TMatrix3D& camera, float angleOfView) override;
};
