#include "lib/context/Karvona.Context.Rendering.h"

#include "lib/context/Karvona.Context.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>

TRenderContext TRenderContext::Create(TContext3D*, TObject* viewport, TRenderListProc defaultRenderingProc,
                                      TRenderListProc listRenderingProc)
{
  return {viewport, std::move(defaultRenderingProc), std::move(listRenderingProc)};
}

void TRenderPass::SetEnabled(bool value)
{
  if (FController != nullptr)
    FController->SetEnabled(value);
}

bool TRenderPass::IsPrimitivesKindSupported(TPrimitivesKind kind) const
{
  return FController == nullptr || FController->IsPrimitivesKindSupported(kind);
}

int TRenderPass::GetIterations() const { return FController ? FController->Iterations() : 0; }

TMaterialSource* TRenderPass::GetControllerShader() const { return FController ? FController->Shader() : nullptr; }

bool TRenderPass::BeginScene()
{
  if (FContext == nullptr)
    RaiseContextException(nullptr, "Cannot begin with rendering scene: %s", {"TRenderPass"});
  auto* context = dynamic_cast<TKarvonaContext*>(FContext);
  if (context == nullptr || !Enabled())
    return false;
  FController->IncFrameCount();
  if (FController->IsRenderingSkipped())
  {
    FController->ResetSkippedRendering();
    return false;
  }
  context->GetContextSize(FOldViewport);
  FController->BeginRenderPassRendering(*context, 0xFF0000FF, 1.0f, 0);
  try
  {
    const TPoint size = FController->ComputeRenderingSize(*context, context->Width(), context->Height());
    context->SetContextSize(0, 0, size.X, size.Y);
    if (TKarvonaContextClass::HasAnyErrors())
      RaiseContextException(nullptr, "Cannot begin with rendering scene: %s", {"TRenderPass"});
  }
  catch (...)
  {
    // The controller bound its target: give it back before the error leaves.
    FController->EndRenderPassRendering(*context);
    context->SetContextSize(FOldViewport);
    throw;
  }
  context->BeginRenderPass(this);
  return true;
}

void TRenderPass::EndScene()
{
  auto* context = dynamic_cast<TKarvonaContext*>(FContext);
  if (context == nullptr || !Enabled())
    return;
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseContextException(nullptr, "Failed to end rendering scene: %s", {"TRenderPass"});
  FController->EndRenderPassRendering(*context);
  context->SetContextSize(FOldViewport);
  context->EndRenderPass();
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

void TRenderPasses::Remove(const std::string& id) { FPasses.Remove(id); }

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
  auto inputOf = [&](TRenderPass* pass) { return find(pass->Controller()->GetInputPass()); };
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
