// TKarvonaViewport: the 2D control that hosts the 3D scene on a form. It
// renders the scene off screen through its renderer and render passes,
// copies the image into its bitmap and draws that bitmap when the form
// paints. A frame timer thread paces frames at a fixed rate.
#pragma once

#include "lib/context/Karvona.Context.Frustum.h"
#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/rendering/Karvona.Renderer.h"
#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/Control.h"
#include "platform/fmx/Control3D.h"
#include "platform/math/BoundingBox.h"
#include "platform/rtl/Threads.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class TCamera;
class TKarvonaContext;
class TKarvonaTimer;
class TLight;
class TPosition3D;
class TKarvonaSmoothCameraController;
class TTimer;

// The frame statistics a viewport keeps while its diagnostics are on, and
// the display refresh rate its frame step reads at any time. The watches
// hold start times on the timer service's clock (seconds).
struct TRenderingDiagnostics
{
  double FrameTimeWatch = 0;
  double DrawCycleWatch = 0;
  bool Enabled = false;
  int64_t TotalFrames = 0;
  int64_t TotalFrameTimeInMS = 0;
  int64_t TotalFrameTimeInTicks = 0;
  int64_t MeasureFrameCount = 0;
  int64_t MeasureFrameTimeInMS = 0;
  int64_t MeasureFrameTicks = 0;
  int64_t AverageFrameTimeClip = 0;
  float AverageFrameTime = 0;
  float AverageFrameTicks = 0;
  float AverageFramesPerSecond = 0;
  int64_t DrawCycles = 0;
  int64_t DrawCycleTimeInMS = 0;
  int64_t DrawCycleTimeInTicks = 0;
  int64_t MeasureDrawCycles = 0;
  int64_t MeasureDrawCycleTimeInMS = 0;
  int64_t MeasureDrawCycleTicks = 0;
  int64_t AverageDrawCycleClip = 0;
  float AverageDrawCycleTime = 0;
  float AverageDrawCycleTicks = 0;
  int64_t DrawCalls = 0;
  int64_t DrawInstances = 0;
  int64_t TotalVertexCount = 0;
  int64_t TotalIndexCount = 0;
  int RenderPasses = 0;
  int RenderListSize = 0;
  int RenderedObjects = 0;
  double PaintingTime = 0;
  int PaintingCycles = 0;
  double PaintingFPS = 0;
  int DisplayRefreshRate = 0;

  static TRenderingDiagnostics Create(bool enabled)
  {
    TRenderingDiagnostics d;
    d.Enabled = enabled;
    d.AverageFrameTimeClip = 30;
    d.AverageDrawCycleClip = 1000;
    return d;
  }

  // Closes a frame started at FrameTimeWatch, now being the clock's time;
  // true when it ends an averaging window (the caller then recounts).
  bool EndFrame(double now);
  // Closes a paint started at DrawCycleWatch.
  void EndDrawCycle(double now);
  // The overlay's 26 lines, joined by CR LF.
  std::string OverlayText() const;
};

// The culling tests of the render list.
class TKarvonaRenderingHelper
{
public:
  static bool Renderable(TControl3D* control, const TKarvonaFrustum& frustum, TComponentState state,
                         TBoundingBox& sceneBounds, bool frustumCulling, bool checkVisibility);
  static void UpdateSceneBounds(TControl3D* control, TComponentState state, TBoundingBox& sceneBounds);
};

class TKarvonaViewport : public TControl, public IViewport3D
{
  KARVONA_CLASS(TKarvonaViewport, TControl, "Karvona.Viewport")

public:
  // Raises "owner component not set" without an owner.
  explicit TKarvonaViewport(TComponent* owner);
  ~TKarvonaViewport() override;

  // IViewport3D
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return Context(); }
  bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
  TCamera* GetCamera() override { return FCamera.Get(); }
  float GetViewportScale() override { return ViewportScale(); }
  int GetLightCount() override { return int(FLights.size()); }
  TLight* GetLight(int index) override { return FLights.at(size_t(index)); }
  TCamera* GetCurrentCamera() override;
  void SetCamera(TCamera* value) override;
  // Sets Camera without asking for a frame: passes swap cameras inside a
  // frame, where a render request would start the next frame at once.
  void ExchangeCamera(TCamera* value);
  void AddLight(TLight* light) override;
  void RemoveLight(TLight* light) override;
  TPointF ScreenToLocal(const TPointF& point) override { return TControl::ScreenToLocal(point); }
  TPointF LocalToScreen(const TPointF& point) override { return TControl::LocalToScreen(point); }
  void RequestRender() override;

  // Renderers and context.
  TContext3D* Context();
  TRendererType RendererType() const { return FRendererType; }
  void SetRendererType(TRendererType value);
  TRenderer* CurrentRenderer();
  // Inside a frame: a renderer switch asked for now (the viewport's or a
  // pass's) is carried out when the frame returns.
  bool Drawing() const { return FDrawing; }
  // A renderer's new context asked for inside a frame (of the viewport or
  // of a pass): built when the frame returns, and each pass whose record
  // holds a context replaced then registers again.
  void RebuildAfterFrame(TRenderer& renderer);
  void SetCurrentRenderer(TRenderer* value);
  TRenderer* MainPassRenderer() const { return FRenderer.get(); }
  TBitmap* Bitmap() const { return FBitmap.get(); }

  // Settings.
  bool ManualRendering() const { return FManualRendering; }
  void SetManualRendering(bool value) { FManualRendering = value; }
  bool UseFixedFrameRate() const { return FUseFixedFrameRate; }
  virtual void SetUseFixedFrameRate(bool value);
  int FixedFrameRate() const { return FFixedFrameRate; }
  // Values below 1 are stored as 1.
  void SetFixedFrameRate(int value);
  int FrameRateStep() const { return FFrameRateStep; }
  bool VSync() const { return FVSync; }
  void SetVSync(bool value);
  bool HighRes() const { return FHighRes; }
  void SetHighRes(bool value);
  bool FrustumCulling() const { return FFrustumCulling; }
  void SetFrustumCulling(bool value) { FFrustumCulling = value; }
  float NearPlane() const { return FNearPlane; }
  void SetNearPlane(float value);
  float FarPlane() const { return FFarPlane; }
  void SetFarPlane(float value);
  const TKarvonaFogSettings& Fog() const { return FFog; }
  virtual bool GetFog() const { return FFog.Enabled; }
  virtual void SetFog(bool value);
  virtual void SetFogDensity(float value);
  virtual void SetFogStart(float value);
  virtual void SetFogEnd(float value);
  virtual void SetFogColorF(const TAlphaColorF& value);
  // The fog mode bits (2 linear, 4 exponential, 8 squared exponential). The
  // on bit (1) is Fog's: the setter drops it, so that a mode never turns
  // fog on by itself.
  virtual uint8_t GetFogMode() const { return FFog.Mode; }
  virtual void SetFogMode(uint8_t value);
  virtual float GetFogDensity() const { return FFog.Density; }
  virtual float GetFogStart() const { return FFog.FogStart; }
  virtual float GetFogEnd() const { return FFog.FogEnd; }
  virtual TAlphaColorF GetFogColorF() const { return FFog.Color; }
  virtual TAlphaColor GetFogColor() const { return FFog.Color.ToAlphaColor(); }
  virtual void SetFogColor(TAlphaColor value) { SetFogColorF(TAlphaColorF::Create(value)); }
  const TPoint3D& Saturation() const { return FSaturation; }
  virtual void SetSaturation(const TPoint3D& value);
  // One channel of Saturation: 0 opaque, 1 translucent, 2 (and any other
  // index) composite.
  virtual float GetIndexedSaturation(int index) const;
  virtual void SetIndexedSaturation(int index, float value);
  float OpaqueSaturation() const { return GetIndexedSaturation(0); }
  void SetOpaqueSaturation(float value) { SetIndexedSaturation(0, value); }
  float TranslucentSaturation() const { return GetIndexedSaturation(1); }
  void SetTranslucentSaturation(float value) { SetIndexedSaturation(1, value); }
  float CompositeSaturation() const { return GetIndexedSaturation(2); }
  void SetCompositeSaturation(float value) { SetIndexedSaturation(2, value); }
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
  TMultisample Multisample() const { return TMultisample::TwoSamples; }
  void SetMultisample(TMultisample) {}
  TAlphaColor Color() const { return FFill; }
  void SetColor(TAlphaColor value);
  bool UsingDesignCamera() const { return FUsingDesignCamera; }
  void SetUsingDesignCamera(bool value);
  bool LockRendering() const { return FLockRendering; }
  void SetLockRendering(bool value) { FLockRendering = value; }
  bool DiagnosticsActive() const { return FDiagnostics.Enabled; }
  void SetDiagnosticsActive(bool value) { FDiagnostics.Enabled = value; }
  TRenderingDiagnostics& Diagnostics() { return FDiagnostics; }
  const TBoundingBox& SceneBounds() const { return FSceneBounds; }
  void SetSceneBounds(const TBoundingBox& value) { FSceneBounds = value; }
  const TKarvonaFrustum& CurrentFrustum() const { return FFrustum; }
  // The scene's scale with HighRes, else 1.
  float ViewportScale() const;
  bool Smooth() const { return FSmooth; }
  void SetSmooth(bool value);
  double FPS() const;
  TKarvonaTimer* FrameTimer() const { return FFixedInterval.get(); }

  // Design camera and edit mode. The design camera hangs on a smooth camera
  // controller that the mouse drives while UsingDesignCamera is set; both
  // are locked outside edit mode.
  TCamera* GetDesignCamera() const { return FDesignCamera.Get(); }
  TKarvonaSmoothCameraController* GetDesignCameraController() const { return FDesignCameraX.Get(); }
  // Moving it moves the controller; rotating it turns the controller.
  TPosition3D& DesignPosition() { return *FDesignPosition; }
  TPosition3D& DesignRotationAngle() { return *FDesignRotationAngle; }
  // Repaints four times a second; only for viewports made at design time.
  TTimer* DesignTimer() const { return FDesignTimer.Get(); }
  bool EditMode() const { return FEditMode; }
  // Edit mode forces the design camera on and culling off, unlocks the rig
  // and draws the design overlay; leaving it restores the earlier choice.
  virtual void SetEditMode(bool value);
  virtual void ToggleEditMode();
  // Back to the start placement; only in edit mode.
  virtual void ResetDesignCamera();
  // The overlay's text: the design camera's absolute position and the
  // controller's rotation angles.
  std::string DesignOverlayText() const;

  // Frame.
  virtual void DoRender();
  virtual void RenderOpaqueAndTranslucent(PRenderContext renderContext);
  virtual void BuildRenderingList();
  virtual void RebuildRenderingList();
  void RenderRenderList(PRenderContext renderContext);
  void RenderRenderListByMode(bool opaque);
  const std::vector<TControl3D*>& RenderingList() const { return FRenderingList; }
  // Run on the main thread for each timer tick.
  void DoFrameTimer(TObject* sender);
  void RenderManual();

  // Render passes.
  virtual void AddRenderPass(TComponent* controller);
  virtual void RemoveRenderPass(TComponent* controller);
  virtual void CleanupRenderPasses(TComponent* controller);
  virtual void UpdateRenderPasses();
  virtual void UpdateRenderPassesOnResize();
  const std::vector<TComponent*>& RenderPasses() const { return FRenderPasses; }

  // Picking and screen/world conversion (Karvona.Viewport.Picking.cpp).
  // The 3D control under a form point: the camera-projection controls
  // first, the screen-projection ones only when those give nothing, else
  // the 2D result (this viewport or a 2D child); null off the viewport.
  IControl* ObjectAtPoint3D(const TPointF& formPoint);
  // The same two walks asking each child for its drop target; the 2D
  // search when no 3D control takes the drop.
  IControl* FindTarget(const TPointF& formPoint, const TDragObject& data) override;
  // The first render-list item under a viewport point that reacts to the
  // mouse; fires its mouse-move event. Null when nothing is hit.
  TControl3D* RayCastIntersect(const TPointF& point);
  // Through the design camera with UsingDesignCamera, else Camera; (0, 0, 0)
  // and (0, 0) without a camera or an engine context.
  TPoint3D ScreenToWorld(const TPointF& point);
  TPointF WorldToScreen(const TPoint3D& point);
  // A new bitmap (the caller owns it) with the last frame, shrunk to fit
  // the canvas's largest bitmap side; transparent before the first frame.
  std::unique_ptr<TBitmap> MakeScreenshot();

  // Settings pushed to contexts.
  virtual void ApplyRenderSettings(TContext3D* context);
  virtual void ApplyRenderSettingsToContext();
  virtual void ApplyRenderSettingsToSharedContext();
  virtual void ApplyLightsToSharedContext();
  virtual void ApplyLightSettings(TContext3D* context);
  virtual void ApplyEffects();
  // Reads the display's refresh rate again and recomputes the frame step;
  // runs when the display changes.
  virtual void UpdateDisplayRefreshRate();

  virtual void Lock() { FLock->Enter(); }
  virtual void Unlock() { FLock->Leave(); }
  void BeginUpdate() override;
  // The inherited step, then the engine camera's pending update, then a
  // repaint.
  void EndUpdate() override;
  // Only the inherited step.
  virtual void EndUpdateWithoutInvalidate();
  // Both run the resize that rebuilds the render targets, the bitmap, the
  // passes' targets and the filter context.
  virtual void ForceUpdateEffects();
  virtual void DoResize();
  void Invalidate() { Repaint(); }
  // The whole rectangle while frames come from the timer.
  TRectF UpdateRect() const override;

  void Notification(TComponent* component, TOperation operation) override;

protected:
  // Not hit in edit mode, nor at design time while the left Alt key is down.
  bool CheckHitTest(bool hitTest) const override;
  void Paint() override;
  void Resize() override;
  // Mouse input goes to the 3D control under the point, with its pick ray;
  // over empty space to the viewport's own events.
  void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
  void MouseMove(TShiftState shift, float x, float y) override;
  void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
  // The rest of the input the 3D controls hear (Karvona.Viewport.Input.cpp):
  // clicks, double clicks, hover, wheel, keys to the focused 3D control and
  // automatic drags. None of it reaches them in edit mode.
  void MouseWheel(TShiftState shift, int wheelDelta, bool& handled) override;
  void DoMouseLeave() override;
  void KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift) override;
  void KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift) override;
  void MouseCaptureLost() override;
  void DoAddObject(TFmxObject* child) override;
  void DoInsertObject(int index, TFmxObject* child) override;
  void DoRemoveObject(TFmxObject* child) override;
  // The timer's end, first in BeforeDestruction, runs work queued for the
  // main thread (a game's code) before the base marks the free under way:
  // a Free from there joins this one.
  bool DeferFree() override;
  void BeforeDestruction() override;
  void FreeBegun() override;
  virtual void RecreateRenderer();
  void UpdateFrameRateStep();
  void CopyRendererImageToBitmap();

private:
  void CreateDesignRig();
  // Controller attached (with the design camera in use) and enabled.
  void AttachDesignCameraController();
  void LockDesignRig(bool locked);
  void SwapEditModeSettings();
  void DrawDesignOverlay();
  // The bitmap with the design and diagnostics overlays over it.
  void DrawFrame();
  void DrawBitmap();
  // DoRender inside the drawing flag, then a renderer switch or a size
  // asked for meanwhile (also when it raised); false once a render freed
  // the viewport.
  bool RenderFrame();
  void RecreatePendingRenderer();
  // The renderer, image and passes made for the viewport's size now.
  void ApplySize();
  // Diagnostics (Karvona.Viewport.Diagnostics.cpp).
  void BeginFrameStatistics();
  void EndFrameStatistics();
  void UpdateRenderFigures();
  void DrawDiagnosticsOverlay();
  int CountRenderPasses() const;
  // The 3D control that ask finds under a point: the camera-projection
  // controls first, then the screen-projection ones; a mesh of a model
  // stands for the model at design time. Null when none answers.
  IControl* Search3D(const std::function<IControl*(TControl3D&)>& ask);
  // The camera the screen/world conversions use, made current on the
  // context; null without one or without an engine context.
  TCamera* ConversionCamera(TKarvonaContext*& engine);
  // The 3D control under a viewport point with its pick ray; null when
  // only the 2D result answers.
  TControl3D* Control3DAtPoint(float x, float y, TVector3D& rayPos, TVector3D& rayDir);
  // Input state (Karvona.Viewport.Input.cpp).
  void SetHovered(TControl3D* control);
  // A drag moved to a viewport point: leave, enter and over as the target
  // under it changes.
  void DragTo(const TPointF& point);
  // Drops on the target when it chose an operation, else leaves it; the
  // source hears the end either way.
  void EndDrag(bool drop);
  // Hover left, press forgotten, a drag ended without a drop; false when a
  // handler freed the viewport.
  bool ResetInput();
  // Press forgotten, a drag ended without a drop; false as above.
  bool EndPressAndDrag();
  // Edit mode's settings, rig and camera controller, once input is reset.
  void SwitchEditMode(bool value);
  void ForgetInput(const TComponent* component);
  void ListChildren(TFmxObject* node);
  void InsertListed(TControl3D* control);
  void ForgetListed(TComponent* component);
  void ApplyCompositeSettings();
  void RenderItems(bool filterOpaque, bool opaque);

  std::unique_ptr<TKarvonaTextureBitmap> FBitmap;
  bool FEditMode = false;
  bool FStoredUsingDesignCamera = true;
  bool FStoredFrustumCulling = true;
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  std::unique_ptr<TRenderer> FRenderer;
  // A pass's renderer while the pass runs; reads nil once that goes.
  TGuarded<TRenderer> FCurrentRenderer;
  TComponentRef<TCamera> FCamera{this};
  // The rig: the controller is owned by the viewport, the camera by the
  // controller, and either may be freed by a user first.
  TComponentRef<TCamera> FDesignCamera{this};
  TComponentRef<TKarvonaSmoothCameraController> FDesignCameraX{this};
  std::unique_ptr<TPosition3D> FDesignPosition;
  std::unique_ptr<TPosition3D> FDesignRotationAngle;
  TComponentRef<TTimer> FDesignTimer{this};
  TAlphaColor FFill = 0xFF000000;
  bool FUsingDesignCamera = true;
  bool FDrawing = false;
  // A renderer switch asked for during a frame, carried out after it.
  bool FRendererPending = false;
  // The same for a new size.
  bool FResizePending = false;
  // The same for a renderer's new context (see RebuildAfterFrame).
  std::vector<TGuarded<TRenderer>> FRebuildsAfterFrame;
  std::vector<TControl3D*> FRenderingList;
  // Moves on whenever the list changes, so a frame knows when a render
  // changed it under the walk.
  uint64_t FRenderingListVersion = 0;
  // Controls whose free notification the viewport already asked for.
  std::unordered_set<const TComponent*> FWatchedControls;
  int FScaleChangedId = 0;
  int FDisplayChangedId = 0;
  // Every control here reads nil once freed, so after each call out the
  // input code reads it again, never a local kept across the call.
  struct TInputState
  {
    explicit TInputState(TComponent* viewport)
      : Hovered(viewport), Focused(viewport), Pressed(viewport), DragTarget(viewport), Picked(viewport)
    {
    }
    // Under the pointer; takes keys; pressed with the main button (a
    // release on it clicks unless the press was a double click).
    TComponentRef<TControl3D> Hovered;
    TComponentRef<TControl3D> Focused;
    TComponentRef<TControl3D> Pressed;
    bool DoubleClicked = false;
    TPointF LastMouse;
    // An automatic drag: armed by the press, running once it moved far
    // enough.
    TDragObject DragData;
    TPointF DragStart;
    TPointF DragPoint;
    bool Dragging = false;
    TComponentRef<TControl3D> DragTarget;
    TDragOperation DragOperation = TDragOperation::None;
    // The item RayCastIntersect fires the mouse-move event of.
    TComponentRef<TControl3D> Picked;
  } FInput{this};
  std::vector<TLight*> FLights;
  std::vector<TComponent*> FRenderPasses;
  double FRenderTime = 0;
  int FRenderCycles = 0;
  double FFPS = 0;
  bool FUseFixedFrameRate = true;
  int FFixedFrameRate = 60;
  std::unique_ptr<TKarvonaTimer> FFixedInterval;
  int FFrameRateStep = 16;
  std::atomic<int> FFixedRendering{0};
  bool FManualRendering = false;
  bool FDoManualRender = false;
  bool FHighRes = false;
  bool FVSync = false;
  float FNearPlane;
  float FFarPlane;
  bool FLockRendering = false;
  // Shared with the frame that holds it, so a control that frees the
  // viewport from its render leaves the frame a lock to let go of.
  std::shared_ptr<TCriticalSection> FLock = std::make_shared<TCriticalSection>("the viewport's frame lock");
  TBoundingBox FSceneBounds;
  TKarvonaFrustum FFrustum;
  bool FFrustumCulling = true;
  TKarvonaFogSettings FFog;
  TPoint3D FSaturation{0, 1.5f, 0};
  int FEmissiveBlur = 0;
  int FGlobalIllumDetail = 0;
  float FGlobalIllumSoftness = 1;
  float FShadowStrength = 0.4f;
  float FReflectionStrength = 0;
  int FXAASteps = 1;
  bool FSmooth = false;
  TRenderingDiagnostics FDiagnostics;
  int FUpdatingList = 0;
  bool FInTimerFrame = false;
  // Size changes inside the constructor resize nothing: the form's next
  // layout sizes the viewport and makes its renderer.
  bool FConstructed = false;
  // Cleared when the viewport goes, so a queued tick does nothing.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The pixel size of a screenshot of width x height pixels: kept when it
// fits into a square of maxSize, else shrunk into it with its aspect.
TPoint FitScreenshotSize(float width, float height, int maxSize);

// Registers the viewport class under its qualified name, so scene nodes
// find their viewport through the class registry.
void RegisterViewportClasses();
