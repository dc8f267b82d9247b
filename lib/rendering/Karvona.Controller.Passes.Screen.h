// What the screen passes (one quad over their target per iteration) share:
// their defaults, renderer flags and blending, their own material source,
// the state of each iteration, and the two textures a repeated pass
// alternates between.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "lib/rendering/Karvona.Renderer.h"
#include "platform/rtl/Lifetime.h"

#include <functional>
#include <memory>

class TContext3D;
class TKarvonaContext;
class TKarvonaRenderPassController;
class TKarvonaRenderPassMaterial;
class TKarvonaTexture;
class TKarvonaViewport;
class TRenderer;
class TTexture;

// All four flags: the pass renderer holds only its own image.
TRendererFlags ScreenPassRendererFlags();
// Blending off (add, one, one, one, one).
TBlendSetting ScreenPassBlending();
// What every screen pass starts from: a post pass that draws one quad into
// its own target, with the flags and blending above.
void InitScreenPassDefaults(TKarvonaRenderPassController& pass);
// Detaches the pass's own material source and frees it; nothing without one.
void FreePassShader(TKarvonaRenderPassController& pass);
// Runs farewell (the pass's base BeforeDestruction) with the pass's own
// material source detached, and frees the source after it, also when the
// farewell raised; the raise then goes on.
void FarewellFreeingPassShader(TKarvonaRenderPassController& pass, const std::function<void()>& farewell);
// The renderer's composite texture; null without a renderer or composite.
TTexture* RendererCompositeTexture(const TRenderer* renderer);

// Calls onReset on every context reset while it lives: a reset replaces the
// texture a source took from its input pass, so the source takes it again.
class TContextResetSubscription
{
public:
  explicit TContextResetSubscription(std::function<void()> onReset);
  ~TContextResetSubscription();
  TContextResetSubscription(const TContextResetSubscription&) = delete;
  TContextResetSubscription& operator=(const TContextResetSubscription&) = delete;

private:
  int FId;
};

// What a screen pass without input reads: the image of the renderer its
// pass follows (GetPreviousRenderTexture). Null when the pass has no
// viewport or that image would be the pass's own target, which it cannot
// sample while drawing into it.
TTexture* FollowedImage(TKarvonaRenderPassMaterial& material, TContext3D& context);

// Per iteration of a screen pass: no depth test or writes, colour writes
// on, front faces, and the viewport's current camera on the context.
void BeginScreenPassIteration(TKarvonaContext& context, TKarvonaViewport* viewport);
// After an iteration: no depth test or writes, front faces.
void EndScreenPassIteration(TKarvonaContext& context);

// The renderer's composite texture and a scratch texture of the same size
// and format, so that no iteration samples the texture it draws into. The
// last iteration always draws into the composite texture, which therefore
// holds the finished image.
class TPassPingPong
{
public:
  TPassPingPong();
  ~TPassPingPong();
  TPassPingPong(const TPassPingPong&) = delete;
  TPassPingPong& operator=(const TPassPingPong&) = delete;

  // Attaches the target of iteration (of count; alternating when
  // alternate, else always the composite texture) as Color_0 of the
  // renderer's default buffer. Returns what the iteration before drew
  // into (null for the first), the image a further iteration reads.
  TTexture* BeginIteration(TRenderer& renderer, int iteration, int count, bool alternate);
  // Whether texture is the composite or the scratch texture of renderer.
  bool IsOwnTarget(const TRenderer* renderer, const TTexture* texture) const;
  // For an iteration that starts from the pass's input rather than from the
  // iteration before: hands material the base texture once one is
  // captured, else keeps what was handed in and captures it as base, unless
  // that is one of the pass's own targets (left over from an earlier run:
  // nothing was handed in), which leaves no input. A base that has gone
  // (its owner resized) is captured again. Then clears the target.
  // The input's change event may free the pass, and the renderer with it:
  // nothing is cleared then.
  template <class TInputMaterial>
  void StartFromBase(TRenderer& renderer, TGuarded<TTexture>& base, TInputMaterial& material) const
  {
    const TGuarded<TRenderer> live(&renderer);
    if (base != nullptr)
      material.SetInputTexture(base);
    else if (IsOwnTarget(&renderer, material.InputTexture()))
      material.SetInputTexture(nullptr);
    else
      base = material.InputTexture();
    if (TRenderer* target = live.Get())
      ClearTarget(*target);
  }
  // Frees the scratch texture, detaching it from the renderer first.
  void Release(TRenderer* renderer);

private:
  TTexture* Scratch(TRenderer& renderer);
  static void ClearTarget(TRenderer& renderer);

  std::unique_ptr<TKarvonaTexture> FScratch;
  TTexture* FLastWritten = nullptr;
};
