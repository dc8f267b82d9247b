// The bases of every render pass: the controller (a component that owns a
// renderer, registers a TRenderPass with its viewport's context and sets up
// the frame for the pass), the pass material and the pass material source,
// and the managed-control lists that filter what a pass draws.
#pragma once

#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/rendering/Karvona.Renderer.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/MaterialSource.h"

#include <array>
#include <memory>
#include <string>

class TControl3D;
class TIndexBuffer;
class TKarvonaRenderPassController;
class TKarvonaViewport;
class TVertexBuffer;

// A component that can be switched on and off.
class TKarvonaController : public TFmxObject
{
  KARVONA_CLASS(TKarvonaController, TFmxObject, "Karvona.Controller")

public:
  explicit TKarvonaController(TComponent* owner) : TFmxObject(owner) {}

  virtual void SetEnabled(bool value) { FEnabled = value; }
  virtual bool GetEnabled() const { return FEnabled; }

private:
  bool FEnabled = true;
};

// One control a pass allows or ignores; reads nil once the control is freed.
class TKarvonaManagedControl : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaManagedControl, TCollectionItem, "Karvona.Controller")

public:
  using TCollectionItem::TCollectionItem;

  std::string DisplayName() const override { return FName; }
  void SetDisplayName(const std::string& value) override { FName = value; }
  TControl3D* Control() const { return FControl.Get(); }
  void SetControl(TControl3D* value);
  // Copies Control from another managed control; anything else raises.
  void Assign(const TPersistent* source) override;

private:
  std::string FName;
  TGuarded<TControl3D> FControl;
};

class TKarvonaManagedControls : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaManagedControls, TOwnedCollection, "Karvona.Controller")

public:
  explicit TKarvonaManagedControls(TPersistent* owner);

  TKarvonaManagedControl& Add();
  TKarvonaManagedControl& Item(int index) const;
  // The first item of the control; -1 when none (linear search).
  int IndexOf(const TControl3D* control) const;
  bool Contains(const TControl3D* control) const { return IndexOf(control) >= 0; }
  TKarvonaManagedControl* GetManagedControl(const TControl3D* control) const;
  // Deletes the first item of the control.
  void Remove(const TControl3D* control);
};

class TKarvonaRenderPassMaterialSource;

// The base of every pass material: it knows the source that made it.
class TKarvonaRenderPassMaterial : public TMaterial
{
public:
  explicit TKarvonaRenderPassMaterial(TKarvonaRenderPassMaterialSource* source) : FSource(source) {}

  TKarvonaRenderPassMaterialSource* Source() const { return FSource; }
  // The image the pass works on: the previous renderer's (or its attached
  // renderer's) composite texture, else the engine context's current texture.
  virtual TTexture* GetPreviousRenderTexture(TContext3D& context);

private:
  TKarvonaRenderPassMaterialSource* FSource;
};

// The base of every pass material source, held by its controller as Shader.
class TKarvonaRenderPassMaterialSource : public TMaterialSource
{
  KARVONA_CLASS(TKarvonaRenderPassMaterialSource, TMaterialSource, "Karvona.Controller")

public:
  explicit TKarvonaRenderPassMaterialSource(TKarvonaRenderPassController* ownerPass);

  TKarvonaRenderPassController* OwnerPass() const { return FOwnerPass.Get(); }
  void SetOwnerPass(TKarvonaRenderPassController* value);
  TKarvonaRenderPassController* InputPass() const { return FInputPass.Get(); }
  // A change stores the pass and calls UpdateInputTexture; a freed input
  // pass reads nil, and the material drops the texture taken from it.
  virtual void SetInputPass(TKarvonaRenderPassController* value);
  void Notification(TComponent* component, TOperation operation) override;
  bool HasMaterial() const { return FHasMaterial; }
  virtual void UpdateInputTexture(TObject* sender) = 0;
  void PassesChanged(TObject* sender) { UpdateInputTexture(sender); }
  // The input pass's output texture, for the material to draw from; it is
  // remembered so that the material lets go of it with the pass.
  TTexture* TakeInputPassTexture();
  // The input pass is being freed: forget it, and have the material drop
  // the texture taken from it (the pass frees it).
  void InputPassFreed();

protected:
  // A material that keeps the taken texture drops it here.
  virtual void DropInputPassTexture(TTexture*) {}
  bool FHasMaterial = false;

private:
  friend class TKarvonaRenderPassController;
  TComponentRef<TKarvonaRenderPassController> FOwnerPass{this};
  TComponentRef<TKarvonaRenderPassController> FInputPass{this};
  // The pass replaces its output on a resize or a renderer change.
  TGuarded<TTexture> FInputPassTexture;
};

using TRenderPassEvent = TEvent<void(TObject* sender, TContext3D* context, int count, TRenderPass* pass)>;

// The base of every render pass.
class TKarvonaRenderPassController : public TKarvonaController, public IRenderPassController
{
  KARVONA_CLASS(TKarvonaRenderPassController, TKarvonaController, "Karvona.Controller")

public:
  TKarvonaRenderPassController(TComponent* owner, const std::string& id = "");
  ~TKarvonaRenderPassController() override;
  // Makes a controller in two phases: the constructor, then
  // AfterConstruction (defaults, renderer, matrices and control lists run
  // as overrides, which a C++ constructor cannot dispatch to). A failure in
  // the second phase frees the controller, which leaves its owner's
  // components as they were. One freed there (its composite-texture step
  // freed it or its owner) raises, as a component freed while it is made.
  template <class T, class... Args>
  static T* Create(Args&&... args)
  {
    TObjectPtr<T> controller(new T(std::forward<Args>(args)...));
    const TGuarded<TKarvonaRenderPassController> made(controller.get());
    try
    {
      controller->AfterConstruction();
    }
    catch (...)
    {
      if (!made)
        (void)controller.release();
      throw;
    }
    if (!made)
    {
      (void)controller.release();
      RaiseFreedWhileMade();
    }
    return controller.release();
  }
  virtual void AfterConstruction();
  [[noreturn]] static void RaiseFreedWhileMade();

  // TKarvonaController / IRenderPassController
  const TLifetime& Lifetime() const override { return TComponent::Lifetime(); }
  void SetEnabled(bool value) override { TKarvonaController::SetEnabled(value); }
  bool Enabled() const override { return GetEnabled(); }
  int Iterations() const override { return FIterations; }
  virtual void SetIterations(int value) { FIterations = value; }
  TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
  void SetRenderProc(TRenderPassRenderingProc value) { FRenderProc = value; }
  TRenderPassMethod Method() const override { return FMethod; }
  void SetMethod(TRenderPassMethod value) { FMethod = value; }
  TMaterialSource* Shader() const override;
  TKarvonaRenderPassMaterialSource* PassShader() const { return FShader.Get(); }
  // The source is not owned; a source freed first reads nil.
  virtual void SetShader(TKarvonaRenderPassMaterialSource* value);
  IRenderPassController* GetInputPass() override;
  virtual void SetInputPass(TKarvonaRenderPassController* pass);
  bool IsPrimitivesKindSupported(TPrimitivesKind) override { return true; }
  void IncFrameCount() override { ++FFrameCount; }
  uint64_t FrameCount() const { return FFrameCount; }
  virtual void SkipRendering() { FDoSkipRendering = true; }
  bool IsRenderingSkipped() const override { return FDoSkipRendering; }
  bool RenderingSkipped() const { return FDoSkipRendering; }
  void ResetSkippedRendering() override { FDoSkipRendering = false; }
  void BeginRenderPassRendering(TContext3D& context, TAlphaColor fill, float depth, uint32_t stencil) override;
  void EndRenderPassRendering(TContext3D& context) override;
  TPoint ComputeRenderingSize(TContext3D& context, int width, int height) override;
  TTexture* GetOutputTexture() override;
  void RenderToContext(TContext3D& context, TTexture* texture, const TRect& rect, const TPoint& dstPos) override;

  // Identity and registration.
  const std::string& Id() const { return FId; }
  virtual void SetId(const std::string& value);
  TRenderPassType _Type() const { return FType; }
  virtual void Set_Type(TRenderPassType value);
  TKarvonaViewport* Viewport() const { return FViewport.Get(); }
  virtual void SetViewport(TKarvonaViewport* value);
  // Takes size and scale (and the viewport when given) without registering
  // or resizing.
  void SetViewportSizeAndScaleWithoutResize(TKarvonaViewport* viewport, const TPoint& size, float scale);
  virtual void UpdateOnResize();
  virtual void UpdateRenderPass();
  // A pass record on the renderer's context, not stored anywhere; the
  // caller owns it. Null without a renderer context.
  virtual std::unique_ptr<TRenderPass> CreateRenderPassInstance(TContext3D* context);
  // Embedded passes run inside another pass and never enter the table.
  virtual bool IsInternalRenderPass() const { return false; }

  // Renderer.
  TRenderer* Renderer() const { return FRenderer.Get(); }
  TRenderer* PreviousRenderer() const { return FPreviousRenderer.Get(); }
  TRendererType RendererType() const { return FRendererType; }
  // Asked for while its pass runs or its viewport draws a frame, the switch
  // waits until the frame returns (the pass and the frame hold the renderer
  // and its context).
  virtual void SetRendererType(TRendererType value);
  // True while a frame draws with this pass's renderer: the pass runs, or
  // its viewport draws a frame with the pass registered. A new size, a
  // rebuild, a reset or a lent renderer asked for then waits until the
  // frame returns.
  bool RendererHeld() const;
  // Carries out a switch that waited; nothing without one.
  void RecreatePendingRenderer();
  TRendererFlags RendererFlags() const { return FRendererFlags; }
  void SetRendererFlags(TRendererFlags value) { FRendererFlags = value; }
  // Uses a renderer owned elsewhere (a composite renderer lends itself to
  // its deferred composite); an owned renderer is freed first.
  void SetLentRenderer(TRenderer* renderer);
  TFrameBufferObject* FBO() const;
  TKarvonaTextureBitmap* FBOTexture() const;
  virtual void RecreateRenderer();
  virtual void ResetRenderer();

  // Size.
  const TPoint& ViewportSize() const { return FViewportSize; }
  virtual void SetViewportSize(const TPoint& value);
  int ViewportWidth() const { return FViewportSize.X; }
  int ViewportHeight() const { return FViewportSize.Y; }
  void SetViewportWidth(int value);
  void SetViewportHeight(int value);
  bool OverwriteViewportSize() const { return FOverwriteViewportSize; }
  void SetOverwriteViewportSize(bool value) { FOverwriteViewportSize = value; }
  bool ScaleViewportSize() const { return FScaleViewportSize; }
  void SetScaleViewportSize(bool value) { FScaleViewportSize = value; }
  float ViewportScale() const { return FViewportScale; }
  void SetViewportScale(float value) { FViewportScale = value; }

  // Colour.
  bool OverwriteColor() const { return FOverwriteColor; }
  virtual void SetOverwriteColor(bool value);
  TAlphaColor BackgroundColor() const { return FBackgroundColor; }
  virtual void SetBackgroundColor(TAlphaColor value);
  virtual void ApplyBackgroundColor();

  // Blending that RectToFBO drawing uses.
  TBlendSettings& Blendings() { return FBlendings; }

  // Matrices.
  TMatrix3D GetViewMatrix();
  virtual TMatrix3D GetViewMatrix(TContext3D* context);
  TMatrix3D GetProjectionMatrix();
  virtual TMatrix3D GetProjectionMatrix(TContext3D* context);
  virtual TMatrix3D GetTextureMatrix(TContext3D& context, bool useBias);
  virtual TMatrix3D GetCurrentModelViewProjectionMatrix();
  const TMatrix3D& PrevViewMatrix() const { return FPrevViewMatrix; }
  const TMatrix3D& PrevProjMatrix() const { return FPrevProjMatrix; }

  // Control filters.
  TKarvonaManagedControls& AllowedControls();
  TKarvonaManagedControls& IgnoredControls();
  virtual void AllowControl(TControl3D* control);
  virtual void IgnoreControl(TControl3D* control);
  virtual bool IsControlIgnored(TControl3D* control);

  // Per execution (the pass record's begin and end handlers).
  virtual void DoBeginRender(TContext3D& context, int count, TRenderPass& pass);
  virtual void DoEndRender(TContext3D& context, int count, TRenderPass& pass);

  TRenderPassEvent OnBeginSetup;
  TRenderPassEvent OnEndSetup;
  TRenderPassEvent OnBeginRender;
  TRenderPassEvent OnEndRender;

  void Notification(TComponent* component, TOperation operation) override;
  void SetName(const std::string& value) override;

protected:
  void FreeBegun() override;

  virtual void InitDefaults();
  // Make the control filter lists, at construction or on first read; a
  // pass may hand out a list of its own kind or one filled in advance.
  virtual TObjectPtr<TKarvonaManagedControls> CreateAllowedControls();
  virtual TObjectPtr<TKarvonaManagedControls> CreateIgnoredControls();
  virtual void CreateRenderer();
  virtual void ApplyRenderer();
  virtual void ResizeRenderer(const TPoint& size, float scale);
  virtual void SetRendererColor(const TAlphaColorF& color);
  // May supply the renderer's composite texture; the base leaves it to the renderer.
  virtual void CreateCompositeTexture(TObject* sender, const TPoint& size, float scale,
                                      TKarvonaTextureBitmap*& texture);
  virtual void RemoveFromContext(TContext3D* context, const std::string& oldId, const std::string& newId);
  virtual void RemoveFromViewport(const std::string& oldId, const std::string& newId);
  virtual void BeginSetup(int count, TRenderPass& pass);
  virtual void EndSetup(int count, TRenderPass& pass);
  virtual void ConfigureRenderPass(TRenderPass&) {}
  virtual void BindRenderer();
  virtual void UnbindRenderer();
  void LinkViewport(TKarvonaViewport* viewport);
  void FillPassRecord(TRenderPass& pass);
  TKarvonaContext* RendererContext() const;
  // The context the viewport registers its passes with (its main
  // renderer's), whichever renderer is current.
  TKarvonaContext* RegistryContext() const;

  TMatrix3D FTextureMatrix = TMatrix3D::Identity();
  TMatrix3D FBiasMatrix = TMatrix3D::Identity();
  // A composite-texture step that raised has the renderer built again
  // before the next frame; a pass kind whose own step would fail the same
  // way again turns it off.
  bool FRebuildAfterRaise = true;

private:
  void FreeOwnedRenderer();
  // A new context for the pass: the record registered with the old one must
  // not outlive it.
  void RegisterAgain();
  // The same where the record registered holds a context the renderer no
  // longer has (a rebuild, a reset or a lent renderer between frames).
  void RegisterAgainIfReplaced();
  void ControlTree(TControl3D* control, TKarvonaManagedControls& list);

  std::unique_ptr<TVertexBuffer> FRectVBuffer;
  std::unique_ptr<TIndexBuffer> FRectIBuffer;
  TPoint FRectLastSize;
  std::string FId;
  TRenderPassType FType = TRenderPassType::Pre;
  TComponentRef<TKarvonaViewport> FViewport{this};
  TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  bool FOwnsRenderer = false;
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  TRendererFlags FRendererFlags;
  // Owned (FOwnsRenderer), or lent by a composite renderer that may go first.
  TGuarded<TRenderer> FRenderer;
  // The renderer current before this pass began, another pass's maybe.
  TGuarded<TRenderer> FPreviousRenderer;
  // Between a begin that bound the target and its end: the end of a pass
  // record that goes mid-run and the pass's own end run it once.
  bool FRendering = false;
  // A renderer switch asked for during a frame, carried out at its end; or
  // a build that raised, carried out before the next frame.
  bool FRendererPending = false;
  // The build that raised: the rebuild registers the pass anew.
  bool FRegisterAfterRebuild = false;
  // A renderer lent during a frame, taken at its end; a lender freed
  // meanwhile leaves the pass without one, as it would have.
  bool FLendPending = false;
  TGuarded<TRenderer> FPendingLender;
  bool FOverwriteColor = false;
  TAlphaColor FBackgroundColor = 0;
  TComponentRef<TKarvonaRenderPassMaterialSource> FShader{this};
  int FIterations = 1;
  uint64_t FFrameCount = 0;
  bool FDoSkipRendering = false;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  TBlendSettings FBlendings{};
  TMatrix3D FPrevViewMatrix = TMatrix3D::Identity();
  TMatrix3D FPrevProjMatrix = TMatrix3D::Identity();
  TMatrix3D FViewMatrix = TMatrix3D::Identity();
  bool FRecalcViewMatrix = true;
  TMatrix3D FProjMatrix = TMatrix3D::Identity();
  bool FRecalcProjMatrix = true;
  TPoint FViewportSize;
  bool FOverwriteViewportSize = false;
  bool FScaleViewportSize = false;
  float FViewportScale = 0;
  TObjectPtr<TKarvonaManagedControls> FAllowedControls;
  TObjectPtr<TKarvonaManagedControls> FIgnoredControls;
};
