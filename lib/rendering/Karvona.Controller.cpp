/*
 * Runs one render pass of a viewport through a renderer that the pass owns or borrows. The pass
 * links to a viewport, gets a renderer, and puts a record under its id in the registry context,
 * whose begin and end callbacks lead back here. Per execution the viewport's current renderer is
 * swapped for the pass's own and given back afterwards. Renderer changes asked for while a frame
 * holds the renderer are kept as pending flags and carried out later by RecreatePendingRenderer.
 * Many calls can run handlers that free the pass, so members are touched after them only once a
 * guard has been checked.
 */
#include "lib/rendering/Karvona.Controller.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <cmath>
#include <numbers>
#include <utility>

// --- managed controls ---------------------------------------------------

void TKarvonaManagedControl::SetControl(TControl3D* value) { FControl = value; }

// Takes over the control reference alone, so the display name of the target stays as it was. A
// source of another class goes to the base.
void TKarvonaManagedControl::Assign(const TPersistent* source)
{
  if (auto* other = dynamic_cast<const TKarvonaManagedControl*>(source))
  {
    FControl = other->FControl;
    return;
  }
  TCollectionItem::Assign(source);
}

TKarvonaManagedControls::TKarvonaManagedControls(TPersistent* owner)
  : TOwnedCollection(owner, TCollectionItemClass::Of<TKarvonaManagedControl>())
{
}

TKarvonaManagedControl& TKarvonaManagedControls::Add()
{
  // The downcast relies on the item class given to the collection in the constructor; an item of
  // another class here would be undefined behaviour.
  return *static_cast<TKarvonaManagedControl*>(TCollection::Add());
}

TKarvonaManagedControl& TKarvonaManagedControls::Item(int index) const
{
  return *static_cast<TKarvonaManagedControl*>(Items(index));
}

int TKarvonaManagedControls::IndexOf(const TControl3D* control) const
{
  // A linear search by address in which the first match wins. A null control matches the first
  // entry that has no control.
  for (int i = 0; i < Count(); ++i)
    if (Item(i).Control() == control)
      return i;
  return -1;
}

TKarvonaManagedControl* TKarvonaManagedControls::GetManagedControl(const TControl3D* control) const
{
  int index = IndexOf(control);
  return index >= 0 ? &Item(index) : nullptr;
}

// Takes out the first match and does nothing when there is none. ControlTree keeps entries unique,
// but a list filled through Add can hold a control twice and then still contains it after one
// call.
void TKarvonaManagedControls::Remove(const TControl3D* control)
{
  int index = IndexOf(control);
  if (index >= 0)
    Delete(index);
}

// --- pass material and source -------------------------------------------

TTexture* TKarvonaRenderPassMaterial::GetPreviousRenderTexture(TContext3D& context)
{
  // The source owns this material, so it outlives it.
  TKarvonaRenderPassController* pass = FSource != nullptr ? FSource->OwnerPass() : nullptr;
  if (pass != nullptr && pass->Viewport() != nullptr)
  {
    TRenderer* renderer = pass->PreviousRenderer() != nullptr ? pass->PreviousRenderer()
                                                                : pass->Viewport()->MainPassRenderer();
    if (renderer != nullptr)
    {
      // A post pass attaches its renderer to the previous one when it ends, so the attached
      // renderer holds the newer picture. A renderer found here without a composite texture gives
      // null; the context's current texture is used just when no renderer is found at all.
      TRenderer* shown = renderer->AttachedRenderer() != nullptr ? renderer->AttachedRenderer() : renderer;
      return shown->CompositeTexture() != nullptr ? shown->CompositeTexture()->Texture() : nullptr;
    }
  }
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  return engine != nullptr ? engine->GetCurrentTexture() : nullptr;
}

TKarvonaRenderPassMaterialSource::TKarvonaRenderPassMaterialSource(TKarvonaRenderPassController* ownerPass)
  : TMaterialSource(nullptr)
{
  FOwnerPass = ownerPass;
}

void TKarvonaRenderPassMaterialSource::SetOwnerPass(TKarvonaRenderPassController* value) { FOwnerPass = value; }

void TKarvonaRenderPassMaterialSource::SetInputPass(TKarvonaRenderPassController* value)
{
  // Setting the same pass again skips UpdateInputTexture. The controller's SetInputPass writes the
  // field directly and does not come through here.
  if (value == FInputPass.Get())
    return;
  FInputPass = value;
  UpdateInputTexture(this);
}

// A removal notice alone is not enough to let go: an input pass that is removed but not being
// destroyed stays the input, since its texture still exists.
void TKarvonaRenderPassMaterialSource::Notification(TComponent* component, TOperation operation)
{
  TMaterialSource::Notification(component, operation);
  // The pass frees its output texture: the material lets go of it first.
  if (operation == opRemove && component == FInputPass.Get() && component->IsDestroying())
    InputPassFreed();
}

// Remembers which texture was handed out, because InputPassFreed needs that same texture to tell
// the material what to drop once the input pass can no longer be asked.
TTexture* TKarvonaRenderPassMaterialSource::TakeInputPassTexture()
{
  TKarvonaRenderPassController* input = FInputPass.Get();
  FInputPassTexture = input != nullptr ? input->GetOutputTexture() : nullptr;
  return FInputPassTexture.Get();
}

void TKarvonaRenderPassMaterialSource::InputPassFreed()
{
  // Read before the resets clear the reference. The links are gone before DropInputPassTexture
  // runs, so an override that looks at the input pass no longer finds the dying one. Without a
  // taken texture there is nothing to drop.
  TTexture* taken = FInputPassTexture.Get();
  FInputPass.Reset();
  FInputPassTexture.Reset();
  if (taken != nullptr)
    DropInputPassTexture(taken);
}

// --- controller ---------------------------------------------------------

namespace
{
// The nearest viewport up the parent chain, then up the owner chain.
TKarvonaViewport* NearestViewport(TFmxObject* self)
{
  // Starts at the parent, so self is never the answer. A viewport anywhere up the parent chain
  // wins over one found through the owners.
  for (TFmxObject* p = self->Parent(); p != nullptr; p = p->Parent())
    if (auto* viewport = dynamic_cast<TKarvonaViewport*>(p))
      return viewport;
  for (TComponent* o = self->Owner(); o != nullptr; o = o->Owner())
    if (auto* viewport = dynamic_cast<TKarvonaViewport*>(o))
      return viewport;
  return nullptr;
}

constexpr TMatrix3D BiasMatrix()
{
  // Maps clip coordinates from -1..1 to the 0..1 of a texture: x = -1 gives -1 * 0.5 + 0.5 = 0,
  // and x = 1 gives 1. The offsets sit in the fourth row, so the matrix is meant for row vectors.
  TMatrix3D m = TMatrix3D::Identity();
  m.m11 = 0.5f;
  m.m22 = 0.5f;
  m.m33 = 0.5f;
  m.m41 = 0.5f;
  m.m42 = 0.5f;
  m.m43 = 0.5f;
  return m;
}

// A filter list an override made; every pass must have one.
TObjectPtr<TKarvonaManagedControls> MadeList(TObjectPtr<TKarvonaManagedControls> list, const char* maker)
{
  if (!list)
    throw EInvalidOperation(std::string(maker) + " made no list");
  return list;
}
} // namespace

TKarvonaRenderPassController::TKarvonaRenderPassController(TComponent* owner, const std::string& id)
  : TKarvonaController(owner), FId(id)
{
}

TKarvonaRenderPassController::~TKarvonaRenderPassController() = default;

void TKarvonaRenderPassController::RaiseFreedWhileMade()
{
  throw EComponentError("The render-pass controller was freed while it was being created");
}

// The steps are virtual and would not reach a derived override, such as the voxelization pass's
// InitDefaults, from within the constructor. The guard is asked after each one, before the next
// touches a member.
void TKarvonaRenderPassController::AfterConstruction()
{
  // The renderer's composite-texture step (also of a renderer a kind's
  // defaults ask for) may free this pass: Create raises then.
  const TGuarded<TKarvonaRenderPassController> self(this);
  InitDefaults();
  if (!self)
    return;
  CreateRenderer();
  if (!self)
    return;
  ResetRenderer();
  if (!self)
    return;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  FTextureMatrix = TMatrix3D::Identity();
  FBiasMatrix = BiasMatrix();
  // Made here through the overridable makers.
  AllowedControls();
  IgnoredControls();
}

void TKarvonaRenderPassController::InitDefaults()
{
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FBlendings = {};
  FRendererType = TRendererType::ForwardRenderer;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  FIterations = 1;
  LinkViewport(NearestViewport(this));
}

void TKarvonaRenderPassController::LinkViewport(TKarvonaViewport* viewport)
{
  if (viewport == nullptr)
    return;
  // Stores the link with its size and scale and nothing more: no renderer is built and the
  // viewport is not told of the pass. SetViewport does both. Fractions are rounded, so a width of
  // 799.5 becomes 800.
  FViewport = viewport;
  FViewportSize = {int(std::lround(viewport->Width())), int(std::lround(viewport->Height()))};
  FViewportScale = viewport->ViewportScale();
}

void TKarvonaRenderPassController::FreeBegun()
{
  TKarvonaController::FreeBegun();
  // Leaving the viewport ends a scene the pass began, which may move the
  // camera back and so run a game's position handler. By now the pass is no
  // longer one of its owner's components: a handler that frees the owner
  // (the form) does not free it a second time under this farewell.
  SetEnabled(false);
  // Must come before the renderer goes: the record in the registry was made with that renderer's
  // context, and leaving the viewport takes the record out first.
  SetViewport(nullptr);
  FAllowedControls.reset();
  FIgnoredControls.reset();
  FreeOwnedRenderer();
  FRectVBuffer.reset();
  FRectIBuffer.reset();
}

void TKarvonaRenderPassController::FreeOwnedRenderer()
{
  // A lent renderer belongs to its lender and is merely forgotten. Clearing the flag afterwards
  // keeps a renderer lent next from being deleted by a later call.
  if (FOwnsRenderer)
    delete FRenderer.Get();
  FRenderer.Reset();
  FOwnsRenderer = false;
}

void TKarvonaRenderPassController::Notification(TComponent* component, TOperation operation)
{
  TKarvonaController::Notification(component, operation);
}

void TKarvonaRenderPassController::SetName(const std::string& value)
{
  // In the designer the id follows the name, which also renews the registration. At run time a
  // rename leaves the id and the record alone.
  TKarvonaController::SetName(value);
  if (IsDesigning())
    SetId(value);
}

// Renderer.

void TKarvonaRenderPassController::CreateRenderer()
{
  // Without a viewport the pass stays without a renderer; SetViewport builds it once there is one.
  if (FViewport == nullptr)
    return;
  FreeOwnedRenderer();
  // The renderer is owned by this controller and goes before it. Its step
  // runs at this build and at every rebuild (a resize): one that raises
  // leaves the renderer without a context, so it is built again, and the
  // pass registered anew, before the next frame.
  auto handler = [this](TObject* sender, const TPoint& size, float scale, TKarvonaTextureBitmap*& texture) {
    const TGuarded<TKarvonaRenderPassController> self(this);
    try
    {
      CreateCompositeTexture(sender, size, scale, texture);
    }
    catch (...)
    {
      if (self && FRebuildAfterRaise)
      {
        FRendererPending = true;
        FRegisterAfterRebuild = true;
      }
      throw;
    }
  };
  // The build runs this pass's composite-texture step, a game's code: it
  // may free this pass, or ask for another renderer, made at once, which
  // wins over this one.
  const TGuarded<TKarvonaRenderPassController> self(this);
  // Held locally until the build has returned, so that an early return or a raise frees the new
  // renderer instead of leaking it.
  std::unique_ptr<TRenderer> renderer;
  switch (FRendererType)
  {
  case TRendererType::ForwardRenderer:
    renderer = TRenderer::Create<TForwardRenderer>(FId, this, FRendererFlags, handler);
    break;
  case TRendererType::LegacyRenderer:
    renderer = TRenderer::Create<TLegacyRenderer>(FId, this, FRendererFlags, handler);
    break;
  default:
    // The former renderer is already gone at this point, so an unsupported type leaves the pass
    // with none.
    throw Exception("renderer type not supported in render-pass " + FId);
  }
  if (!self || FRenderer != nullptr)
    return;
  FRenderer = renderer.release();
  FOwnsRenderer = true;
}

void TKarvonaRenderPassController::CreateCompositeTexture(TObject*, const TPoint&, float, TKarvonaTextureBitmap*&)
{
}

void TKarvonaRenderPassController::ApplyRenderer()
{
  if (FRenderer != nullptr)
    FRenderer->Apply();
}

void TKarvonaRenderPassController::ResizeRenderer(const TPoint& size, float scale)
{
  if (FRenderer != nullptr)
    FRenderer->Resize(size, scale);
}

void TKarvonaRenderPassController::SetRendererColor(const TAlphaColorF& color)
{
  if (FRenderer != nullptr)
    FRenderer->SetColor(color);
}

// Tells whether the running frame may still use the renderer: either this pass is executing, or
// the viewport is drawing and the registry has this pass's record. RecreateRenderer, ResetRenderer
// and SetLentRenderer postpone their work when it is true.
bool TKarvonaRenderPassController::RendererHeld() const
{
  if (FRendering)
    return true;
  TKarvonaViewport* viewport = FViewport.Get();
  if (viewport == nullptr || !viewport->Drawing())
    return false;
  // A pass made or set up during the frame draws nothing in it yet.
  TKarvonaContext* registry = RegistryContext();
  const TRenderPass* pass = registry != nullptr && registry->RenderPasses() != nullptr
                              ? registry->RenderPasses()->Find(FId)
                              : nullptr;
  // The id alone does not prove ownership, since another controller may have registered under it.
  // The cast compares interface addresses, which can differ from the object's own address under
  // multiple inheritance.
  return pass != nullptr && pass->Controller() == static_cast<const IRenderPassController*>(this);
}

void TKarvonaRenderPassController::SetRendererType(TRendererType value)
{
  FRendererType = value;
  // Set even when the type is unchanged, so assigning the current type again also rebuilds the
  // renderer. While the viewport draws, the flag is all that happens here.
  FRendererPending = true;
  // The type wins over a renderer lent earlier in the frame.
  FLendPending = false;
  FPendingLender.Reset();
  if (FRendering || (FViewport != nullptr && FViewport->Drawing()))
    return;
  RecreatePendingRenderer();
}

void TKarvonaRenderPassController::RecreatePendingRenderer()
{
  // The flag is cleared before the call because SetLentRenderer may find the renderer still held
  // and set it again, which keeps the request for the next try.
  if (std::exchange(FLendPending, false))
  {
    TRenderer* lender = FPendingLender.Get();
    FPendingLender.Reset();
    const TGuarded<TKarvonaRenderPassController> self(this);
    SetLentRenderer(lender);
    if (!self)
      return;
  }
  // So is a renderer whose context a game freed.
  const bool lost = FOwnsRenderer && FRenderer != nullptr && FRenderer->ContextLost();
  // The exchange stands first so that the flag is cleared whatever the value of lost. It is
  // cleared before the build, because a step that raises during the build may set it again to ask
  // for another try.
  if (!std::exchange(FRendererPending, false) && !lost)
    return;
  // A build that raised left no context, but a record on the one it freed.
  const bool hadContext = std::exchange(FRegisterAfterRebuild, false) || lost || RendererContext() != nullptr;
  // Whether there was a context has to be known before this line, since RendererContext gives null
  // once the renderer is gone.
  FreeOwnedRenderer();
  const TGuarded<TKarvonaRenderPassController> self(this);
  CreateRenderer();
  if (!self)
    return;
  ApplyRenderer();
  if (hadContext)
    RegisterAgain();
}

void TKarvonaRenderPassController::RegisterAgain()
{
  if (FViewport == nullptr)
    return;
  // Both names are the same here, so the second removal finds nothing more. Taking the record out
  // first makes UpdateRenderPass add a new one on the present context instead of refilling the
  // old.
  RemoveFromViewport(FId, FId);
  FViewport->UpdateRenderPasses();
}

// Compares the context the record was made with to the one the renderer has now. With no renderer
// the present context counts as null, so a record left on a former context is dropped too, and
// UpdateRenderPass adds none until there is a context again.
void TKarvonaRenderPassController::RegisterAgainIfReplaced()
{
  TKarvonaContext* registry = RegistryContext();
  if (registry == nullptr || registry->RenderPasses() == nullptr || IsInternalRenderPass())
    return;
  const TRenderPass* pass = registry->RenderPasses()->Find(FId);
  if (pass != nullptr && pass->Controller() == static_cast<const IRenderPassController*>(this) &&
      pass->Context() != (FRenderer != nullptr ? FRenderer->SharedContext() : nullptr))
    RegisterAgain();
}

void TKarvonaRenderPassController::RecreateRenderer()
{
  // The frame drawing with the renderer holds it and its context.
  if (FRenderer != nullptr && FOwnsRenderer && RendererHeld())
  {
    FRendererPending = true;
    return;
  }
  // A build may free this pass (see CreateRenderer).
  const TGuarded<TKarvonaRenderPassController> self(this);
  // A missing renderer is built and an owned one replaced, while a lent one is kept and just
  // applied again, because it is not this pass's to free.
  if (FRenderer == nullptr)
    CreateRenderer();
  else if (FOwnsRenderer)
  {
    FreeOwnedRenderer();
    CreateRenderer();
  }
  if (self && FRenderer != nullptr)
    ApplyRenderer();
  if (self)
    RegisterAgainIfReplaced();
}

void TKarvonaRenderPassController::ResetRenderer()
{
  if (FViewport == nullptr)
    return;
  if (FRenderer != nullptr)
  {
    // Its buffers too are the frame's until it returns; the rebuild then
    // makes new ones.
    if (FOwnsRenderer && RendererHeld())
    {
      FRendererPending = true;
      return;
    }
    // For a lent renderer this is the real work, as RecreateRenderer then merely applies it. An
    // owned one is freed and built anew right after.
    FRenderer->Reset();
    RecreateRenderer();
  }
}

void TKarvonaRenderPassController::SetLentRenderer(TRenderer* renderer)
{
  // Until the frame lets go, the pass keeps drawing with its present renderer;
  // RecreatePendingRenderer then comes back here with the stored one. Null is accepted and leaves
  // the pass without a renderer.
  if (RendererHeld())
  {
    FPendingLender = renderer;
    FLendPending = true;
    // The lent renderer wins over a switch asked for earlier in the frame.
    FRendererPending = false;
    FRegisterAfterRebuild = false;
    return;
  }
  FreeOwnedRenderer();
  FRenderer = renderer;
  RegisterAgainIfReplaced();
}

TFrameBufferObject* TKarvonaRenderPassController::FBO() const
{
  return FRenderer != nullptr ? FRenderer->DefaultFrameBuf() : nullptr;
}

TKarvonaTextureBitmap* TKarvonaRenderPassController::FBOTexture() const
{
  return FRenderer != nullptr ? FRenderer->CompositeTexture() : nullptr;
}

TKarvonaContext* TKarvonaRenderPassController::RendererContext() const
{
  return FRenderer != nullptr ? dynamic_cast<TKarvonaContext*>(FRenderer->SharedContext()) : nullptr;
}

// Pass records live in the main pass renderer's context, or in the viewport's own while there is
// no main pass renderer. This is usually not the context the pass draws with, which
// RendererContext returns.
TKarvonaContext* TKarvonaRenderPassController::RegistryContext() const
{
  TKarvonaViewport* viewport = FViewport.Get();
  if (viewport == nullptr)
    return nullptr;
  TContext3D* context = viewport->MainPassRenderer() != nullptr ? viewport->MainPassRenderer()->SharedContext()
                                                                 : viewport->Context();
  return dynamic_cast<TKarvonaContext*>(context);
}

TMaterialSource* TKarvonaRenderPassController::Shader() const { return FShader.Get(); }

// Binds the target before the scene begins; UnbindRenderer undoes the two in reverse, ending the
// scene while its target is still bound.
void TKarvonaRenderPassController::BindRenderer()
{
  if (TKarvonaContext* context = RendererContext())
  {
    context->BindDefaultBuffer();
    context->BeginSceneRendering();
  }
}

void TKarvonaRenderPassController::UnbindRenderer()
{
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // The end's error handler may free the context; the end raises then, and
  // the target bound for the scene is still given back.
  const TGuarded<TKarvonaContext> live(context);
  try
  {
    context->EndSceneRendering();
  }
  catch (...)
  {
    if (live)
      live->UnbindDefaultBuffer();
    throw;
  }
  context->UnbindDefaultBuffer();
}

// Colour.

void TKarvonaRenderPassController::ApplyBackgroundColor()
{
  // The pass's own colour wins if overwriting is on, then the viewport's, then opaque black.
  // BeginSetup calls this at every execution, so a changed viewport colour shows from the next one
  // on.
  if (FRenderer == nullptr)
    return;
  if (FOverwriteColor)
    SetRendererColor(TAlphaColorF::Create(FBackgroundColor));
  else if (FViewport != nullptr)
    SetRendererColor(TAlphaColorF::Create(FViewport->Color()));
  else
    SetRendererColor({0, 0, 0, 1});
}

void TKarvonaRenderPassController::SetOverwriteColor(bool value)
{
  FOverwriteColor = value;
  ApplyBackgroundColor();
}

void TKarvonaRenderPassController::SetBackgroundColor(TAlphaColor value)
{
  FBackgroundColor = value;
  ApplyBackgroundColor();
}

// Viewport link and registration.

void TKarvonaRenderPassController::SetViewport(TKarvonaViewport* value)
{
  // The record is removed while FViewport still names the old viewport, because RemoveFromViewport
  // finds the registry through it. A viewport being destroyed is not called any more.
  if (TKarvonaViewport* old = FViewport.Get(); old != nullptr && !old->IsDestroying())
  {
    old->RemoveRenderPass(this);
    RemoveFromViewport(FId, FId);
  }
  FViewport = value;
  if (value == nullptr)
    return;
  // A size or scale that is already set is kept, so a pass moved to another viewport holds on to
  // its former size until UpdateOnResize or a size setter changes it.
  if (FViewportSize.X == 0 || FViewportSize.Y == 0 || FViewportScale == 0)
    LinkViewport(value);
  // Building or resizing the renderer runs this pass's composite-texture
  // step, which may free this pass or the viewport.
  const TGuarded<TKarvonaRenderPassController> self(this);
  const TGuarded<TKarvonaViewport> viewport(value);
  if (FRenderer == nullptr)
    CreateRenderer();
  if (self && FRenderer != nullptr)
    ResizeRenderer(FViewportSize, FViewportScale);
  if (!self)
    return;
  ResetRenderer();
  // The build may have moved the pass to another viewport or freed this one, so the pass is added
  // only if value is alive and still the linked one.
  if (self && viewport && FViewport == value)
    value->AddRenderPass(this);
}

// Stores the values and marks the matrices stale, leaving the renderer at its present size. A null
// viewport keeps the current link.
void TKarvonaRenderPassController::SetViewportSizeAndScaleWithoutResize(TKarvonaViewport* viewport,
                                                                        const TPoint& size, float scale)
{
  FViewportSize = size;
  FViewportScale = scale;
  if (viewport != nullptr)
    FViewport = viewport;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

void TKarvonaRenderPassController::SetViewportSize(const TPoint& value)
{
  FViewportSize = value;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  if (FRenderer == nullptr)
    return;
  TContext3D* before = FRenderer->SharedContext();
  const TPoint sizeBefore = FRenderer->Size();
  const float scaleBefore = FRenderer->Scale();
  // A rebuild runs this pass's composite-texture step, which may free this
  // pass or its renderer.
  const TGuarded<TKarvonaRenderPassController> self(this);
  ResizeRenderer(FViewportSize, FViewportScale);
  if (!self || FRenderer == nullptr)
    return;
  // A resize rebuilds the renderer's context: the pass record registered
  // with the old one must not outlive it. The new context often lands at
  // the old address, so the rebuild is told by the size, not the pointer.
  const bool rebuilt = FRenderer->SharedContext() != before || !(FRenderer->Size() == sizeBefore) ||
                       FRenderer->Scale() != scaleBefore;
  // A renderer that had no context before cannot have had a record made with it, as
  // UpdateRenderPass registers only with a context, so there is nothing to renew.
  if (before != nullptr && rebuilt)
    RegisterAgain();
}

// Changes the stored width only; the renderer follows when SetViewportSize or SetViewport next
// resizes it.
void TKarvonaRenderPassController::SetViewportWidth(int value)
{
  FViewportSize.X = value;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

void TKarvonaRenderPassController::SetViewportHeight(int value)
{
  FViewportSize.Y = value;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

void TKarvonaRenderPassController::UpdateOnResize()
{
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  if (FViewport == nullptr)
    return;
  FViewportSize = {int(std::lround(FViewport->Width() * 1.0f)), int(std::lround(FViewport->Height()))};
  FViewportScale = FViewport->ViewportScale();
  // Builds the renderer anew instead of resizing it. If the frame holds it, the rebuild waits,
  // while the new size and scale are already stored.
  ResetRenderer();
}

void TKarvonaRenderPassController::SetId(const std::string& value)
{
  // Dropping the old record ends a scene it runs, whose error handler may
  // free the viewport with this pass (and whatever value lies in).
  const std::string id = value;
  const std::string old = FId;
  FId = id;
  const TGuarded<TKarvonaRenderPassController> self(this);
  if (old != id)
    RemoveFromViewport(old, id);
  // With an empty id the old record is gone and no new one is asked for, which takes the pass out
  // of the table until it gets an id again.
  if (self && !id.empty() && FViewport != nullptr)
    FViewport->UpdateRenderPasses();
}

void TKarvonaRenderPassController::Set_Type(TRenderPassType value)
{
  FType = value;
  if (!FId.empty() && FViewport != nullptr)
    FViewport->UpdateRenderPasses();
}

// Clears both names: the old one so that no record lingers under it, the new one so that a fresh
// record can be added there instead of an existing one being reused.
void TKarvonaRenderPassController::RemoveFromContext(TContext3D* context, const std::string& oldId,
                                                     const std::string& newId)
{
  auto* engine = dynamic_cast<TKarvonaContext*>(context);
  if (engine == nullptr || engine->RenderPasses() == nullptr)
    return;
  // A record that goes mid-scene ends it; the end's error handler may free
  // the context (its viewport).
  const TGuarded<TKarvonaContext> live(engine);
  engine->RenderPasses()->Remove(oldId);
  if (live && engine->RenderPasses() != nullptr)
    engine->RenderPasses()->Remove(newId);
}

void TKarvonaRenderPassController::RemoveFromViewport(const std::string& oldId, const std::string& newId)
{
  if (TKarvonaContext* registry = RegistryContext())
    RemoveFromContext(registry, oldId, newId);
}

void TKarvonaRenderPassController::FillPassRecord(TRenderPass& pass)
{
  pass.Id = FId;
  pass._Type = FType;
  pass.Method = FMethod;
  // A record made for another holder (a composite renderer) may outlive
  // this controller.
  const TGuarded<TKarvonaRenderPassController> self(this);
  pass.OnBeginRendering = [self](TContext3D& context, int count, TRenderPass& p) {
    if (TKarvonaRenderPassController* controller = self.Get())
      controller->DoBeginRender(context, count, p);
  };
  pass.OnEndRendering = [self](TContext3D& context, int count, TRenderPass& p) {
    if (TKarvonaRenderPassController* controller = self.Get())
      controller->DoEndRender(context, count, p);
  };
  // Comes last so that an override can change what was filled in above. UpdateRenderPass also runs
  // this on an existing record, so whatever an override sets must bear being set repeatedly.
  ConfigureRenderPass(pass);
}

void TKarvonaRenderPassController::UpdateRenderPass()
{
  if (FViewport == nullptr)
  {
    // SetViewport adds the pass to the viewport it is given, so nothing more is done in this call.
    if (TKarvonaViewport* viewport = NearestViewport(this))
      SetViewport(viewport);
    return;
  }
  TKarvonaContext* context = RegistryContext();
  if (context == nullptr || context->RenderPasses() == nullptr || RendererContext() == nullptr ||
      IsInternalRenderPass())
    return;
  TRenderPass* pass = context->RenderPasses()->Find(FId);
  // A record made with a context this pass's renderer has replaced since
  // (a size or renderer type made anew after it registered) runs nothing:
  // it is made again.
  if (pass != nullptr && pass->Context() != FRenderer->SharedContext())
  {
    context->RenderPasses()->Remove(FId);
    pass = nullptr;
  }
  if (pass == nullptr)
  {
    // The table owns the record. Its context is the one the pass draws with, not the registry's,
    // and that is what later checks compare to spot a replaced renderer.
    pass = &context->RenderPasses()->Add(FId, std::make_unique<TRenderPass>(FRenderer->SharedContext(), this));
    if (FType == TRenderPassType::Intermediate)
      context->AddIntermediatePass(pass);
  }
  FillPassRecord(*pass);
}

// Makes a record that never enters the table and belongs to the caller. Passes that
// UpdateRenderPass skips as internal can be run this way. Without a renderer context the result is
// null.
std::unique_ptr<TRenderPass> TKarvonaRenderPassController::CreateRenderPassInstance(TContext3D*)
{
  if (RendererContext() == nullptr)
    return nullptr;
  auto pass = std::make_unique<TRenderPass>(FRenderer->SharedContext(), this);
  FillPassRecord(*pass);
  return pass;
}

// Per execution.

void TKarvonaRenderPassController::BeginRenderPassRendering(TContext3D&, TAlphaColor, float, uint32_t)
{
  if (FViewport == nullptr || RendererContext() == nullptr)
    return;
  // Has to be read before the next line replaces it; EndRenderPassRendering gives it back, and a
  // material's GetPreviousRenderTexture reads its picture meanwhile.
  FPreviousRenderer = FViewport->CurrentRenderer();
  FViewport->SetCurrentRenderer(FRenderer);
  FViewport->ApplyLightSettings(FRenderer->SharedContext());
  BindRenderer();
  // Set once the scene has begun. EndRenderPassRendering returns at once without it, so an end
  // without a begin leaves the viewport's renderer alone.
  FRendering = true;
}

void TKarvonaRenderPassController::EndRenderPassRendering(TContext3D&)
{
  if (RendererContext() == nullptr || !FRendering)
    return;
  // Cleared before the scene ends, so that a raise from there does not leave the renderer held for
  // good.
  FRendering = false;
  // The scene end's error handler may free the viewport or this controller,
  // and the end then raises: the previous renderer is given back all the
  // same, from guarded copies.
  const TGuarded<TKarvonaViewport> viewport(FViewport.Get());
  const TGuarded<TRenderer> previous = FPreviousRenderer;
  const TGuarded<TRenderer> renderer = FRenderer;
  const bool post = FType == TRenderPassType::Post;
  auto giveBack = [&] {
    if (!viewport)
      return;
    viewport->SetCurrentRenderer(previous.Get());
    // Attaching this renderer to the previous one lets the next post pass read this pass's result,
    // which is how post effects chain.
    if (post && previous && renderer)
      previous->SetAttachedRenderer(renderer.Get());
  };
  try
  {
    UnbindRenderer();
  }
  catch (...)
  {
    giveBack();
    throw;
  }
  giveBack();
}

TPoint TKarvonaRenderPassController::ComputeRenderingSize(TContext3D&, int width, int height)
{
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return {0, 0};
  // The size comes from the pass's own viewport size if overwriting is on, else from the
  // arguments, else from the context. If either argument is zero or negative, both are replaced:
  // 800 x 0 takes width and height from the context.
  int w = width, h = height;
  if (FOverwriteViewportSize)
  {
    w = FViewportSize.X;
    h = FViewportSize.Y;
  }
  else if (width <= 0 || height <= 0)
  {
    w = context->Width();
    h = context->Height();
  }
  if (FScaleViewportSize)
  {
    w = int(std::lround(w * FViewportScale));
    h = int(std::lround(h * FViewportScale));
  }
  // Rounds a second time, after the viewport scale was applied. A width of 101 at viewport scale
  // 0.5 gives 50.5, rounded to 51, and at context scale 1.5 then 76.5, rounded to 77; rounding
  // once would give 76.
  return {int(std::lround(w * context->Scale())), int(std::lround(h * context->Scale()))};
}

void TKarvonaRenderPassController::DoBeginRender(TContext3D&, int count, TRenderPass& pass)
{
  // The event comes before BeginSetup, and DoEndRender fires its own after EndSetup, so the
  // handlers enclose the setup. A false from FireEvent stops here, before any member is used
  // again.
  if (FRenderer != nullptr && !FireEvent({this, &pass}, OnBeginRender, this, FRenderer->SharedContext(), count, &pass))
    return;
  BeginSetup(count, pass);
}

void TKarvonaRenderPassController::BeginSetup(int count, TRenderPass& pass)
{
  // The camera may have moved since the last execution, so the view matrix is fetched again each
  // time. The projection stays cached until a size change marks it stale.
  FRecalcViewMatrix = true;
  if (TKarvonaContext* context = RendererContext())
  {
    // Saved before the handler can change it; EndSetup puts the camera matrix back.
    FPrevViewMatrix = context->CurrentCameraMatrix();
    FPrevProjMatrix = context->CurrentProjectionMatrix();
    ApplyBackgroundColor();
    // Nothing follows the handler here.
    (void)FireEvent({this}, OnBeginSetup, this, context, count, &pass);
  }
}

void TKarvonaRenderPassController::DoEndRender(TContext3D&, int count, TRenderPass& pass)
{
  const TGuarded<TRenderPass> record(&pass);
  const TGuarded<TKarvonaRenderPassController> self(this);
  EndSetup(count, pass);
  if (!self || !record || FRenderer == nullptr)
    return;
  // Nothing follows the handler here.
  (void)FireEvent({this, &pass}, OnEndRender, this, FRenderer->SharedContext(), count, &pass);
}

void TKarvonaRenderPassController::EndSetup(int count, TRenderPass& pass)
{
  // Fired before the camera is restored, so the handler still sees the matrix the pass drew with.
  if (FRenderer != nullptr && !FireEvent({this}, OnEndSetup, this, FRenderer->SharedContext(), count, &pass))
    return;
  FRecalcViewMatrix = true;
  if (TKarvonaContext* context = RendererContext())
    context->SetCameraMatrix(FPrevViewMatrix);
}

TTexture* TKarvonaRenderPassController::GetOutputTexture()
{
  if (FViewport == nullptr)
    return nullptr;
  TTexture* texture = FRenderer != nullptr && FRenderer->CompositeTexture() != nullptr
                        ? FRenderer->CompositeTexture()->Texture()
                        : nullptr;
  if (texture == nullptr)
    Log.d("<WARNING> " + ClassName() + " - Output-Texture not assigned, maybe because Viewport not linked");
  return texture;
}

void TKarvonaRenderPassController::RenderToContext(TContext3D&, TTexture* texture, const TRect& rect, const TPoint&)
{
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // In the designer an unsuitable method, a missing texture or a missing material is tolerated and
  // at worst nothing is drawn; at run time each of them raises.
  const bool designing = IsDesigning();
  if (!designing && FMethod == TRenderPassMethod::RenderListToFBO)
    throw Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
  if (!designing && texture == nullptr)
    throw Exception("RenderToContext failed - invalid destination texture");
  // When the scene did not begin, there is none to end, so this return stands outside the try
  // block below.
  if (!context->BeginSceneRendering())
    return;
  try
  {
    if (!FRectVBuffer || rect.Width() != FRectLastSize.X || rect.Height() != FRectLastSize.Y)
    {
      FRectVBuffer = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
      const float l = float(rect.Left), t = float(rect.Top), r = float(rect.Right), b = float(rect.Bottom);
      const TPoint3D corners[] = {{l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}};
      // The corners run top left, top right, bottom left, bottom right, so the strip forms
      // triangles 0-1-2 and 1-2-3. The top edge gets v = 1: for a rectangle of 800 x 600 at the
      // origin, vertex 0 at (0, 0) has (0, 1) and vertex 3 at (800, 600) has (1, 0).
      const TPointF uvs[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
      for (int i = 0; i < 4; ++i)
      {
        FRectVBuffer->SetVertices(i, corners[i]);
        FRectVBuffer->SetTexCoord0(i, uvs[i]);
      }
      FRectIBuffer = std::make_unique<TIndexBuffer>(0);
      FRectLastSize = {rect.Width(), rect.Height()};
    }
    auto* material = dynamic_cast<TKarvonaRenderPassMaterial*>(TMaterialSource::ValidMaterial(FShader));
    if (material == nullptr && !designing)
      throw Exception("pass-controller: failed to render to context - missing material shader");
    if (material != nullptr)
    {
      context->SetMatrix(TMatrix3D::Identity());
      context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                                 TContextState::csScissorOff, TContextState::csFrontFace});
      TBlendSettings saved = context->GetBlendings();
      context->SetBlendings(FBlendings);
      material->Apply(*context);
      try
      {
        // The empty 16-bit index list draws the strip's vertices in order.
        context->DirectDrawPrimitives(TKarvonaPrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(), nullptr,
                                      FRectVBuffer->GetVertexDeclarations(), int(FRectVBuffer->VertexSize()), 4,
                                      int(FRectIBuffer->IndexSize()), 0);
      }
      catch (...)
      {
        material->Reset(*context);
        context->SetBlendings(saved);
        context->SetContextState(TContextState::cs3DScene);
        throw;
      }
      material->Reset(*context);
      context->SetBlendings(saved);
      // The scene drawn next on this context is 3D again.
      context->SetContextState(TContextState::cs3DScene);
    }
  }
  catch (...)
  {
    // Ends the scene before passing the error on, so that begins and ends stay balanced on this
    // context.
    context->EndSceneRendering();
    throw;
  }
  context->EndSceneRendering();
}

// Matrices.

TMatrix3D TKarvonaRenderPassController::GetViewMatrix()
{
  TKarvonaContext* context = RendererContext();
  return context != nullptr ? GetViewMatrix(context) : TMatrix3D::Identity();
}

TMatrix3D TKarvonaRenderPassController::GetViewMatrix(TContext3D* context)
{
  // Takes the first source there is: the viewport's current camera, the pass's own context, the
  // given context, then the identity. The result, even the identity, is kept until the flag is set
  // again.
  if (FRecalcViewMatrix)
  {
    if (FViewport != nullptr && FViewport->GetCurrentCamera() != nullptr)
      FViewMatrix = FViewport->GetCurrentCamera()->CameraMatrix();
    else if (TKarvonaContext* own = RendererContext())
      FViewMatrix = own->CurrentCameraMatrix();
    else if (context != nullptr)
      FViewMatrix = context->CurrentCameraMatrix();
    else
      FViewMatrix = TMatrix3D::Identity();
    FRecalcViewMatrix = false;
  }
  return FViewMatrix;
}

TMatrix3D TKarvonaRenderPassController::GetProjectionMatrix()
{
  TKarvonaContext* context = RendererContext();
  return context != nullptr ? GetProjectionMatrix(context) : TMatrix3D::Identity();
}

TMatrix3D TKarvonaRenderPassController::GetProjectionMatrix(TContext3D*)
{
  if (!FRecalcProjMatrix)
    return FProjMatrix;
  TKarvonaContext* own = RendererContext();
  if (FOverwriteViewportSize)
  {
    float fov = 45;
    if (FViewport != nullptr && FViewport->GetCurrentCamera() != nullptr)
      fov = FViewport->GetCurrentCamera()->AngleOfView();
    // A width of 800 over a height of 400 gives 2; a height of zero gives 1 instead of a division
    // by zero.
    float aspect = FViewportSize.Y == 0 ? 1.0f : float(FViewportSize.X) / float(FViewportSize.Y);
    float nearPlane = own != nullptr ? own->NearPlane() : DefaultNearPlane;
    float farPlane = own != nullptr ? own->FarPlane() : DefaultFarPlane;
    FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(fov * std::numbers::pi_v<float> / 180, aspect, nearPlane, farPlane);
  }
  else if (own != nullptr)
    FProjMatrix = own->CurrentProjectionMatrix();
  else
    return FProjMatrix;
  // Reached only when a matrix was really obtained. The branch without a renderer returns earlier
  // with the flag still set, so the next call tries again.
  FRecalcProjMatrix = false;
  return FProjMatrix;
}

TMatrix3D TKarvonaRenderPassController::GetTextureMatrix(TContext3D&, bool useBias)
{
  // With row vectors the left factor applies first, so the bias shifts the result of the texture
  // matrix into 0..1.
  return useBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

TMatrix3D TKarvonaRenderPassController::GetCurrentModelViewProjectionMatrix()
{
  TKarvonaContext* context = RendererContext();
  return context != nullptr ? context->CurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

// Shader and input pass.

void TKarvonaRenderPassController::SetShader(TKarvonaRenderPassMaterialSource* value)
{
  FShader = value;
}

IRenderPassController* TKarvonaRenderPassController::GetInputPass()
{
  TKarvonaRenderPassMaterialSource* shader = FShader.Get();
  return shader != nullptr ? shader->InputPass() : nullptr;
}

void TKarvonaRenderPassController::SetInputPass(TKarvonaRenderPassController* pass)
{
  // Writes the field and leaves out UpdateInputTexture, unlike the source's own setter. Without a
  // shader the call has no effect, as the input pass is stored in the shader.
  if (TKarvonaRenderPassMaterialSource* shader = FShader.Get())
    shader->FInputPass = pass;
}

// Control filters.

TObjectPtr<TKarvonaManagedControls> TKarvonaRenderPassController::CreateAllowedControls()
{
  return TObjectPtr<TKarvonaManagedControls>(new TKarvonaManagedControls(this));
}

TObjectPtr<TKarvonaManagedControls> TKarvonaRenderPassController::CreateIgnoredControls()
{
  return TObjectPtr<TKarvonaManagedControls>(new TKarvonaManagedControls(this));
}

TKarvonaManagedControls& TKarvonaRenderPassController::AllowedControls()
{
  // Made on first use, normally by AfterConstruction. An override that returns null raises in
  // MadeList, so the reference returned here is always valid.
  if (!FAllowedControls)
    FAllowedControls = MadeList(CreateAllowedControls(), "CreateAllowedControls");
  return *FAllowedControls;
}

TKarvonaManagedControls& TKarvonaRenderPassController::IgnoredControls()
{
  if (!FIgnoredControls)
    FIgnoredControls = MadeList(CreateIgnoredControls(), "CreateIgnoredControls");
  return *FIgnoredControls;
}

void TKarvonaRenderPassController::ControlTree(TControl3D* control, TKarvonaManagedControls& list)
{
  // Stops duplicates and also ends the walk should ownership lead back to a listed control. A
  // control already listed is not walked again, so children it gains later have to be added by
  // themselves.
  if (control == nullptr || list.Contains(control))
    return;
  TKarvonaManagedControl& item = list.Add();
  item.SetControl(control);
  item.SetDisplayName(control->Name());
  // Sub-meshes are owned 3D components of their mesh, so the owned walk
  // covers them.
  for (int i = 0; i < control->ComponentCount(); ++i)
    if (auto* owned = dynamic_cast<TControl3D*>(control->Components(i)))
      ControlTree(owned, list);
}

void TKarvonaRenderPassController::AllowControl(TControl3D* control)
{
  ControlTree(control, AllowedControls());
}

void TKarvonaRenderPassController::IgnoreControl(TControl3D* control)
{
  ControlTree(control, IgnoredControls());
}

bool TKarvonaRenderPassController::IsControlIgnored(TControl3D* control)
{
  if (control == nullptr)
    return true;
  const bool ignored = IgnoredControls().Contains(control);
  // With A and B allowed and B ignored, A is drawn, while B and an unlisted C are not: ignoring
  // wins over allowing. With an empty allowed list everything but B passes.
  if (AllowedControls().Count() > 0)
    return !AllowedControls().Contains(control) || ignored;
  return ignored;
}
