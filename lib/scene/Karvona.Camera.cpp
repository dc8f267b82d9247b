#include "lib/scene/Karvona.Camera.h"

#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/scene/Karvona.Control.h"
#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"

#include <cmath>

// --- Camera -------------------------------------------------------------------

TKarvonaCamera::TKarvonaCamera(TComponent* owner) : TCamera(owner)
{
  // A placeholder without a model, so making a camera never changes a model
  // definition.
  FSelfDef = std::shared_ptr<TCameraDef>(new TCameraDef(static_cast<TTransformDef*>(nullptr)));
  FDef = FSelfDef.get();
}

TKarvonaCamera::~TKarvonaCamera()
{
  FDef.Reset();
}

TMatrix3D TKarvonaCamera::PerspectiveMatrix() const
{
  throw Exception("");
}

void TKarvonaCamera::LoadFromDefinition(TCameraDef* def)
{
  if (!def)
    return;
  FDef = def;
  if (Name().empty())
    SetName(def->GetQualifiedComponentName());
  SetTarget(dynamic_cast<TControl3D*>(FindGlobalComponent(def->Target)));
  SetFOV(def->FOV);
  ApplyLocalMatrix(this, def->Transform(), true, true, true, true);
  FUpdateNeeded = true;
}

void TKarvonaCamera::AssignFrom(TPersistent* source)
{
  auto* camera = dynamic_cast<TCamera*>(source);
  if (!camera)
    return;
  // All of it read first: the source may be this camera, and each position
  // setter fires a change event whose handler may free the source, the
  // target or this camera; the assignment stops where this camera went.
  const TPoint3D position = camera->AbsolutePosition();
  const TPoint3D rotation = camera->RotationAngle().Point();
  const TGuarded<TControl3D> target(camera->Target());
  const float angleOfView = camera->AngleOfView();
  const bool engineCamera = dynamic_cast<TKarvonaCamera*>(source) != nullptr;
  const TGuarded<TKarvonaCamera> self(this);
  SetAbsolutePosition(position);
  if (!self)
    return;
  ResetRotationAngle();
  RotationAngle().SetPoint(rotation);
  if (!self)
    return;
  SetTarget(target.Get());
  SetAngleOfView(angleOfView);
  if (engineCamera)
    FUpdateNeeded = true;
}

void TKarvonaCamera::Render()
{
  if (!IsDesigning() || Tag() == DesignCameraTag)
    return;
  TContext3D* context = Context();
  if (context == nullptr)
    return;
  constexpr TAlphaColor BodyColor = 0xFF60A799;
  constexpr TAlphaColor LensColor = 0xFF9C60A7;
  // Each draw may run a game's code (a pass's OnApplyMaterial) that frees
  // this camera or the viewport with its context: the drawing stops there.
  const TGuarded<TContext3D> live(context);
  const TGuarded<TKarvonaCamera> self(this);
  const auto drawn = [&] { return live && self; };
  auto drawBody = [&] {
    context->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, BodyColor);
    if (!drawn())
      return false;
    context->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, LensColor);
    return drawn();
  };
  // From the camera away from its target; a target on the camera gives no
  // direction and draws as a camera without one.
  TPoint3D away;
  if (Target() != nullptr)
    away = AbsolutePosition() - Target()->AbsolutePosition();
  if (away.Length() < 1e-6f)
  {
    if (drawBody())
      context->DrawLine({0, 0, 0}, {0, 0, 1000}, 1, LensColor);
    return;
  }
  const TPoint3D d = away.Normalize();
  const TMatrix3D saved = context->CurrentMatrix();
  // Put back while the context lives, also after a raise.
  struct TRestore
  {
    const TGuarded<TContext3D>& Context;
    TMatrix3D Matrix;
    ~TRestore()
    {
      if (Context)
        Context->SetMatrix(Matrix);
    }
  } restore{live, saved};
  context->SetMatrix(TMatrix3D::CreateLookAtDirRH({0, 0, 0}, -d, {0, -1, 0}).Inverse() * saved);
  if (!drawBody())
    return;
  context->SetMatrix(TMatrix3D::Identity());
  const TPoint3D p = AbsolutePosition();
  context->DrawLine(p, p + (-d) * 1000.0f, 1, LensColor);
}

KARVONA_FIELDS(TKarvonaCamera)
{
  fields.Object("FDef", &TKarvonaCamera::FDef, ffReference)
    .Value("FSelfDef", &TKarvonaCamera::FSelfDef)
    .Value("FUpdateNeeded", &TKarvonaCamera::FUpdateNeeded);
}

// --- Smooth camera controller -----------------------------------------------

namespace
{
using TControlType = TKarvonaSmoothCameraControlType;

// The controller's handlers as the viewport holds them: a functor that names
// its controller, so unhooking can tell its own handler from one that
// another component installed later. The controller is guarded: a functor
// left behind by a freed controller calls nothing.
struct TControllerHandler
{
  TGuarded<TKarvonaSmoothCameraController> Controller;
  void operator()(TObject* s, TMouseButton b, TShiftState sh, float x, float y) const
  {
    if (TKarvonaSmoothCameraController* controller = Controller.Get())
      controller->HandleMouseDown(s, b, sh, x, y);
  }
};
struct TControllerUpHandler
{
  TGuarded<TKarvonaSmoothCameraController> Controller;
  void operator()(TObject* s, TMouseButton b, TShiftState sh, float x, float y) const
  {
    if (TKarvonaSmoothCameraController* controller = Controller.Get())
      controller->HandleMouseUp(s, b, sh, x, y);
  }
};
struct TControllerMoveHandler
{
  TGuarded<TKarvonaSmoothCameraController> Controller;
  void operator()(TObject* s, TShiftState sh, float x, float y) const
  {
    if (TKarvonaSmoothCameraController* controller = Controller.Get())
      controller->HandleMouseMove(s, sh, x, y);
  }
};
struct TControllerWheelHandler
{
  TGuarded<TKarvonaSmoothCameraController> Controller;
  void operator()(TObject* s, TShiftState sh, int delta, bool& handled) const
  {
    if (TKarvonaSmoothCameraController* controller = Controller.Get())
      controller->HandleMouseWheel(s, sh, delta, handled);
  }
};

// The controller whose handler of type H event holds, or null.
template <class H, class Event>
TKarvonaSmoothCameraController* HandlerController(const Event& event)
{
  const H* handler = event.template Target<H>();
  return handler ? handler->Controller.Get() : nullptr;
}

bool IsViewport(const TControl* control)
{
  const TClassInfo* viewportClass = FindClass(KarvonaViewportClassName);
  return viewportClass && control->InheritsFrom(*viewportClass);
}

float Sign(float value)
{
  return value > 0 ? 1.0f : (value < 0 ? -1.0f : 0.0f);
}

TPoint3D Scaled(const TPoint3D& p, float s)
{
  return {p.X * s, p.Y * s, p.Z * s};
}
} // namespace

TKarvonaSmoothCameraController::TKarvonaSmoothCameraController(TComponent* owner) : TDummy(owner)
{
  FTimer = new TTimer(this);
  FTimer->SetOnTimer([this](TObject*) { DoTimer(); });
  FTimer->SetInterval(33);
  FTimer->SetEnabled(true);
  FLastTick = TTimerService::Instance().GetTick();
}

void TKarvonaSmoothCameraController::BeforeDestruction()
{
  if (!IsDestroying())
    Unhook();
  TDummy::BeforeDestruction();
}

TKarvonaSmoothCameraController::~TKarvonaSmoothCameraController()
{
  // A delete without Free unhooks here, before the base farewell.
  Unhook();
  // The timer is owned: it stops and goes with the controller's components.
}

void TKarvonaSmoothCameraController::SetCamera(TCamera* value)
{
  FCamera = value;
  if (!FCamera)
    return;
  FCamera->SetParent(this);
  FCamera->SetTarget(this);
  const TPoint3D p = FCamera->Position().Point();
  if (std::fabs(p.X) < 1e-7f && std::fabs(p.Y) < 1e-7f && std::fabs(p.Z) < 1e-7f)
    FCamera->Position().SetPoint(CameraStart);
}

void TKarvonaSmoothCameraController::SetViewport(TControl* value)
{
  if (value && !IsViewport(value))
    return;
  if (value == FViewport)
    return;
  Unhook();
  FViewport = value;
  if (FViewport)
    Hook();
}

void TKarvonaSmoothCameraController::Hook()
{
  FStoredMouseDown = std::exchange(FViewport->OnMouseDown, TControllerHandler{this});
  FStoredMouseUp = std::exchange(FViewport->OnMouseUp, TControllerUpHandler{this});
  FStoredMouseMove = std::exchange(FViewport->OnMouseMove, TControllerMoveHandler{this});
  FStoredMouseWheel = std::exchange(FViewport->OnMouseWheel, TControllerWheelHandler{this});
}

template <class H, class Event>
void TKarvonaSmoothCameraController::Release(Event& top, Event TKarvonaSmoothCameraController::*stored)
{
  // Controllers hooked later store the handler below theirs: the one that
  // stored this controller's handler takes what this one stored, so no
  // chain keeps a freed controller. A handler that something else installed
  // above ours stays where it is.
  Event* slot = &top;
  while (TKarvonaSmoothCameraController* controller = HandlerController<H>(*slot))
  {
    if (controller == this)
    {
      *slot = this->*stored;
      break;
    }
    slot = &(controller->*stored);
  }
  this->*stored = nullptr;
}

void TKarvonaSmoothCameraController::Unhook()
{
  if (FViewport)
  {
    Release<TControllerHandler>(FViewport->OnMouseDown, &TKarvonaSmoothCameraController::FStoredMouseDown);
    Release<TControllerUpHandler>(FViewport->OnMouseUp, &TKarvonaSmoothCameraController::FStoredMouseUp);
    Release<TControllerMoveHandler>(FViewport->OnMouseMove, &TKarvonaSmoothCameraController::FStoredMouseMove);
    Release<TControllerWheelHandler>(FViewport->OnMouseWheel, &TKarvonaSmoothCameraController::FStoredMouseWheel);
  }
  FStoredMouseDown = nullptr;
  FStoredMouseUp = nullptr;
  FStoredMouseMove = nullptr;
  FStoredMouseWheel = nullptr;
}

unsigned TKarvonaSmoothCameraController::Interval() const
{
  return FTimer ? FTimer->Interval() : 0;
}

void TKarvonaSmoothCameraController::SetInterval(unsigned value)
{
  if (FTimer)
    FTimer->SetInterval(value);
}

bool TKarvonaSmoothCameraController::Enabled() const
{
  return FTimer && FTimer->Enabled();
}

void TKarvonaSmoothCameraController::SetEnabled(bool value)
{
  if (!FTimer)
    return;
  if (FTimer->Enabled() != value)
    FTimer->SetEnabled(value);
  if (value)
    FLastTick = TTimerService::Instance().GetTick();
}

void TKarvonaSmoothCameraController::AddImpulse(const TPointF& ofs)
{
  Impulse.X += ofs.X;
  Impulse.Y -= ofs.Y;
}

void TKarvonaSmoothCameraController::AddXImpulse(float angle)
{
  Impulse.X += angle;
}

void TKarvonaSmoothCameraController::AddYImpulse(float angle)
{
  Impulse.Y -= angle;
}

void TKarvonaSmoothCameraController::Zoom(float strength)
{
  Impulse.Z += strength;
}

void TKarvonaSmoothCameraController::Shift(const TPoint3D& ofs)
{
  ShiftImpulse = {ShiftImpulse.X + ofs.X, ShiftImpulse.Y + ofs.Y, ShiftImpulse.Z + ofs.Z};
}

float TKarvonaSmoothCameraController::ApplyImpulse(float& impulse, float value, float limit, float damping,
                                                   float intensity, float minimum, float maximum, bool wrap,
                                                   TKarvonaSmoothCameraControlType type)
{
  // A handler may free the controller; DoTimer looks again after each step.
  if (!FireEvent({this}, OnBeforeModify, this, type, value))
    return value;
  const float s = Sign(impulse);
  if (std::fabs(impulse) > limit)
    impulse = s * limit;
  const float step = s * std::log(std::fabs(impulse)) * damping;
  impulse -= step;
  value += s * intensity * std::sqrt(std::fabs(step));
  if (wrap)
  {
    value = std::fmod(value, 360.0f);
    if (value < 0)
      value += 360.0f;
  }
  if (value < minimum)
    value = minimum;
  if (value > maximum)
    value = maximum;
  // Whatever the handler freed, the value is the caller's.
  (void)FireEvent({this}, OnAfterModify, this, type, value);
  return value;
}

void TKarvonaSmoothCameraController::DoTimer()
{
  if (!FCamera || FIsUpdating)
    return;
  // The modify handlers may free the camera (FCamera reads null then), the
  // viewport or the controller: the step ends where that happened.
  const TGuarded<TKarvonaSmoothCameraController> self(this);
  const TGuarded<TControl> viewport(FViewport.Get());
  const auto gone = [&] { return !self || !FCamera; };
  if (viewport)
    viewport->BeginUpdate();
  BeginUpdate();
  FIsUpdating = true;
  struct TEndStep
  {
    const TGuarded<TKarvonaSmoothCameraController>& Self;
    const TGuarded<TControl>& Viewport;
    ~TEndStep()
    {
      if (Self)
      {
        Self->FIsUpdating = false;
        Self->EndUpdate();
      }
      if (Viewport)
        Viewport->EndUpdate();
    }
  } end{self, viewport};

  const double now = TTimerService::Instance().GetTick();
  const auto dt = static_cast<float>(now - FLastTick);
  FLastTick = now;

  float shifted[3] = {0, 0, 0};
  float* impulses[3] = {&ShiftImpulse.X, &ShiftImpulse.Y, &ShiftImpulse.Z};
  const TControlType shiftTypes[3] = {TControlType::scctShiftX, TControlType::scctShiftY, TControlType::scctShiftZ};
  for (int axis = 0; axis < 3; ++axis)
    if (Types.Contains(shiftTypes[axis]) && std::fabs(*impulses[axis]) >= ShiftDamping + 0.01f)
    {
      shifted[axis] = ApplyImpulse(*impulses[axis], 0, ShiftImpulseLimit, ShiftDamping, ShiftIntensity * dt, -1000,
                                   1000, false, shiftTypes[axis]);
      if (gone())
        return;
    }
  const TPoint3D left = FCamera->AbsoluteLeft();
  const TPoint3D view = FCamera->AbsoluteDirection();
  const TPoint3D up = FCamera->AbsoluteUp();
  const TPoint3D move = Scaled(left, shifted[0]) + Scaled(view, shifted[2]) + Scaled(up, shifted[1]);
  // The setters fire the positions' and the angle's OnChange.
  Position().SetPoint(Position().Point() + move);
  if (gone())
    return;

  if (Types.Contains(TControlType::scctRotateY) && std::fabs(Impulse.X) >= 2 * DampingRotate() + 0.01f)
  {
    const float angle = ApplyImpulse(Impulse.X, RotationAngle().Y(), ImpulseLimitRotate(), DampingRotate(),
                                     IntensityRotate() * dt, LimitRotationMin(), LimitRotationMax(), true,
                                     TControlType::scctRotateY);
    if (gone())
      return;
    RotationAngle().SetY(angle);
    if (gone())
      return;
  }
  if (Types.Contains(TControlType::scctMoveY) && std::fabs(Impulse.Y) >= DampingUpAndDown() + 0.01f)
  {
    const float y = ApplyImpulse(Impulse.Y, FCamera->Position().Y(), ImpulseLimitUpAndDown(), DampingUpAndDown(),
                                 IntensityUpAndDown() * dt, LimitUpAndDownMin(), LimitUpAndDownMax(), false,
                                 TControlType::scctMoveY);
    if (gone())
      return;
    FCamera->Position().SetY(y);
    if (gone())
      return;
  }
  if (Types.Contains(TControlType::scctZoom) && std::fabs(Impulse.Z) >= DampingZoom() + 0.01f)
  {
    const float z = ApplyImpulse(Impulse.Z, FCamera->Position().Z(), ImpulseLimitZoom(), DampingZoom(),
                                 IntensityZoom() * dt, LimitZoomMin(), LimitZoomMax(), false, TControlType::scctZoom);
    if (gone())
      return;
    FCamera->Position().SetZ(z);
  }
}

void TKarvonaSmoothCameraController::HandleMouseDown(TObject* sender, TMouseButton button, TShiftState shift, float x,
                                                     float y)
{
  FMouseMove = true;
  FLastMousePos = {x, y};
  if (!FireEvent({this}, FStoredMouseDown, sender, button, shift, x, y))
    return;
}

void TKarvonaSmoothCameraController::HandleMouseUp(TObject* sender, TMouseButton button, TShiftState shift, float x,
                                                   float y)
{
  FMouseMove = false;
  if (!FireEvent({this}, FStoredMouseUp, sender, button, shift, x, y))
    return;
}

void TKarvonaSmoothCameraController::HandleMouseMove(TObject* sender, TShiftState shift, float x, float y)
{
  if (FMouseMove)
  {
    const TPointF delta{x - FLastMousePos.X, y - FLastMousePos.Y};
    if (shift.Contains(TShiftStateItem::ssLeft))
      AddImpulse(delta);
    else if (shift.Contains(TShiftStateItem::ssRight))
    {
      if (shift.Contains(TShiftStateItem::ssShift))
        Shift({delta.X, delta.Y, 0});
      else
        Shift({delta.X, 0, -delta.Y});
    }
  }
  FLastMousePos = {x, y};
  if (!FireEvent({this}, FStoredMouseMove, sender, shift, x, y))
    return;
}

void TKarvonaSmoothCameraController::HandleMouseWheel(TObject* sender, TShiftState shift, int wheelDelta,
                                                      bool& handled)
{
  Zoom(static_cast<float>(wheelDelta) * (shift.Contains(TShiftStateItem::ssShift) ? 2.0f : 0.15f));
  handled = true;
  if (!FireEvent({this}, FStoredMouseWheel, sender, shift, wheelDelta, handled))
    return;
}

void TKarvonaSmoothCameraController::Notification(TComponent* component, TOperation operation)
{
  TDummy::Notification(component, operation);
  // A freed viewport keeps none of the controller's handlers.
  if (operation == opRemove && component->IsDestroying() && component == FViewport)
    SetViewport(nullptr);
}

void TKarvonaSmoothCameraController::Render()
{
  if (!ShowController && !IsDesigning())
    return;
  TContext3D* context = Context();
  if (!context)
    return;
  try
  {
    const TPoint3D size{Width(), Height(), Depth()};
    // The first cube's draw may run a game's code (a pass's
    // OnApplyMaterial) that frees this controller or the viewport with its
    // context.
    const TGuarded<TContext3D> live(context);
    const TGuarded<TKarvonaSmoothCameraController> self(this);
    context->DrawCube({0, 0, 0}, Scaled(size, 1.0f / 8), 1, 0xFFFFFFFF);
    if (!live || !self)
      return;
    context->DrawCube({0, 0, 0}, Scaled(size, 1.0f / 4), 1, 0xFFFF0000);
  }
  catch (const Exception&)
  {
    // Drawing the helper never stops a frame.
  }
}

KARVONA_FIELDS(TKarvonaSmoothCameraController)
{
  // The copy's own timer stands for the source's one.
  fields.Object("FTimer", &TKarvonaSmoothCameraController::FTimer, ffReference)
    .Value("Types", &TKarvonaSmoothCameraController::Types)
    .Value("FImpulseLimit", &TKarvonaSmoothCameraController::FImpulseLimit)
    .Value("FIntensity", &TKarvonaSmoothCameraController::FIntensity)
    .Value("FDamping", &TKarvonaSmoothCameraController::FDamping)
    .Value("FLimitX", &TKarvonaSmoothCameraController::FLimitX)
    .Value("FLimitY", &TKarvonaSmoothCameraController::FLimitY)
    .Value("FLimitZ", &TKarvonaSmoothCameraController::FLimitZ)
    .Value("ShiftImpulseLimit", &TKarvonaSmoothCameraController::ShiftImpulseLimit)
    .Value("ShiftDamping", &TKarvonaSmoothCameraController::ShiftDamping)
    .Value("ShiftIntensity", &TKarvonaSmoothCameraController::ShiftIntensity)
    .Value("ShowController", &TKarvonaSmoothCameraController::ShowController);
}
