// TKarvonaCamera: the platform camera loaded from a camera definition.
// TKarvonaSmoothCameraController: an invisible node that orbits, raises,
// zooms and shifts its camera with inertia. Mouse input on a viewport adds
// impulses; a 33 ms timer integrates them with damping.
#pragma once

#include "platform/fmx/Control.h"
#include "platform/fmx/Objects3D.h"
#include "platform/math/Rects.h"
#include "platform/rtl/EnumSet.h"
#include "platform/rtl/Lifetime.h"

#include <functional>
#include <memory>

class TCameraDef;
class TTimer;

class TKarvonaCamera : public TCamera
{
  KARVONA_CLASS(TKarvonaCamera, TCamera, "Karvona.Camera")

public:
  // A definition of its own (see SelfDef).
  explicit TKarvonaCamera(TComponent* owner);
  ~TKarvonaCamera() override;

  // The definition in use: the camera's own until LoadFromDefinition.
  // Nil once a definition loaded from a model goes with it.
  TCameraDef* Def() const { return FDef.Get(); }
  // The definition the camera made itself; never entered into a model
  // definition. Copies share it; the last holder frees it.
  const std::shared_ptr<TCameraDef>& SelfDef() const { return FSelfDef; }
  bool UpdateNeeded() const { return FUpdateNeeded; }
  float FOV() const { return AngleOfView(); }
  void SetFOV(float value) { SetAngleOfView(value); }
  // Not available: raises Exception with an empty message.
  TMatrix3D PerspectiveMatrix() const;

  // Def := def; the name (when empty), the target (the global component
  // named by the definition's Target when it is a 3D control, else none),
  // the field of view and the local matrix from the definition. Null does
  // nothing.
  virtual void LoadFromDefinition(TCameraDef* def);
  // Nothing to do: the platform computes the view when asked.
  virtual void Update() {}
  // From a camera: absolute position, rotation angle, target and angle of
  // view; from an engine camera UpdateNeeded is set too.
  void AssignFrom(TPersistent* source);

  // The tag of the viewport's own design camera, which draws nothing.
  static constexpr int64_t DesignCameraTag = 65534;

protected:
  // At design time: a body cube and a lens cube turned towards the target,
  // and a line along the view.
  void Render() override;
  void LocalMatrixChanged() override { FUpdateNeeded = true; }

private:
  TGuarded<TCameraDef> FDef;
  std::shared_ptr<TCameraDef> FSelfDef;
  bool FUpdateNeeded = false;
};

enum class TKarvonaSmoothCameraControlType : uint8_t
{
  scctRotateY,
  scctMoveY,
  scctZoom,
  scctShiftX,
  scctShiftY,
  scctShiftZ,
};
using TKarvonaSmoothCameraControlTypes = TEnumSet<TKarvonaSmoothCameraControlType>;
// Called around each one-axis step with the value, which it may change.
using TOnCameraControllerEvent = TEvent<void(TObject* sender, TKarvonaSmoothCameraControlType type, float& value)>;

class TKarvonaSmoothCameraController : public TDummy
{
  KARVONA_CLASS(TKarvonaSmoothCameraController, TDummy, "Karvona.Camera")

public:
  // All motions, the default limits, intensities and dampings, an enabled
  // 33 ms timer.
  explicit TKarvonaSmoothCameraController(TComponent* owner);
  ~TKarvonaSmoothCameraController() override;

  TCamera* Camera() const { return FCamera; }
  // Where SetCamera moves a camera at the origin.
  static constexpr TPoint3D CameraStart{0, -10, -25};
  // Makes the controller the camera's parent and target; a camera at the
  // origin moves to CameraStart.
  virtual void SetCamera(TCamera* value);
  TControl* Viewport() const { return FViewport; }
  // Only a control of the viewport class (or null): hooks its mouse events.
  virtual void SetViewport(TControl* value);
  unsigned Interval() const;
  void SetInterval(unsigned value);
  bool Enabled() const;
  // Enabling restarts the time measurement.
  void SetEnabled(bool value);

  TKarvonaSmoothCameraControlTypes Types = {
    TKarvonaSmoothCameraControlType::scctRotateY, TKarvonaSmoothCameraControlType::scctMoveY,
    TKarvonaSmoothCameraControlType::scctZoom,    TKarvonaSmoothCameraControlType::scctShiftX,
    TKarvonaSmoothCameraControlType::scctShiftY,  TKarvonaSmoothCameraControlType::scctShiftZ};
  // X: rotation, Y: up and down, Z: zoom.
  TPoint3D Impulse;

  // The per-axis settings of the three motions.
  float ImpulseLimitRotate() const { return FImpulseLimit.X; }
  void SetImpulseLimitRotate(float value) { FImpulseLimit.X = value; }
  float ImpulseLimitUpAndDown() const { return FImpulseLimit.Y; }
  void SetImpulseLimitUpAndDown(float value) { FImpulseLimit.Y = value; }
  float ImpulseLimitZoom() const { return FImpulseLimit.Z; }
  void SetImpulseLimitZoom(float value) { FImpulseLimit.Z = value; }
  float IntensityRotate() const { return FIntensity.X; }
  void SetIntensityRotate(float value) { FIntensity.X = value; }
  float IntensityUpAndDown() const { return FIntensity.Y; }
  void SetIntensityUpAndDown(float value) { FIntensity.Y = value; }
  float IntensityZoom() const { return FIntensity.Z; }
  void SetIntensityZoom(float value) { FIntensity.Z = value; }
  float DampingRotate() const { return FDamping.X; }
  void SetDampingRotate(float value) { FDamping.X = value; }
  float DampingUpAndDown() const { return FDamping.Y; }
  void SetDampingUpAndDown(float value) { FDamping.Y = value; }
  float DampingZoom() const { return FDamping.Z; }
  void SetDampingZoom(float value) { FDamping.Z = value; }
  float LimitRotationMin() const { return FLimitX.X; }
  void SetLimitRotationMin(float value) { FLimitX.X = value; }
  float LimitRotationMax() const { return FLimitX.Y; }
  void SetLimitRotationMax(float value) { FLimitX.Y = value; }
  float LimitUpAndDownMin() const { return FLimitY.X; }
  void SetLimitUpAndDownMin(float value) { FLimitY.X = value; }
  float LimitUpAndDownMax() const { return FLimitY.Y; }
  void SetLimitUpAndDownMax(float value) { FLimitY.Y = value; }
  float LimitZoomMin() const { return FLimitZ.X; }
  void SetLimitZoomMin(float value) { FLimitZ.X = value; }
  float LimitZoomMax() const { return FLimitZ.Y; }
  void SetLimitZoomMax(float value) { FLimitZ.Y = value; }

  // Along the camera's left, up and view directions.
  TPoint3D ShiftImpulse;
  float ShiftImpulseLimit = 65;
  float ShiftDamping = 1.5f;
  float ShiftIntensity = 0.5f;
  bool ShowController = false;
  TOnCameraControllerEvent OnBeforeModify;
  TOnCameraControllerEvent OnAfterModify;

  // Impulse.X += ofs.X, Impulse.Y -= ofs.Y.
  virtual void AddImpulse(const TPointF& ofs);
  virtual void AddXImpulse(float angle);
  virtual void AddYImpulse(float angle);
  virtual void Zoom(float strength);
  virtual void Shift(const TPoint3D& ofs);
  // One step of the timer: the time since the previous step integrates the
  // impulses into the controller and the camera.
  virtual void DoTimer();

  // The controller's mouse handlers (each ends in the viewport's own).
  void HandleMouseDown(TObject* sender, TMouseButton button, TShiftState shift, float x, float y);
  void HandleMouseUp(TObject* sender, TMouseButton button, TShiftState shift, float x, float y);
  void HandleMouseMove(TObject* sender, TShiftState shift, float x, float y);
  void HandleMouseWheel(TObject* sender, TShiftState shift, int wheelDelta, bool& handled);

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void Render() override;
  // Unhooks while the controller is still alive, so the handler chain can
  // tell its functors apart.
  void BeforeDestruction() override;

private:
  float ApplyImpulse(float& impulse, float value, float limit, float damping, float intensity, float minimum,
                     float maximum, bool wrap, TKarvonaSmoothCameraControlType type);
  void Hook();
  void Unhook();
  // Takes this controller's handler of type H out of the chain that starts
  // at the viewport's event top.
  template <class H, class Event>
  void Release(Event& top, Event TKarvonaSmoothCameraController::*stored);

  // X: rotation, Y: up and down, Z: zoom.
  TPoint3D FImpulseLimit{75, 50, 50};
  TPoint3D FIntensity{15, 1, 1};
  TPoint3D FDamping{1.5f, 1.5f, 1};
  // X minimum, Y maximum.
  TPointF FLimitX{0, 360};
  TPointF FLimitY{-10, 10};
  TPointF FLimitZ{-100, -1};
  TComponentRef<TCamera> FCamera{this};
  TComponentRef<TControl> FViewport{this};
  TComponentRef<TTimer> FTimer{this}; // owned, but a user may free it
  double FLastTick = 0;
  bool FIsUpdating = false;
  bool FMouseMove = false;
  TPointF FLastMousePos;
  TMouseEvent FStoredMouseDown;
  TMouseEvent FStoredMouseUp;
  TMouseMoveEvent FStoredMouseMove;
  TMouseWheelEvent FStoredMouseWheel;
};
