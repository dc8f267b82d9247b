// Render passes: the pass record a context runs, the per-context registry,
// the record the viewport hands to the context each frame, the fog record,
// and the base of the viewport pipeline's render-pass controllers (which
// derives the real controllers; here only what a pass relies on).
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Types3D.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Rects.h"
#include "platform/rtl/Dictionary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TContext3D;
class TKarvonaContext;
class TMaterial;
class TMaterialSource;
class TObject;
class TTexture;

enum class TRenderPassType : uint8_t
{
  Pre,
  Intermediate,
  Post,
};

enum class TRenderPassMethod : uint8_t
{
  RenderListToFBO,
  RectToFBO,
};

enum class TRenderPassRenderingProc : uint8_t
{
  DefaultRendering,
  ListRendering,
};

struct TRenderContext;
using PRenderContext = TRenderContext*;
using TRenderListProc = std::function<void(PRenderContext)>;

// What the viewport hands to the context's pre- and post-processing.
struct TRenderContext
{
  TObject* Viewport = nullptr;
  TRenderListProc DefaultRenderingProc;
  TRenderListProc ListRenderingProc;

  // The context is not stored.
  static TRenderContext Create(TContext3D* context, TObject* viewport, TRenderListProc defaultRenderingProc,
                               TRenderListProc listRenderingProc);
};

struct TKarvonaFogSettings
{
  bool Enabled = false;
  uint8_t Mode = 0;
  float Density = 0;
  float FogStart = 0;
  float FogEnd = 0;
  TAlphaColorF Color{0, 0, 0, 1};

  static TKarvonaFogSettings Create(bool enabled, uint8_t mode, float density, float start, float end)
  {
    return {enabled, mode, density, start, end, {0, 0, 0, 1}};
  }
};

// What a render pass needs of its controller. The viewport pipeline's
// controllers implement it (lib/rendering), so the context depends on
// nothing above it.
class IRenderPassController
{
public:
  virtual ~IRenderPassController() = default;

  // Ends when the controller goes, so a pass record never reaches a freed one.
  virtual const TLifetime& Lifetime() const = 0;

  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool value) = 0;
  // Runs per frame; 0 counts as 1.
  virtual int Iterations() const = 0;
  virtual TRenderPassRenderingProc RenderProc() const = 0;
  virtual TRenderPassMethod Method() const = 0;
  // The material applied to every draw while the pass is current; may be null.
  virtual TMaterialSource* Shader() const = 0;
  // The pass whose output feeds this one, or null; a pass runs after its
  // input pass when both are in the same list.
  virtual IRenderPassController* GetInputPass() = 0;

  // A refused kind makes the draw call a no-op.
  virtual bool IsPrimitivesKindSupported(TPrimitivesKind kind) = 0;
  virtual void IncFrameCount() = 0;
  // The pass skips exactly the next frame it begins.
  virtual bool IsRenderingSkipped() const = 0;
  virtual void ResetSkippedRendering() = 0;

  virtual void BeginRenderPassRendering(TContext3D& context, TAlphaColor fill, float depth, uint32_t stencil) = 0;
  virtual void EndRenderPassRendering(TContext3D& context) = 0;
  virtual TPoint ComputeRenderingSize(TContext3D& context, int width, int height) = 0;
  virtual TTexture* GetOutputTexture() = 0;
  virtual void RenderToContext(TContext3D& context, TTexture* texture, const TRect& rect, const TPoint& dstPos) = 0;
};

class TRenderPass;
// context, iteration index from 0, pass.
using TOnRenderingPass = TEvent<void(TContext3D& context, int count, TRenderPass& pass)>;
using TOnRenderPassApplyMaterial = TEvent<void(TMaterial* original, TMaterial* replacement)>;

// A pass record may go while it runs (its controller freed or re-registered
// from one of its own handlers, or the context registering it freed): it
// then ends the scene it began, on whatever of its context and controller
// is still there, and the runner, watching the record, stops.
class TRenderPass
{
public:
  // Neither is owned; both are watched.
  TRenderPass(TContext3D* context, IRenderPassController* controller);
  TRenderPass(const TRenderPass&) = delete;
  TRenderPass& operator=(const TRenderPass&) = delete;
  virtual ~TRenderPass();

  const TLifetime& Lifetime() const { return FLifetime; }

  std::string Id;
  TRenderPassType _Type = TRenderPassType::Pre;
  TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
  TOnRenderingPass OnBeginRendering;
  TOnRenderingPass OnEndRendering;
  TOnRenderPassApplyMaterial OnApplyMaterial;

  // Null once the context is freed (an engine context) or the controller.
  TContext3D* Context() const { return FEngine.Get() != nullptr || !FEngineContext ? FContext : nullptr; }
  IRenderPassController* Controller() const { return FController.Get(); }
  // The controller's; false without one.
  bool Enabled() const { return Controller() != nullptr && Controller()->Enabled(); }
  // Between a true BeginScene and its EndScene.
  bool SceneBegun() const { return FSceneBegun; }
  void SetEnabled(bool value);

  // Saves the viewport, lets the controller bind its target, sizes the
  // viewport and makes this pass current. False (and nothing to end) when
  // the pass is disabled, on a non-engine context, or skipping this frame.
  // A failure after the controller began ends the controller's rendering
  // and restores the viewport before it leaves.
  virtual bool BeginScene();
  virtual void EndScene();
  bool IsPrimitivesKindSupported(TPrimitivesKind kind) const;
  int GetIterations() const;
  TMaterialSource* GetControllerShader() const;

private:
  // Ends a begun scene without raising: the record is going.
  void AbandonScene() noexcept;

  TLifetime FLifetime;
  TContext3D* FContext;
  TGuarded<TKarvonaContext> FEngine;
  bool FEngineContext = false;
  TGuarded<IRenderPassController> FController;
  TKarvonaContextSize FOldViewport{};
  bool FSceneBegun = false;
};

// A context's passes by id, in insertion order; owns them.
class TRenderPasses
{
public:
  explicit TRenderPasses(TContext3D* context) : FContext(context) {}

  TContext3D* Context() const { return FContext; }
  // Raises on a duplicate id.
  TRenderPass& Add(const std::string& id, std::unique_ptr<TRenderPass> pass);
  TRenderPass* Find(const std::string& id) const;
  // A removed pass leaves its context's pass stack and intermediate list.
  void Remove(const std::string& id);
  void Clear();
  int Count() const { return FPasses.Count(); }

  // Enabled passes of that type, in insertion order.
  std::vector<TRenderPass*> GetPreProcessingPasses() const { return Enabled(TRenderPassType::Pre); }
  std::vector<TRenderPass*> GetPostProcessingPasses() const { return Enabled(TRenderPassType::Post); }

private:
  std::vector<TRenderPass*> Enabled(TRenderPassType type) const;

  TContext3D* FContext;
  TDictionary<std::string, std::unique_ptr<TRenderPass>> FPasses;
};
