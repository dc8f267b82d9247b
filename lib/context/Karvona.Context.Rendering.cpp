#include "lib/context/Karvona.Context.Rendering.h"

#include "lib/context/Karvona.Context.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <algorithm>
#include <memory>
#include <vector>

TRenderContext TRenderContext::Create(TContext3D*, TObject* viewport, TRenderListProc defaultRenderingProc,
                                      TRenderListProc listRenderingProc)
{
  return {viewport, std::move(defaultRenderingProc), std::move(listRenderingProc)};
}

TRenderPass::TRenderPass(TContext3D* context, IRenderPassController* controller)
  : FContext(context), FController(controller)
{
  if (auto* engine = dynamic_cast<TKarvonaContext*>(context))
  {
    FEngine = engine;
    FEngineContext = true;
  }
}

TRenderPass::~TRenderPass()
{
  FLifetime.End();
  if (FSceneBegun)
    AbandonScene();
}

void TRenderPass::AbandonScene() noexcept
{
  FSceneBegun = false;
  // The scene's end may report a GL error whose handler frees the viewport,
  // with the context and this record: after it only locals are read, and
  // the context only while it lives. From the free, this record's own
  // lifetime has ended already.
  const TGuarded<TKarvonaContext> context(FEngine.Get());
  const TGuarded<TRenderPass> self(this);
  const bool freeing = !self;
  const TKarvonaContextSize oldViewport = FOldViewport;
  try
  {
    if (IRenderPassController* controller = FController.Get(); controller != nullptr && context)
      controller->EndRenderPassRendering(*context);
  }
  catch (const std::exception& e)
  {
    Log.d(std::string("render pass ended while it ran: ") + e.what());
  }
  if (TKarvonaContext* live = context.Get())
  {
    live->SetContextSize(oldViewport);
    if (freeing || self)
      live->ForgetRenderPass(this);
  }
}

void TRenderPass::SetEnabled(bool value)
{
  if (IRenderPassController* controller = Controller())
    controller->SetEnabled(value);
}

bool TRenderPass::IsPrimitivesKindSupported(TPrimitivesKind kind) const
{
  IRenderPassController* controller = Controller();
  return controller == nullptr || controller->IsPrimitivesKindSupported(kind);
}

int TRenderPass::GetIterations() const
{
  IRenderPassController* controller = Controller();
  return controller != nullptr ? controller->Iterations() : 0;
}

TMaterialSource* TRenderPass::GetControllerShader() const
{
  IRenderPassController* controller = Controller();
  return controller != nullptr ? controller->Shader() : nullptr;
}

bool TRenderPass::BeginScene()
{
  if (FContext == nullptr)
    RaiseContextException(nullptr, "Cannot begin with rendering scene: %s", {"TRenderPass"});
  TKarvonaContext* context = FEngine.Get();
  IRenderPassController* controller = Controller();
  if (context == nullptr || controller == nullptr || !controller->Enabled())
    return false;
  controller->IncFrameCount();
  if (controller->IsRenderingSkipped())
  {
    controller->ResetSkippedRendering();
    return false;
  }
  context->GetContextSize(FOldViewport);
  controller->BeginRenderPassRendering(*context, 0xFF0000FF, 1.0f, 0);
  // The error's handler may free the context (its viewport), with this
  // record, or the controller.
  const TGuarded<TRenderPass> self(this);
  try
  {
    const TPoint size = controller->ComputeRenderingSize(*context, context->Width(), context->Height());
    context->SetContextSize(0, 0, size.X, size.Y);
    if (TKarvonaContextClass::HasAnyErrors())
      RaiseContextException(nullptr, "Cannot begin with rendering scene: %s", {"TRenderPass"});
  }
  catch (...)
  {
    // The controller bound its target: give it back before the error leaves.
    TKarvonaContext* live = self ? FEngine.Get() : nullptr;
    if (IRenderPassController* bound = live != nullptr ? Controller() : nullptr)
    {
      bound->EndRenderPassRendering(*live);
      live->SetContextSize(FOldViewport);
    }
    throw;
  }
  context->BeginRenderPass(this);
  FSceneBegun = true;
  return true;
}

void TRenderPass::EndScene()
{
  TKarvonaContext* context = FEngine.Get();
  IRenderPassController* controller = Controller();
  if (context == nullptr || controller == nullptr || !controller->Enabled())
  {
    // A controller switched off or freed inside its pass still gives the
    // context back what the scene took.
    if (FSceneBegun)
      AbandonScene();
    return;
  }
  FSceneBegun = false;
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseContextException(nullptr, "Failed to end rendering scene: %s", {"TRenderPass"});
  // The controller's end may run a game's code (the environment pass moves
  // its camera back) that frees the viewport, with the context and this
  // record: after it only locals are read, and the context only while it
  // lives.
  const TGuarded<TKarvonaContext> live(context);
  const TGuarded<TRenderPass> self(this);
  const TKarvonaContextSize oldViewport = FOldViewport;
  controller->EndRenderPassRendering(*context);
  if (!live)
    return;
  live->SetContextSize(oldViewport);
  if (self)
    live->EndRenderPass();
  else
    live->ForgetRenderPass(this);
}

TRenderPass& TRenderPasses::Add(const std::string& id, std::unique_ptr<TRenderPass> pass)
{
  if (!pass)
    throw EArgumentException("render pass is null");
  pass->Id = id;
  TRenderPass& result = *pass;
  FPasses.Add(id, std::move(pass));
  return result;
}

TRenderPass* TRenderPasses::Find(const std::string& id) const
{
  return FPasses.ContainsKey(id) ? FPasses.Items(id).get() : nullptr;
}

void TRenderPasses::Remove(const std::string& id)
{
  TRenderPass* pass = Find(id);
  if (pass == nullptr)
    return;
  if (auto* context = dynamic_cast<TKarvonaContext*>(FContext))
    context->ForgetRenderPass(pass);
  FPasses.Remove(id);
}

void TRenderPasses::Clear()
{
  if (auto* context = dynamic_cast<TKarvonaContext*>(FContext))
    for (const auto& pair : FPasses)
      context->ForgetRenderPass(pair.Value.get());
  // A record freed mid-scene ends the scene, whose error handler may free
  // the context with this table: the records go once the table is empty.
  std::vector<std::unique_ptr<TRenderPass>> records;
  for (auto& pair : FPasses)
    records.push_back(std::move(pair.Value));
  FPasses.Clear();
}

namespace
{
// Insertion order, except that a pass runs after the pass feeding it when
// both are in the list (a blur must see this frame's map, not the last
// one). Edges that close a cycle are ignored, so a cycle keeps insertion
// order.
std::vector<TRenderPass*> InputsFirst(const std::vector<TRenderPass*>& passes)
{
  auto find = [&](IRenderPassController* controller) -> TRenderPass* {
    if (controller == nullptr)
      return nullptr;
    for (TRenderPass* pass : passes)
      if (pass->Controller() == controller)
        return pass;
    return nullptr;
  };
  auto inputOf = [&](TRenderPass* pass) {
    IRenderPassController* controller = pass->Controller();
    return controller != nullptr ? find(controller->GetInputPass()) : nullptr;
  };
  auto reaches = [&](TRenderPass* from, TRenderPass* target) {
    for (size_t steps = 0; from != nullptr && steps <= passes.size(); ++steps, from = inputOf(from))
      if (from == target)
        return true;
    return false;
  };
  std::vector<TRenderPass*> result;
  std::vector<TRenderPass*> placed;
  auto isPlaced = [&](TRenderPass* pass) { return std::find(placed.begin(), placed.end(), pass) != placed.end(); };
  auto place = [&](auto& self, TRenderPass* pass) -> void {
    if (isPlaced(pass))
      return;
    placed.push_back(pass);
    TRenderPass* input = inputOf(pass);
    if (input != nullptr && !reaches(input, pass))
      self(self, input);
    result.push_back(pass);
  };
  for (TRenderPass* pass : passes)
    place(place, pass);
  return result;
}
} // namespace

std::vector<TRenderPass*> TRenderPasses::Enabled(TRenderPassType type) const
{
  std::vector<TRenderPass*> result;
  for (const auto& pair : FPasses)
    if (pair.Value && pair.Value->Enabled() && pair.Value->_Type == type)
      result.push_back(pair.Value.get());
  return InputsFirst(result);
}
