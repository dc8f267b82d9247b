// The frame as the viewport has its context run it, for the tables of
// draw moves: one pass whose list renders a control and whose
// OnApplyMaterial, which every draw reaches, runs a handler at a chosen
// draw; the control lives under the viewport's stand-in, which frees the
// context when it is freed.
#pragma once

#include "tests/scene/MeshTestSupport.h"
#include "tests/support/HandlerMoves.h"

#include "lib/context/Karvona.Context.Rendering.h"

#include <functional>
#include <optional>
#include <utility>

// Stands in for the viewport: freeing it frees the context its meshes draw on.
class TContextHolder : public TComponent
{
public:
  TContextHolder(TComponent* owner, TObjectPtr<TMeshRecordingContext>& context, TFakeViewport& viewport)
    : TComponent(owner), FContext(context), FViewport(viewport)
  {
  }

protected:
  // In the farewell, as the viewport's own free does: the context goes at
  // once, also where the holder's memory waits for a safe point.
  void BeforeDestruction() override
  {
    FViewport.Context = nullptr;
    FContext.reset();
    TComponent::BeforeDestruction();
  }

private:
  TObjectPtr<TMeshRecordingContext>& FContext;
  TFakeViewport& FViewport;
};

class PassFrameTest : public MeshRenderTest
{
protected:
  using TMoveAction = HandlerMoves::TMoveAction;
  using TWorld = HandlerMoves::TWorld;

  void TearDown() override
  {
    FRows.Reset();
    MeshRenderTest::TearDown();
  }

  // A context again, where a row before freed it.
  void Recontext()
  {
    if (FContext)
      return;
    FContext.reset(
      static_cast<TMeshRecordingContext*>(FClass.CreateFromTexture(&FTexture, TMultisample::None, true)));
    FViewport.Context = FContext.get();
  }

  // The frame as the viewport has its context run it: one pass whose list
  // renders the sender, and whose OnApplyMaterial, which every draw reaches
  // (a helper's colour material too), runs the handler at the draw-th draw
  // of the frame. A whole frame draws `draws` times; sender lives under the
  // viewport's stand-in, which frees the context.
  TWorld PassWorld(TControl3D* sender, TComponent* sibling, int draw, size_t draws)
  {
    sender->SetNewViewport(&FViewport);
    TWorld w{sender, sender->Owner(), sibling};
    const TGuarded<TControl3D> control(sender);
    w.Handle = [this, draw](TMoveAction act) {
      FOnApply = [this, draw, act] {
        if (++FApplies != draw)
          return;
        FDrawsAtMove = TMeshRecordingContext::Draws.size();
        act();
      };
    };
    w.Fire = [this, control] {
      FDrawsAtMove.reset();
      const bool lived = control;
      Frame(control);
      // A sender the handler freed draws no more: only the draw under way
      // may complete.
      if (lived && !control && FDrawsAtMove)
      {
        EXPECT_LE(TMeshRecordingContext::Draws.size() - *FDrawsAtMove, 1u) << "drawn after the sender went";
      }
    };
    // Hidden, it draws nothing more.
    w.Stop = [control] { control->SetVisible(false); };
    w.Restart = [control] {
      control->SetVisible(false);
      control->SetVisible(true);
    };
    w.Running = [control] { return control && control->Visible(); };
    // The frame left by the raise is closed; the next one draws wholly.
    w.Whole = [this, control, draws] {
      EXPECT_EQ(FContext->CurrentPass(), nullptr);
      const size_t before = TMeshRecordingContext::Draws.size();
      Frame(control);
      EXPECT_EQ(TMeshRecordingContext::Draws.size() - before, draws);
    };
    return w;
  }

  void Frame(const TGuarded<TControl3D>& control)
  {
    FApplies = 0;
    if (!FContext)
      return;
    if (FContext->RenderPasses()->Find("Game") == nullptr)
    {
      FPassController.SetShader(FPassShader.get());
      TRenderPass& pass =
        FContext->RenderPasses()->Add("Game", std::make_unique<TRenderPass>(FContext.get(), &FPassController));
      pass.OnBeginRendering = [](TContext3D&, int, TRenderPass&) {};
      pass.OnApplyMaterial = [this](TMaterial*, TMaterial*) {
        if (const std::function<void()> apply = FOnApply)
          apply();
      };
    }
    TRenderContext render;
    render.DefaultRenderingProc = [control](PRenderContext) {
      if (control)
        control->RenderInternal();
    };
    FContext->PreProcessing(&render);
  }

  // The viewport's stand-in, for a row's sender and sibling.
  TContextHolder* Holder()
  {
    Recontext();
    return new TContextHolder(FRows.Get(), FContext, FViewport);
  }

  HandlerMoves::TRootHolder FRows;
  TFakeMeshBuffers FMeshBuffers;
  TFakeController FPassController;
  TObjectPtr<TNamedMaterialSource> FPassShader{new TNamedMaterialSource("pass")};
  std::function<void()> FOnApply;
  int FApplies = 0;
  // The draws recorded when the handler ran, in the frame under way.
  std::optional<size_t> FDrawsAtMove;
};
