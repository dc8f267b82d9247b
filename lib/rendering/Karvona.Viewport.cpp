#include "lib/rendering/Karvona.Viewport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/rendering/Karvona.Controller.Passes.Environment.h"
#include "lib/rendering/Karvona.Controller.Passes.Reflection.h"
#include "lib/rendering/Karvona.Controller.Passes.Refraction.h"
#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Karvona.Controller.Passes.EmissiveBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.FXAA.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Karvona.Utils.Timer.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Control.h"
#include "lib/scene/Karvona.Light.h"
#include "platform/fmx/Application.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/Filter.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Position3D.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FirstRaise.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int64_t RigTag = 0xFFFE;

const TClassInfo* SkyBoxClass()
{
  return FindClass("Karvona.SkyBox.TKarvonaSkyBox");
}

bool IsSkyBox(const TControl3D* control)
{
  const TClassInfo* sky = SkyBoxClass();
  return sky != nullptr && control->InheritsFrom(*sky);
}

// Whether the viewport that handed out this token still lives.
bool Alive(const std::weak_ptr<bool>& token)
{
  auto alive = token.lock();
  return alive && *alive;
}

// Restores the context's global blending however the frame ends, unless
// the context went meanwhile (with the viewport, or freed by a game).
class TBlendingRestore
{
public:
  explicit TBlendingRestore(TKarvonaContext& context) : FContext(&context), FSaved(context.GetGlobalBlending()) {}
  ~TBlendingRestore()
  {
    if (TKarvonaContext* context = FContext.Get())
      context->SetGlobalBlending(FSaved);
  }

private:
  TGuarded<TKarvonaContext> FContext;
  TBlendSetting FSaved;
};

// A scene on the canvas of the control's form. A render may free the form
// (also while the control, owned elsewhere, lives on): the scene is ended
// only while the form lives.
class TFormScene
{
public:
  explicit TFormScene(const TControl& control)
    : FCanvas(control.Canvas()), FForm(dynamic_cast<TComponent*>(control.Root()))
  {
  }
  TFormScene(const TFormScene&) = delete;
  TFormScene& operator=(const TFormScene&) = delete;

  // The canvas once the scene is begun, or null without one.
  TCanvas* Begin()
  {
    if (FCanvas == nullptr || !FForm)
      return nullptr;
    FCanvas->BeginScene();
    FBegun = true;
    return FCanvas;
  }
  void End()
  {
    if (std::exchange(FBegun, false) && FForm)
      FCanvas->EndScene();
  }

private:
  TCanvas* FCanvas;
  TGuarded<TComponent> FForm;
  bool FBegun = false;
};
} // namespace

// --- rendering helper ---------------------------------------------------

bool TKarvonaRenderingHelper::Renderable(TControl3D* control, const TKarvonaFrustum& frustum, TComponentState state,
                                         TBoundingBox& sceneBounds, bool frustumCulling, bool checkVisibility)
{
  if (control == nullptr)
    return false;
  const bool designing = state.Contains(csDesigning);
  const bool visible = checkVisibility ? control->Visible() : true;
  if (!visible && (!designing || control->Locked()))
    return false;
  if (dynamic_cast<TLight*>(control) || dynamic_cast<TDummy*>(control) || dynamic_cast<TCamera*>(control) ||
      IsSkyBox(control))
    return true;
  TBoundingBox box;
  bool test = true;
  if (auto* engine = dynamic_cast<TKarvonaControl*>(control))
  {
    box = engine->GetAbsoluteBoundingBox();
    test = !designing && frustumCulling && engine->FrustumCullingCheck();
  }
  else
    box = control->GlobalBounds();
  if (test && !frustum.IsAABBInFrustum(box))
    return false;
  sceneBounds = sceneBounds.Union(box);
  return true;
}

void TKarvonaRenderingHelper::UpdateSceneBounds(TControl3D* control, TComponentState state, TBoundingBox& sceneBounds)
{
  if (control == nullptr)
    return;
  if (!control->Visible() && (!state.Contains(csDesigning) || control->Locked()))
    return;
  if (dynamic_cast<TLight*>(control) || dynamic_cast<TDummy*>(control) || dynamic_cast<TCamera*>(control) ||
      IsSkyBox(control))
    return;
  auto* engine = dynamic_cast<TKarvonaControl*>(control);
  sceneBounds = sceneBounds.Union(engine != nullptr ? engine->GetAbsoluteBoundingBox() : control->GlobalBounds());
}

// --- construction -------------------------------------------------------

namespace
{
TComponent* RequireOwner(TComponent* owner)
{
  RegisterContextOpenGLWindows();
  if (owner == nullptr)
    throw Exception("owner component not set");
  return owner;
}
} // namespace

TKarvonaViewport::TKarvonaViewport(TComponent* owner)
  : TControl(RequireOwner(owner)), FNearPlane(DefaultNearPlane), FFarPlane(DefaultFarPlane)
{
  // The window handle stays 0: the shared EGL context needs no window.
  IsDesignTime = IsDesigning();
  FDiagnostics = TRenderingDiagnostics::Create(false);
  FFog = TKarvonaFogSettings::Create(false, 2, 0.001f, 100, 500);
  FSceneBounds = {TPoint3D(0, 0, 0), TPoint3D(128, 128, 128)};
  SetAutoCapture(true);
  SetShowHint(true);
  SetCanFocus(true);
  SetInitialSize(100, 100);

  CreateDesignRig();

  FScaleChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
    [alive = std::weak_ptr<bool>(FAlive), this](TObject*, const TMessage&) {
      if (auto a = alive.lock(); a && *a)
        DoResize();
    });
  FDisplayChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TDisplayChangedMessage>(
    [alive = std::weak_ptr<bool>(FAlive), this](TObject*, const TMessage&) {
      if (auto a = alive.lock(); a && *a)
        UpdateDisplayRefreshRate();
    });

  SetAlign(TAlignLayout::Client);
  // Joining the parent realigns it: a control's OnResize there may free
  // this viewport (its form, say) or raise, and the making then raises.
  if (auto* parent = dynamic_cast<TFmxObject*>(owner))
    CallOutWhileCreating([this, parent] { SetParent(parent); });

  FFill = 0xFF000000;
  FUseFixedFrameRate = true;
  SetFixedFrameRate(60);
  FFixedInterval = std::make_unique<TKarvonaTimer>();
  FFixedInterval->SetInterval(FFrameRateStep);
  FFixedInterval->SetLiveness(FAlive);
  FFixedInterval->SetOnTimer([this](TObject* sender) { DoFrameTimer(sender); });
  FDiagnostics.DisplayRefreshRate = GetDisplayRefreshRate();
  FrameTimerService = &TTimerService::Instance();
  FConstructed = true;
  AttachDesignCameraController();
  Invalidate();
}

TKarvonaViewport::~TKarvonaViewport()
{
  // Also when deleted without Free: the timer stops first, and the renderer
  // goes while the lists its internal passes unregister from still exist.
  *FAlive = false;
  FFixedInterval.reset();
  FCurrentRenderer.Reset();
  FRenderer.reset();
  // Deleted without Free (Free tells it first): the design camera's
  // controller gives back the mouse handlers it hooked while this viewport
  // is whole, not from the base destructor, when the handlers are gone.
  if (FDesignCameraX != nullptr && !IsDestroying())
    FDesignCameraX->SetViewport(nullptr);
}

bool TKarvonaViewport::DeferFree()
{
  return !*FAlive || TControl::DeferFree();
}

void TKarvonaViewport::BeforeDestruction()
{
  // The timer goes first: nothing a frame uses may be freed under a tick.
  *FAlive = false;
  FFixedInterval.reset();
  FRenderPasses.clear();
  TMessageManager::DefaultManager().Unsubscribe<TScaleChangedMessage>(FScaleChangedId);
  TMessageManager::DefaultManager().Unsubscribe<TDisplayChangedMessage>(FDisplayChangedId);
  TControl::BeforeDestruction();
  FCurrentRenderer.Reset();
  FRenderer.reset();
  FBitmap.reset();
  FLights.clear();
  FRenderingList.clear();
}

void RegisterViewportClasses()
{
  RegisterClass(TKarvonaViewport::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassReflection::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassRefraction::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassEnvironment::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassBlur::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassFXAA::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassDeferredComposite::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassGlobalIllumBlur::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassEmissiveBlur::StaticClassInfo());
  // Materials tell the shadow and depth passes apart by these names.
  RegisterClass(TKarvonaRenderPassCustomDepth::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassSMStoreDepth::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassVSMStoreDepth::StaticClassInfo());
  RegisterClass(TKarvonaRenderPassVSMBlur::StaticClassInfo());
}

// --- renderers ----------------------------------------------------------

void TKarvonaViewport::RecreateRenderer()
{
  // The old renderer's internal passes tell their materials' users as they
  // go, and building the new one tells its composite image's handlers:
  // either may free the viewport (a renderer made then goes at once).
  const TGuarded<TKarvonaViewport> self(this);
  FCurrentRenderer.Reset();
  FRenderer.reset();
  if (!self)
    return;
  const std::string id = Format("Viewport@%d", {int64_t(reinterpret_cast<intptr_t>(this))});
  std::unique_ptr<TRenderer> made;
  switch (FRendererType)
  {
  case TRendererType::ForwardRenderer:
    made = TRenderer::Create<TForwardRenderer>(id, this, TRendererFlags{}, nullptr);
    break;
  case TRendererType::LegacyRenderer:
    made = TRenderer::Create<TLegacyRenderer>(id, this, TRendererFlags{}, nullptr);
    break;
  default:
    throw Exception("unsupported renderer type set");
  }
  if (!self)
    return;
  FRenderer = std::move(made);
  FRenderer->SetColor(TAlphaColorF::Create(FFill));
  ApplyRenderSettingsToSharedContext();
  ApplyLightsToSharedContext();
  ApplyCompositeSettings();
  SetCurrentRenderer(FRenderer.get());
}

void TKarvonaViewport::ApplyCompositeSettings()
{
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
  {
    composite->SetSaturation(FSaturation);
    composite->SetEmissiveBlur(FEmissiveBlur);
    // A new voxel grid may free the renderer, and the viewport with it.
    const TGuarded<TRenderer> live(composite);
    composite->SetGlobalIllumDetail(FGlobalIllumDetail);
    if (!live)
      return;
    composite->SetGlobalIllumSoftness(FGlobalIllumSoftness);
    composite->SetShadowStrength(FShadowStrength);
    composite->SetReflectionStrength(FReflectionStrength);
    composite->SetFXAA(FXAASteps);
  }
}

void TKarvonaViewport::SetRendererType(TRendererType value)
{
  if (value == FRendererType && FRenderer)
    return;
  FRendererType = value;
  // Asked for by a render or a pass's handler: the frame holds the renderer
  // and its context until it returns.
  if (FDrawing)
  {
    FRendererPending = true;
    return;
  }
  RecreateRenderer();
}

TRenderer* TKarvonaViewport::CurrentRenderer()
{
  if (FCurrentRenderer == nullptr)
    FCurrentRenderer = FRenderer.get();
  return FCurrentRenderer;
}

void TKarvonaViewport::SetCurrentRenderer(TRenderer* value)
{
  if (value == FCurrentRenderer.Get())
    return;
  FCurrentRenderer = value;
  if (value == FRenderer.get())
    ApplyLightsToSharedContext();
  else if (value != nullptr && FRenderer && value->SharedContext() != FRenderer->SharedContext() &&
           value->SharedContext() != nullptr && FRenderer->SharedContext() != nullptr)
    value->SharedContext()->SetStateFromContext(*FRenderer->SharedContext());
  ApplyRenderSettingsToContext();
}

TContext3D* TKarvonaViewport::Context()
{
  TRenderer* renderer = CurrentRenderer();
  return renderer != nullptr ? renderer->SharedContext() : nullptr;
}

// --- settings -----------------------------------------------------------

void TKarvonaViewport::SetUseFixedFrameRate(bool value)
{
  FUseFixedFrameRate = value;
  if (FFixedInterval && !IsDesigning())
    FFixedInterval->SetActive(value);
}

void TKarvonaViewport::SetFixedFrameRate(int value)
{
  FFixedFrameRate = std::max(value, 1);
  UpdateFrameRateStep();
}

void TKarvonaViewport::SetVSync(bool value)
{
  FVSync = value;
  UpdateFrameRateStep();
}

void TKarvonaViewport::UpdateFrameRateStep()
{
  int rate = FFixedFrameRate;
  if (FVSync && !IsDesigning())
    rate = std::min(FFixedFrameRate, FDiagnostics.DisplayRefreshRate);
  FFrameRateStep = rate > 0 ? 1000 / rate : 1000 / FFixedFrameRate;
  if (FFixedInterval)
    FFixedInterval->SetInterval(FFrameRateStep);
}

void TKarvonaViewport::UpdateDisplayRefreshRate()
{
  FDiagnostics.DisplayRefreshRate = GetDisplayRefreshRate();
  // A step kept from the old display would pace VSync by the wrong rate.
  UpdateFrameRateStep();
}

void TKarvonaViewport::SetHighRes(bool value)
{
  FHighRes = value;
  Resize();
}

float TKarvonaViewport::ViewportScale() const
{
  return FHighRes && Scene() != nullptr ? SceneScale() : 1.0f;
}

void TKarvonaViewport::SetNearPlane(float value)
{
  FNearPlane = value;
  ApplyRenderSettingsToContext();
}

void TKarvonaViewport::SetFarPlane(float value)
{
  FFarPlane = value;
  ApplyRenderSettingsToContext();
}

void TKarvonaViewport::SetFog(bool value)
{
  FFog.Enabled = value;
  ApplyRenderSettingsToContext();
}

void TKarvonaViewport::SetFogDensity(float value)
{
  FFog.Density = value;
  ApplyRenderSettingsToContext();
}

void TKarvonaViewport::SetFogStart(float value)
{
  FFog.FogStart = value;
  ApplyRenderSettingsToContext();
}

void TKarvonaViewport::SetFogEnd(float value)
{
  FFog.FogEnd = value;
  ApplyRenderSettingsToContext();
}

void TKarvonaViewport::SetFogColorF(const TAlphaColorF& value)
{
  FFog.Color = value;
  ApplyRenderSettingsToContext();
}

void TKarvonaViewport::SetSaturation(const TPoint3D& value)
{
  FSaturation = value;
  ApplyCompositeSettings();
}

void TKarvonaViewport::SetFogMode(uint8_t value)
{
  FFog.Mode = static_cast<uint8_t>(value & ~1u);
  ApplyRenderSettingsToContext();
}

float TKarvonaViewport::GetIndexedSaturation(int index) const
{
  return index == 0 ? FSaturation.X : index == 1 ? FSaturation.Y : FSaturation.Z;
}

void TKarvonaViewport::SetIndexedSaturation(int index, float value)
{
  TPoint3D saturation = FSaturation;
  (index == 0 ? saturation.X : index == 1 ? saturation.Y : saturation.Z) = value;
  SetSaturation(saturation);
}

void TKarvonaViewport::SetEmissiveBlur(int value)
{
  FEmissiveBlur = std::clamp(value, 0, TCompositeLimits::EmissiveBlur);
  ApplyCompositeSettings();
}

void TKarvonaViewport::SetGlobalIllumDetail(int value)
{
  FGlobalIllumDetail = value;
  ApplyCompositeSettings();
}

void TKarvonaViewport::SetGlobalIllumSoftness(float value)
{
  FGlobalIllumSoftness = std::clamp(value, 0.0f, TCompositeLimits::GlobalIllumSoftness);
  ApplyCompositeSettings();
}

void TKarvonaViewport::SetShadowStrength(float value)
{
  FShadowStrength = std::clamp(value, 0.0f, TCompositeLimits::ShadowStrength);
  ApplyCompositeSettings();
}

void TKarvonaViewport::SetReflectionStrength(float value)
{
  FReflectionStrength = std::clamp(value, 0.0f, TCompositeLimits::ReflectionStrength);
  ApplyCompositeSettings();
}

void TKarvonaViewport::SetFXAA(int value)
{
  FXAASteps = std::clamp(value, 0, TCompositeLimits::FXAA);
  ApplyCompositeSettings();
}

void TKarvonaViewport::SetColor(TAlphaColor value)
{
  FFill = value;
  if (FRenderer)
    FRenderer->SetColor(TAlphaColorF::Create(value));
  Repaint();
}

void TKarvonaViewport::SetSmooth(bool value)
{
  // The value is honoured (and reported back), not forced on.
  FSmooth = value;
  if (auto* context = dynamic_cast<TKarvonaContext*>(Context()))
    context->SetSmoothMode(value ? TSmoothSetting::Create() : TSmoothSetting{});
}

double TKarvonaViewport::FPS() const
{
  if (FRenderer == nullptr || FRenderer->SharedContext() == nullptr)
    return 0;
  if (!FUseFixedFrameRate || !FFixedInterval)
    return FFPS;
  return FFixedInterval->FPS();
}

void TKarvonaViewport::ApplyRenderSettings(TContext3D* context)
{
  if (auto* engine = dynamic_cast<TKarvonaContext*>(context))
  {
    engine->SetNearPlane(FNearPlane);
    engine->SetFarPlane(FFarPlane);
    engine->Fog() = FFog;
  }
}

void TKarvonaViewport::ApplyRenderSettingsToContext()
{
  TContext3D* context = Context();
  ApplyRenderSettings(context);
  if (FRenderer && FRenderer->SharedContext() != context)
    ApplyRenderSettings(FRenderer->SharedContext());
}

void TKarvonaViewport::ApplyRenderSettingsToSharedContext()
{
  if (FRenderer)
    ApplyRenderSettings(FRenderer->SharedContext());
}

void TKarvonaViewport::ApplyLightSettings(TContext3D* context)
{
  auto* engine = dynamic_cast<TKarvonaContext*>(context);
  if (engine == nullptr)
    return;
  engine->ClearLights();
  // An engine light hands the shaders its full description (ambient,
  // specular, attenuation, intensity, scattering).
  for (TLight* light : FLights)
    if (auto* engineLight = dynamic_cast<TKarvonaLight*>(light))
      engine->AddLight(engineLight->LightDescriptionEx());
    else
      engine->AddLight(light->LightDescription());
}

void TKarvonaViewport::ApplyLightsToSharedContext()
{
  if (FRenderer)
    ApplyLightSettings(FRenderer->SharedContext());
}

void TKarvonaViewport::ApplyEffects()
{
  TRenderer* renderer = CurrentRenderer();
  TKarvonaTextureBitmap* composite = renderer != nullptr ? renderer->CompositeTexture() : nullptr;
  TFilterManager::SetCurrentContext(0);
  TFilterManager::SetContextCount(0);
  TFilterManager::ResizeContext(composite != nullptr ? composite->Width() : 0,
                                composite != nullptr ? composite->Height() : 0);
}

// --- lights and camera --------------------------------------------------

void TKarvonaViewport::AddLight(TLight* light)
{
  // Watched, because a light deleted without Free never says goodbye.
  FLights.push_back(light);
  FreeNotification(light);
}

void TKarvonaViewport::RemoveLight(TLight* light)
{
  std::scoped_lock lock(*FLock);
  const auto held = std::remove(FLights.begin(), FLights.end(), light);
  for (auto it = held; it != FLights.end(); ++it)
    RemoveFreeNotification(light);
  FLights.erase(held, FLights.end());
}

TCamera* TKarvonaViewport::GetCurrentCamera()
{
  if (FCamera == nullptr || FUsingDesignCamera || IsDesigning())
    return FDesignCamera;
  return FCamera;
}

void TKarvonaViewport::SetCamera(TCamera* value)
{
  if (value == FDesignCamera)
    value = nullptr;
  if (value == FCamera)
    return;
  ExchangeCamera(value);
  if (Context() != nullptr && !FUsingDesignCamera && !IsDesigning())
    RequestRender();
}

void TKarvonaViewport::ExchangeCamera(TCamera* value)
{
  if (value == FDesignCamera)
    value = nullptr;
  if (value == FCamera)
    return;
  FCamera = value;
}

void TKarvonaViewport::SetUsingDesignCamera(bool value)
{
  if (value == FUsingDesignCamera)
    return;
  FUsingDesignCamera = value;
  if (FDesignCameraX != nullptr)
  {
    FDesignCameraX->SetViewport(value ? this : nullptr);
    FDesignCameraX->SetEnabled(value);
  }
  if (Context() != nullptr)
    RequestRender();
}

void TKarvonaViewport::RequestRender()
{
  Repaint();
  UpdateEffects();
}

// --- design camera and edit mode ------------------------------------------

namespace
{
// Where ResetDesignCamera puts the camera, nearer than the controller's
// start for a new camera.
const TPoint3D DesignCameraStart{0, -5, -20};
}

void TKarvonaViewport::CreateDesignRig()
{
  FDesignPosition = std::make_unique<TPosition3D>();
  FDesignPosition->SetOwner(this);
  FDesignPosition->OnChange = [this] {
    if (FDesignCameraX != nullptr)
      FDesignCameraX->Position().SetPoint(FDesignPosition->Point());
  };
  FDesignRotationAngle = std::make_unique<TPosition3D>();
  FDesignRotationAngle->SetOwner(this);
  FDesignRotationAngle->OnChange = [this] {
    if (FDesignCameraX == nullptr)
      return;
    FDesignCameraX->ResetRotationAngle();
    FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->Point());
  };
  FDesignRotationAngle->OnChangeX = [this] {
    if (FDesignCameraX != nullptr)
      FDesignCameraX->RotationAngle().SetX(FDesignRotationAngle->X());
  };
  FDesignRotationAngle->OnChangeY = [this] {
    if (FDesignCameraX != nullptr)
      FDesignCameraX->RotationAngle().SetY(FDesignRotationAngle->Y());
  };
  FDesignRotationAngle->OnChangeZ = [this] {
    if (FDesignCameraX != nullptr)
      FDesignCameraX->RotationAngle().SetZ(FDesignRotationAngle->Z());
  };

  FDesignCameraX = new TKarvonaSmoothCameraController(this);
  FDesignCameraX->SetName("DesignCameraTarget");
  FDesignCameraX->SetTag(RigTag);
  FDesignCameraX->SetStored(false);
  FDesignCameraX->SetParent(this);
  FDesignCameraX->Position().SetPoint(FDesignPosition->Point());
  FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->Point());
  FDesignCameraX->SetEnabled(false);
  // Scaffolding: a click at the origin reaches the scene, not the rig.
  FDesignCameraX->SetHitTest(false);

  FDesignCamera = new TCamera(FDesignCameraX);
  FDesignCamera->SetName("DesignCamera");
  FDesignCamera->SetTag(RigTag);
  FDesignCamera->SetStored(false);
  FDesignCamera->SetHitTest(false);
  // At the controller's start already, without a change event: the
  // constructor calls out to no game's code (Handlers, rule 6).
  FDesignCamera->Position().SetPointNoChange(TKarvonaSmoothCameraController::CameraStart);
  FDesignCamera->RecalcLocalMatrix();
  FDesignCameraX->SetCamera(FDesignCamera);
  LockDesignRig(true);

  if (IsDesigning())
  {
    FDesignTimer = new TTimer(this);
    FDesignTimer->SetStored(false);
    FDesignTimer->SetInterval(250);
    FDesignTimer->SetOnTimer([this](TObject*) {
      if (Visible() && ParentedVisible())
        Invalidate();
    });
    FDesignTimer->SetEnabled(true);
  }
}

void TKarvonaViewport::AttachDesignCameraController()
{
  if (FDesignCameraX == nullptr)
    return;
  FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
  FDesignCameraX->SetEnabled(true);
}

void TKarvonaViewport::LockDesignRig(bool locked)
{
  for (TControl3D* part : {static_cast<TControl3D*>(FDesignCamera), static_cast<TControl3D*>(FDesignCameraX)})
    if (part != nullptr)
    {
      part->SetLocked(locked);
      part->SetDesignLocked(locked);
    }
}

void TKarvonaViewport::SwapEditModeSettings()
{
  if (!FEditMode)
  {
    FStoredUsingDesignCamera = FUsingDesignCamera;
    FStoredFrustumCulling = FFrustumCulling;
    SetUsingDesignCamera(true);
    FFrustumCulling = false;
  }
  else
  {
    SetUsingDesignCamera(FStoredUsingDesignCamera);
    FFrustumCulling = FStoredFrustumCulling;
  }
}

void TKarvonaViewport::SetEditMode(bool value)
{
  if (value == FEditMode)
    return;
  // Nothing the 3D controls heard stays open into edit mode. Their leave
  // handlers may free the viewport; one that raises still leaves it in
  // edit mode, as if it had returned.
  if (value)
  {
    const TGuarded<TKarvonaViewport> self(this);
    try
    {
      // A handler that switched edit mode itself has its way.
      if (!ResetInput() || FEditMode == value)
        return;
    }
    catch (...)
    {
      if (self && FEditMode != value)
        SwitchEditMode(value);
      throw;
    }
  }
  SwitchEditMode(value);
}

void TKarvonaViewport::SwitchEditMode(bool value)
{
  SwapEditModeSettings();
  FEditMode = value;
  LockDesignRig(!FEditMode);
  AttachDesignCameraController();
  Invalidate();
}

void TKarvonaViewport::ToggleEditMode()
{
  const TGuarded<TKarvonaViewport> self(this);
  SetEditMode(!FEditMode);
  if (self)
    Invalidate();
}

void TKarvonaViewport::ResetDesignCamera()
{
  if (!FEditMode || FDesignCameraX == nullptr || FDesignCamera == nullptr)
    return;
  // The rig's position handlers may free the rig, this viewport or its form.
  const TGuarded<TKarvonaViewport> self(this);
  BeginUpdate();
  struct TEnd
  {
    const TGuarded<TKarvonaViewport>& Self;
    ~TEnd()
    {
      if (!Self)
        return;
      Self->EndUpdate();
      if (Self)
        Self->Invalidate();
    }
  } end{self};
  auto rig = [&] { return self && FDesignCameraX != nullptr && FDesignCamera != nullptr; };
  FDesignCameraX->SetAbsolutePosition(TPoint3D(0, 0, 0));
  if (!rig())
    return;
  FDesignCameraX->ResetRotationAngle();
  FDesignCameraX->RotationAngle().SetPoint(TPoint3D(0, 0, 0));
  if (!rig())
    return;
  FDesignCamera->ResetRotationAngle();
  FDesignCamera->RotationAngle().SetPoint(TPoint3D(0, 0, 0));
  if (!rig())
    return;
  FDesignCamera->Position().SetPoint(DesignCameraStart);
}

std::string TKarvonaViewport::DesignOverlayText() const
{
  const TPoint3D position = FDesignCamera != nullptr ? FDesignCamera->AbsolutePosition() : TPoint3D(0, 0, 0);
  const TPoint3D rotation =
    FDesignCameraX != nullptr ? FDesignCameraX->RotationAngle().Point() : TPoint3D(0, 0, 0);
  return Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)",
                {double(position.X), double(position.Y), double(position.Z), double(rotation.X),
                 double(rotation.Y), double(rotation.Z)});
}

void TKarvonaViewport::DrawDesignOverlay()
{
  TCanvas* canvas = Canvas();
  if (!FEditMode || canvas == nullptr)
    return;
  const TRectF r = LocalRect();
  const float savedThickness = canvas->StrokeThickness();
  canvas->SetStrokeColor(0xFFFFFF00);
  canvas->SetStrokeThickness(3);
  // The draw's change event may free the viewport (see DrawFrame).
  const TGuarded<TKarvonaViewport> self(this);
  canvas->DrawRect({r.Left + 1.5f, r.Top + 1.5f, r.Right - 1.5f, r.Bottom - 1.5f}, AbsoluteOpacity());
  canvas->SetStrokeThickness(savedThickness);
  if (!self)
    return;
  // The text in the frame's colour; the canvas draws text with its fill.
  const TAlphaColor savedFill = canvas->FillColor();
  canvas->SetFillColor(0xFFFFFF00);
  canvas->FillText({0, 0, Width(), Height()}, DesignOverlayText(), true, 0.5f, TTextAlign::Leading,
                   TTextAlign::Center);
  canvas->SetFillColor(savedFill);
}

bool TKarvonaViewport::CheckHitTest(bool hitTest) const
{
  if (FEditMode || (IsDesigning() && IsLeftAltDown()))
    return false;
  return TControl::CheckHitTest(hitTest);
}

void TKarvonaViewport::Notification(TComponent* component, TOperation operation)
{
  // The base tells the viewport's components, whose handlers (a pass
  // material's change, say) may free the viewport.
  const TGuarded<TKarvonaViewport> self(this);
  TControl::Notification(component, operation);
  // A component moved to another owner stays where it is in the scene.
  if (!self || operation != opRemove || !component->IsDestroying())
    return;
  if (std::find(FRenderPasses.begin(), FRenderPasses.end(), component) != FRenderPasses.end())
    CleanupRenderPasses(component);
  ForgetListed(component);
  ForgetInput(component);
}

// --- children and the render list ---------------------------------------

void TKarvonaViewport::DoAddObject(TFmxObject* child)
{
  TControl::DoAddObject(child);
}

void TKarvonaViewport::DoInsertObject(int index, TFmxObject* child)
{
  TControl::DoInsertObject(index, child);
  if (auto* control = dynamic_cast<TControl3D*>(child))
  {
    control->SetNewViewport(this);
    RebuildRenderingList();
    if (IsDesigning())
      if (auto* camera = dynamic_cast<TCamera*>(child); camera != nullptr && camera->Tag() != RigTag)
        SetCamera(camera);
  }
}

void TKarvonaViewport::DoRemoveObject(TFmxObject* child)
{
  TControl::DoRemoveObject(child);
  if (auto* control = dynamic_cast<TControl3D*>(child))
  {
    control->SetNewViewport(nullptr);
    RebuildRenderingList();
    Repaint();
  }
}

void TKarvonaViewport::BeginUpdate()
{
  TControl::BeginUpdate();
}

void TKarvonaViewport::EndUpdate()
{
  TControl::EndUpdate();
  if (auto* camera = dynamic_cast<TKarvonaCamera*>(FCamera.Get()); camera != nullptr && camera->UpdateNeeded())
    camera->Update();
  Invalidate();
}

void TKarvonaViewport::EndUpdateWithoutInvalidate()
{
  TControl::EndUpdate();
}

void TKarvonaViewport::ForceUpdateEffects()
{
  Resize();
}

void TKarvonaViewport::DoResize()
{
  Resize();
}

void TKarvonaViewport::InsertListed(TControl3D* control)
{
  ++FRenderingListVersion;
  if (IsSkyBox(control))
    FRenderingList.insert(FRenderingList.begin(), control);
  else
    FRenderingList.push_back(control);
  // A freed control leaves the list (picking reads the last frame's list).
  if (FWatchedControls.insert(control).second)
    FreeNotification(control);
}

void TKarvonaViewport::ForgetListed(TComponent* component)
{
  FWatchedControls.erase(component);
  std::erase(FLights, component);
  ++FRenderingListVersion;
  FRenderingList.erase(std::remove(FRenderingList.begin(), FRenderingList.end(), component), FRenderingList.end());
}

void TKarvonaViewport::ListChildren(TFmxObject* node)
{
  for (TFmxObject* child : node->Children())
    if (auto* control = dynamic_cast<TControl3D*>(child))
    {
      InsertListed(control);
      control->ClearRenderingList();
      if (control->Visible())
        ListChildren(control);
    }
}

void TKarvonaViewport::BuildRenderingList()
{
  std::scoped_lock lock(*FLock);
  FRenderingList.clear();
  ++FRenderingListVersion;
  if (!IsUpdating())
    ListChildren(this);
}

void TKarvonaViewport::RebuildRenderingList()
{
  std::scoped_lock lock(*FLock);
  if (ChildrenCount() == 0 || IsUpdating())
    return;
  FRenderingList.clear();
  ++FRenderingListVersion;
  for (TFmxObject* child : Children())
    if (auto* control = dynamic_cast<TControl3D*>(child))
      InsertListed(control);
}

void TKarvonaViewport::RenderItems(bool filterOpaque, bool opaque)
{
  // A control's render may free the viewport: the frame keeps the lock it
  // holds and stops at once.
  const std::shared_ptr<TCriticalSection> frameLock = FLock;
  std::scoped_lock lock(*frameLock);
  const std::weak_ptr<bool> alive = FAlive;
  if (FRenderingList.empty())
    return;
  TContext3D* context = Context();
  auto* engine = dynamic_cast<TKarvonaContext*>(context);
  TRenderPass* pass = nullptr;
  if (context != nullptr)
  {
    TMatrix3D camera = context->CurrentCameraMatrix();
    TMatrix3D inverse = context->CurrentCameraInvMatrix();
    TPoint3D eye(inverse.m41, inverse.m42, inverse.m43);
    FFrustum = TKarvonaFrustum::Create(context->CurrentProjectionMatrix(), camera, eye);
    if (engine != nullptr)
    {
      engine->SetFrustum(FFrustum);
      pass = engine->GetCurrentRenderPass();
    }
  }
  // A render may free the pass drawing the list, or its record (a new id):
  // the pass's walk ends there.
  const TGuarded<TRenderPass> record(pass);
  const TGuarded<TKarvonaRenderPassController> filter(
    pass != nullptr ? dynamic_cast<TKarvonaRenderPassController*>(pass->Controller()) : nullptr);
  const bool filtered = filter.Get() != nullptr;
  if (engine != nullptr)
    engine->SetSceneBoundary(FSceneBounds);
  int rendered = 0;
  TBoundingBox bounds;
  // A render may free controls or rebuild the list: the frame walks its own
  // copy and, once the list has changed, draws only the controls still in it.
  const std::vector<TControl3D*> items = FRenderingList;
  const uint64_t version = FRenderingListVersion;
  for (TControl3D* item : items)
  {
    if (FRenderingListVersion != version &&
        std::find(FRenderingList.begin(), FRenderingList.end(), item) == FRenderingList.end())
      continue;
    if (filterOpaque && item->Opaque() != opaque)
      continue;
    if (pass != nullptr && !record)
      return;
    if (filtered)
    {
      TKarvonaRenderPassController* live = filter.Get();
      if (live == nullptr)
        return;
      if (live->IsControlIgnored(item))
        continue;
    }
    if (TKarvonaRenderingHelper::Renderable(item, FFrustum, ComponentState(), bounds, FFrustumCulling, true))
    {
      item->RenderInternal();
      if (!Alive(alive))
        return;
      ++rendered;
    }
  }
  if (FDiagnostics.Enabled)
    FDiagnostics.RenderedObjects = rendered;
}

void TKarvonaViewport::RenderRenderList(PRenderContext)
{
  RenderItems(false, false);
}

void TKarvonaViewport::RenderRenderListByMode(bool opaque)
{
  RenderItems(true, opaque);
}

// --- render passes ------------------------------------------------------

void TKarvonaViewport::AddRenderPass(TComponent* controller)
{
  {
    std::scoped_lock lock(*FLock);
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), controller) == FRenderPasses.end())
    {
      FRenderPasses.push_back(controller);
      FreeNotification(controller);
    }
  }
  UpdateRenderPasses();
}

void TKarvonaViewport::RemoveRenderPass(TComponent* controller)
{
  std::scoped_lock lock(*FLock);
  FRenderPasses.erase(std::remove(FRenderPasses.begin(), FRenderPasses.end(), controller), FRenderPasses.end());
}

void TKarvonaViewport::CleanupRenderPasses(TComponent* controller)
{
  std::scoped_lock lock(*FLock);
  if (!FRenderPasses.empty())
    RemoveRenderPass(controller);
}

void TKarvonaViewport::UpdateRenderPasses()
{
  std::scoped_lock lock(*FLock);
  for (TComponent* component : std::vector<TComponent*>(FRenderPasses))
    if (auto* controller = dynamic_cast<TKarvonaRenderPassController*>(component))
      controller->UpdateRenderPass();
}

void TKarvonaViewport::UpdateRenderPassesOnResize()
{
  // A pass's renderer made anew runs its composite-texture step, which may
  // free the viewport, this pass or a later one: the walk keeps the lock it
  // holds and stops once the viewport went.
  const std::shared_ptr<TCriticalSection> lock = FLock;
  std::scoped_lock locked(*lock);
  std::vector<TGuarded<TKarvonaRenderPassController>> passes;
  for (TComponent* component : FRenderPasses)
    if (auto* controller = dynamic_cast<TKarvonaRenderPassController*>(component))
      passes.emplace_back(controller);
  const TGuarded<TKarvonaViewport> self(this);
  // A step that raises leaves its pass to be built again before the next
  // frame; the rest still get the new size, and the first raise goes on.
  TFirstRaise raised;
  for (const auto& pass : passes)
  {
    if (!self)
      break;
    if (TKarvonaRenderPassController* live = pass.Get())
      raised.Run([live] { live->UpdateOnResize(); });
  }
  raised.Rethrow();
}

// --- resize, paint and frames ------------------------------------------

void TKarvonaViewport::Resize()
{
  // The viewport's own OnResize may free it.
  const TGuarded<TKarvonaViewport> self(this);
  TControl::Resize();
  if (!self || !FConstructed || IsDestroying())
    return;
  // Asked for by a render or a pass's handler: the frame holds the renderer,
  // its context and the passes' renderers until it returns.
  if (FDrawing)
  {
    FResizePending = true;
    return;
  }
  ApplySize();
}

void TKarvonaViewport::ApplySize()
{
  const int width = int(std::lround(Width() * ViewportScale()));
  const int height = int(std::lround(Height() * ViewportScale()));
  if (width < 1 || height < 1)
  {
    Log.d(Format("ERROR: Illegal viewport resize(%d, %d)", {width, height}));
    return;
  }
  FCurrentRenderer.Reset();
  // Building the renderer and its context runs its composite-texture step,
  // and a pass's renderer made anew runs its own: either may free the
  // viewport.
  const TGuarded<TKarvonaViewport> self(this);
  if (!FRenderer)
  {
    RecreateRenderer();
    if (!self)
      return;
  }
  FRenderer->Resize({width, height}, ViewportScale());
  if (!self)
    return;
  ApplyLightsToSharedContext();
  ApplyRenderSettings(FRenderer->SharedContext());
  FRenderer->Apply();
  if (!self)
    return;
  // The new image tells of its changes as it is set up: the viewport is
  // looked at again before it takes it.
  const float scale = ViewportScale();
  auto bitmap = std::make_unique<TKarvonaTextureBitmap>();
  bitmap->KeepPrivate();
  bitmap->BeginSetup();
  bitmap->Style = {TTextureStyle::RenderTarget};
  bitmap->SetComponents(TPixelFormatEx::RGBA8);
  bitmap->SetFormat(TPixelFormatEx::BGRA);
  bitmap->SetDataType(TKarvonaTextureDataType::dtUnsignedByte);
  bitmap->SetSize(width, height);
  bitmap->SetBitmapScale(scale);
  bitmap->EndSetup();
  if (!self)
    return;
  FBitmap = std::move(bitmap);
  TFirstRaise raised;
  raised.Run([this] { UpdateRenderPassesOnResize(); });
  // The size is applied whole, also when a pass's step raised; the raise
  // goes on after it.
  if (self)
  {
    // A pass registered again during that walk (its handler gave it a new id
    // or renderer) kept the record of a sibling rebuilt after it: each pass
    // looks at its record now.
    UpdateRenderPasses();
    if (self)
    {
      ApplyEffects();
      Invalidate();
    }
  }
  raised.Rethrow();
}

TRectF TKarvonaViewport::UpdateRect() const
{
  return AbsoluteRect();
}

void TKarvonaViewport::DrawBitmap()
{
  TCanvas* canvas = Canvas();
  if (canvas == nullptr || !FBitmap)
    return;
  canvas->DrawBitmap(*FBitmap, {0, 0, float(FBitmap->Width()), float(FBitmap->Height())}, LocalRect(),
                     AbsoluteOpacity(), true);
}

void TKarvonaViewport::DrawFrame()
{
  // Each draw tells the canvas's bitmap of its change, whose handler may
  // free the viewport: the frame stops there.
  const TGuarded<TKarvonaViewport> self(this);
  DrawBitmap();
  if (!self)
    return;
  DrawDesignOverlay();
  if (!self)
    return;
  DrawDiagnosticsOverlay();
}

void TKarvonaViewport::Paint()
{
  // The viewport's own OnPaint and OnResize may free it.
  const TGuarded<TKarvonaViewport> self(this);
  TControl::Paint();
  if (!self || !Visible() || !ParentedVisible() || FDrawing)
    return;
  // A viewport that got its final size while it was being constructed (made
  // on a form already laid out) has no renderer yet: make it now.
  if (!FRenderer && FConstructed && Width() >= 1 && Height() >= 1)
  {
    Resize();
    if (!self)
      return;
  }
  // A renderer whose context a game freed gets a new one.
  else if (FRenderer && FRenderer->ContextLost())
  {
    RecreatePendingRenderer();
    if (!self)
      return;
  }
  if (FDiagnostics.Enabled)
    FDiagnostics.DrawCycleWatch = TTimerService::Instance().GetTick();
  TContext3D* context = Context();
  if (context == nullptr || dynamic_cast<TKarvonaContext*>(context) == nullptr || !FRenderer ||
      FRenderer->SharedContext() == nullptr)
    return;
  if (FUseFixedFrameRate && !IsDesigning())
  {
    if (FFixedInterval && !FFixedInterval->Active())
      FFixedInterval->SetActive(true);
    if (FFixedRendering.load() > 0)
      return;
    if (FFixedInterval && FFixedInterval->Active())
    {
      DrawFrame();
      return;
    }
  }
  if (IsDesigning())
  {
    if (TCanvas* canvas = Canvas())
    {
      TRectF r = LocalRect();
      canvas->DrawDashRect({r.Left + 0.5f, r.Top + 0.5f, r.Right - 0.5f, r.Bottom - 0.5f}, AbsoluteOpacity(),
                           0xA0909090);
    }
  }
  else if (FManualRendering && !FDoManualRender)
    return;
  if (FDrawing || FLockRendering)
    return;
  // A control's render may free the viewport: nothing of it is touched then.
  if (RenderFrame())
    DrawFrame();
}

bool TKarvonaViewport::RenderFrame()
{
  const std::weak_ptr<bool> alive = FAlive;
  // A pass whose renderer's build raised builds it again first: its step
  // may free the viewport, or raise again.
  RecreatePendingRenderer();
  if (!Alive(alive))
    return false;
  FDrawing = true;
  try
  {
    DoRender();
  }
  catch (...)
  {
    if (Alive(alive))
    {
      FDrawing = false;
      RecreatePendingRenderer();
    }
    throw;
  }
  if (!Alive(alive))
    return false;
  FDrawing = false;
  RecreatePendingRenderer();
  return Alive(alive);
}

void TKarvonaViewport::RebuildAfterFrame(TRenderer& renderer)
{
  FRebuildsAfterFrame.emplace_back(&renderer);
}

void TKarvonaViewport::RecreatePendingRenderer()
{
  const TGuarded<TKarvonaViewport> self(this);
  if (std::exchange(FRendererPending, false))
  {
    RecreateRenderer();
    if (!self)
      return;
  }
  // A renderer whose context a game freed gets a new one, as at a resize.
  const bool contextLost = FRenderer && FRenderer->ContextLost();
  if (std::exchange(FResizePending, false) || contextLost)
  {
    ApplySize();
    if (!self)
      return;
  }
  // Then the renderers' new contexts asked for during the frame. Each build
  // runs a composite-texture step, which may free the viewport or another
  // renderer, or raise: the rest are built all the same, and the first
  // raise goes on after them.
  if (!FRebuildsAfterFrame.empty())
  {
    const std::vector<TGuarded<TRenderer>> rebuilds = std::exchange(FRebuildsAfterFrame, {});
    TFirstRaise raised;
    for (const auto& renderer : rebuilds)
    {
      if (!self)
        break;
      if (TRenderer* live = renderer.Get())
        raised.Run([live] { live->RebuildAsAsked(); });
    }
    if (self)
      raised.Run([this] { UpdateRenderPasses(); });
    raised.Rethrow();
    if (!self)
      return;
  }
  // Then the switches its passes asked for; a rebuild runs a pass's own
  // composite-texture step, which may free the viewport or a later pass.
  std::vector<TGuarded<TKarvonaRenderPassController>> passes;
  for (TComponent* component : FRenderPasses)
    if (auto* pass = dynamic_cast<TKarvonaRenderPassController*>(component))
      passes.emplace_back(pass);
  for (const auto& pass : passes)
  {
    if (!self)
      return;
    if (TKarvonaRenderPassController* live = pass.Get())
      live->RecreatePendingRenderer();
  }
}

void TKarvonaViewport::RenderManual()
{
  // A control's render may free the viewport, or its form with the canvas.
  const std::weak_ptr<bool> alive = FAlive;
  FDoManualRender = true;
  TFormScene scene(*this);
  try
  {
    Invalidate();
    if (TCanvas* canvas = scene.Begin())
      PaintTo(*canvas, LocalToScreen({0, 0}));
  }
  catch (...)
  {
    scene.End();
    if (Alive(alive))
      FDoManualRender = false;
    throw;
  }
  scene.End();
  if (Alive(alive))
    FDoManualRender = false;
}

void TKarvonaViewport::DoFrameTimer(TObject*)
{
  if (FInTimerFrame)
    return;
  const std::weak_ptr<bool> alive = FAlive;
  auto usable = [&] { return Alive(alive) && !IsDestroying() && Visible() && ParentedVisible(); };
  if (!usable() || FFixedRendering.load() > 0)
    return;
  FInTimerFrame = true;
  BeginFrameStatistics();
  Application.ProcessMessages();
  // Pending work may have freed or hidden the viewport.
  if (!usable())
  {
    if (Alive(alive))
    {
      FInTimerFrame = false;
      EndFrameStatistics();
    }
    return;
  }
  // The canvas is the form's: a render may free the form with the viewport,
  // or without it.
  TFormScene scene(*this);
  ++FFixedRendering;
  try
  {
    scene.Begin();
    if (!FDrawing)
    {
      // A control's render may have freed the viewport; the scene is the
      // form's, begun here, and ends here while the form lives.
      if (!RenderFrame())
      {
        scene.End();
        return;
      }
      Repaint();
    }
  }
  catch (...)
  {
    scene.End();
    if (!Alive(alive))
      throw;
    --FFixedRendering;
    FInTimerFrame = false;
    EndFrameStatistics();
    throw;
  }
  scene.End();
  --FFixedRendering;
  FInTimerFrame = false;
  EndFrameStatistics();
}

void TKarvonaViewport::DoRender()
{
  TContext3D* context = Context();
  if (context == nullptr)
  {
    Log.d("rendering aborted - context not assigned");
    return;
  }
  if (FLockRendering)
    return;
  // A control's render may free the viewport: the frame keeps the lock it
  // holds, and after each step that renders controls it stops when the
  // viewport went.
  const std::shared_ptr<TCriticalSection> frameLock = FLock;
  std::scoped_lock lock(*frameLock);
  const std::weak_ptr<bool> alive = FAlive;
  TCanvas* canvas = Canvas();
  if (canvas == nullptr || canvas->BeginSceneCount() <= 0)
    return;
  canvas->Flush();
  auto* engine = dynamic_cast<TKarvonaContext*>(context);
  if (engine == nullptr)
    return;
  // A game's handler may also free the context, which ends the frame too.
  const TGuarded<TKarvonaContext> liveEngine(engine);
  const auto gone = [&] { return !Alive(alive) || !liveEngine; };
  if (engine->RenderPasses() == nullptr || engine->RenderPasses()->Count() == 0)
  {
    UpdateRenderPasses();
    if (gone())
      return;
  }
  TBlendingRestore blending(*engine);
  const double start = TTimerService::Instance().GetTick();
  ApplyLightSettings(engine);
  engine->ResetRenderPasses();
  ResetDrawCallDiagnostics();
  TRenderContext renderContext = TRenderContext::Create(
    engine, this, [this](PRenderContext rc) { RenderOpaqueAndTranslucent(rc); },
    [this](PRenderContext rc) { RenderRenderList(rc); });
  BuildRenderingList();
  // The passes' handlers may free the camera: the frame reads it once, here.
  TCamera* camera = GetCurrentCamera();
  const TMatrix3D cameraMatrix = camera != nullptr ? camera->CameraMatrix() : TMatrix3D::Identity();
  const float angleOfView = camera != nullptr ? camera->AngleOfView() : 45.0f;
  engine->SetOriginalCameraMatrix(cameraMatrix);
  engine->PreProcessing(&renderContext);
  if (gone())
    return;
  SetCurrentRenderer(FRenderer.get());
  // Its first frame builds the renderer's targets, whose passes' handlers
  // may free the viewport or the context.
  FRenderer->BeginMainRenderPass(cameraMatrix, angleOfView);
  if (gone())
    return;
  try
  {
    RenderOpaqueAndTranslucent(&renderContext);
  }
  catch (...)
  {
    if (Alive(alive))
      FRenderer->EndMainRenderPass();
    throw;
  }
  if (gone())
    return;
  FRenderer->EndMainRenderPass();
  if (auto* main = dynamic_cast<TKarvonaContext*>(FRenderer->SharedContext()))
    main->PostProcessing(&renderContext);
  if (gone())
    return;
  FRenderTime += TTimerService::Instance().GetTick() - start;
  ++FRenderCycles;
  if (FRenderTime >= 0.05)
  {
    FFPS = FRenderCycles / FRenderTime;
    UpdateRenderFigures();
    FRenderTime = 0;
    FRenderCycles = 0;
  }
  CopyRendererImageToBitmap();
}

void TKarvonaViewport::RenderOpaqueAndTranslucent(PRenderContext renderContext)
{
  TRenderer* renderer = CurrentRenderer();
  if (renderer == nullptr)
    return;
  // The renderer goes with the viewport or with the pass it belongs to,
  // either of which a control's render may free.
  const std::weak_ptr<bool> alive = FAlive;
  const TGuarded<TRenderer> live(renderer);
  auto gone = [&] { return !Alive(alive) || !live; };
  if (renderer->BeginOpaqueRendering())
  {
    try
    {
      RenderRenderListByMode(true);
    }
    catch (...)
    {
      if (!gone())
        renderer->EndOpaqueRendering();
      throw;
    }
    if (gone())
      return;
    renderer->EndOpaqueRendering();
  }
  if (renderer->BeginTranslucentRendering())
  {
    try
    {
      RenderRenderListByMode(false);
    }
    catch (...)
    {
      if (!gone())
        renderer->EndTranslucentRendering();
      throw;
    }
    if (gone())
      return;
    renderer->EndTranslucentRendering();
  }
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer))
    composite->Composite(renderContext);
}

void TKarvonaViewport::CopyRendererImageToBitmap()
{
  TRenderer* renderer = CurrentRenderer();
  if (renderer == nullptr || !FBitmap)
    return;
  TContext3D* source = renderer->SharedContext();
  if (TRenderer* attached = renderer->AttachedRenderer())
  {
    // A post pass drawing at a size of its own (set while linked) cannot
    // fill the bitmap: the viewport's own image is shown instead.
    TContext3D* post = attached->SharedContext();
    if (post != nullptr && post->Width() == FBitmap->Width() && post->Height() == FBitmap->Height())
      source = post;
    renderer->SetAttachedRenderer(nullptr);
  }
  if (source != nullptr)
    source->CopyToBitmap(*FBitmap, TRect{0, 0, FBitmap->Width(), FBitmap->Height()});
}
