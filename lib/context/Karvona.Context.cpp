/*
 * Runs the scenes, default frame buffers, matrices, draws and render passes of a rendering
 * context. BeginSceneRendering takes the canvas lock, counts the nesting and calls DoBeginScene
 * for the context's first level; EndSceneRendering undoes this, and EndOpenScenes does so for
 * scenes still open when the context goes. Inside a scene the stack of bound frame buffers decides
 * the target, and a draw applies the current pass's material and then those of the intermediate
 * passes. Nesting count, current context and frame timing are globals shared between contexts.
 * Event handlers may free the context in mid-call, so the code holds guards and looks at them
 * again afterwards.
 */
#include "lib/context/Karvona.Context.h"

#include "lib/context/Karvona.Context.Shader.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/Texture.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>
#include <numbers>
#include <random>

namespace
{
// For the call-out switch: a pass's handlers are its controller's, the
// component a game frees (with its viewport above it).
TWatched PassOwner(const TRenderPass* pass)
{
  // The cast also yields null for a pass without a controller, so both cases reach OwnerOfPart as
  // null.
  return TWatched::OwnerOfPart(pass != nullptr ? dynamic_cast<const TPersistent*>(pass->Controller()) : nullptr);
}
} // namespace

// InitContext copies both planes into the context, so a later change here does not by itself reach
// contexts already initialised.
float DefaultNearPlane = 0.1f;
float DefaultFarPlane = 10000.0f;
// Counts open scenes over all contexts, not per context; the outermost one starts and ends the
// frame measurement.
int SceneNestingCount = 0;
int ShaderSwitchCount = 0;
TKarvonaContext* CurrentRenderingContext = nullptr;
int GLMaxDrawBuffers = 0;
TDrawStatistics DrawStatistics;
// While this is null no scene is timed, which is what lets MeasureSceneEnd use it unchecked.
TTimerService* FrameTimerService = nullptr;
double SceneStartTime = 0;
double SceneEndTime = 0;
double AccumulatedSceneTime = 0;
int FramesMeasured = 0;
double AverageFramesPerSecond = 0;

namespace
{
// Frames per measuring window of AverageFramesPerSecond.
constexpr int MeasuredFramesPerAverage = 11;

// Adds up only the time spent inside outermost scenes, not the gaps between them. With 11 scenes
// that took 0.22 in all, the average becomes 11 / 0.22 = 50, and a new window starts.
void MeasureSceneEnd()
{
  SceneEndTime = FrameTimerService->GetTick();
  AccumulatedSceneTime += SceneEndTime - SceneStartTime;
  ++FramesMeasured;
  // If the clock has not advanced, the window stays open past 11 frames instead of dividing by
  // zero.
  if (FramesMeasured >= MeasuredFramesPerAverage && AccumulatedSceneTime > 0)
  {
    AverageFramesPerSecond = FramesMeasured / AccumulatedSceneTime;
    FramesMeasured = 0;
    AccumulatedSceneTime = 0;
  }
}

// One scene bracket of a context left: the nesting, the current context
// outside every scene, the frame time of an outermost timed scene.
void LeaveSceneBracket(bool timed)
{
  --SceneNestingCount;
  if (SceneNestingCount == 0)
  {
    CurrentRenderingContext = nullptr;
    if (timed)
      MeasureSceneEnd();
  }
}
} // namespace

void ResetDrawCallDiagnostics()
{
  // Each counter is zeroed on its own; the four are not reset as one step.
  DrawStatistics.DrawCalls.exchange(0);
  DrawStatistics.Instances.exchange(0);
  DrawStatistics.Vertices.exchange(0);
  DrawStatistics.Indices.exchange(0);
}

TKarvonaContext::TKarvonaContext() = default;

void TKarvonaContext::EndOpenScenes()
{
  FLifetime.End();
  // Freed inside its scenes (an error handler freed the viewport): they end
  // here as they would have, so no outer scene stays open, no current
  // context dangles and the canvas lock is released; at once, also where
  // the memory waits for a safe point.
  const bool timed = IsTimedForFrameRate();
  // Each open scene took one nesting level and one canvas lock, so two open scenes give back two
  // of each. The count ends at zero, so a second call, as from the destructor, releases nothing
  // twice.
  for (; FOpenScenes > 0; --FOpenScenes)
  {
    --FBeginSceneCount;
    LeaveSceneBracket(timed);
    TCanvas::Unlock();
  }
  // LeaveSceneBracket clears the pointer only at nesting zero. With a scene of another context
  // still open around this one, it would go on naming this object.
  if (CurrentRenderingContext == this)
    CurrentRenderingContext = nullptr;
  // Both lists hold plain pointers to passes, so they are emptied before the registry is
  // destroyed.
  FRenderPassStack.clear();
  FIntermediatePasses.clear();
  FPasses.reset();
}

TKarvonaContext::~TKarvonaContext()
{
  EndOpenScenes();
  FFBOStack.clear();
  FreeInstanceBuffer();
  FShaderLights.clear();
}

const TKarvonaContextClass& TKarvonaContext::KarvonaClass() const
{
  // A reference cast: a context class of another kind raises std::bad_cast instead of giving null.
  return dynamic_cast<const TKarvonaContextClass&>(ContextClass());
}

void TKarvonaContext::InitContext()
{
  TContext3D::InitContext();
  FNearPlane = DefaultNearPlane;
  FFarPlane = DefaultFarPlane;
  FShaderLights.clear();
  FShaderLightsReady = true;
}

void TKarvonaContext::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
  // The platform initialiser makes the buffers last; the validity check and
  // the pass registry come first, so the buffers are made on a valid class.
  FParent = nullptr;
  FTexture = texture;
  // Without a texture the context gets size 0 by 0 and scale 1.
  FWidth = texture ? texture->Width() : 0;
  FHeight = texture ? texture->Height() : 0;
  FScale = texture ? texture->TextureScale() : 1;
  FMultisample = multisample;
  FDepthStencil = depthStencil;
  InitContext();
  FSmoothTargets = {};
  // Raises before the registry and the buffers exist, so a failed creation leaves neither behind.
  if (!ContextClass().Valid())
    throw Exception("TKarvonaContext.CreateFromTexture failed - invalid context");
  FPointThreshold = 5;
  FPointSizeMin = 1;
  FPointSizeMax = 512;
  FPasses = std::make_unique<TRenderPasses>(this);
  CreateBuffer();
}

void TKarvonaContext::CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                                       bool depthStencil)
{
  // Set before the base creation runs, so whatever that calls already finds the point limits.
  FPointThreshold = 5;
  FPointSizeMin = 1;
  FPointSizeMax = 512;
  TContext3D::CreateFromWindow(parent, width, height, multisample, depthStencil);
}

void TKarvonaContext::DoFreeBuffer()
{
  FDefaultMSFrameBuf.reset();
  FDefaultFrameBuf.reset();
  FTranslucentBuf.reset();
}

void TKarvonaContext::DoResize()
{
  if (!ContextClass().Valid())
    return;
  // The multisample buffer takes precedence as the default target, in the same order as
  // BindDefaultBuffer. The translucent buffer follows the size in either case.
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Resize(FWidth, FHeight);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Resize(FWidth, FHeight);
  if (FTranslucentBuf)
    FTranslucentBuf->Resize(FWidth, FHeight);
}

bool TKarvonaContext::DoBeginScene()
{
  if (!ContextClass().Valid())
    return false;
  // Frame buffers of an earlier session died with its context (a context
  // kept across a teardown): make them again, with the target's storage.
  const auto lost = [](const std::unique_ptr<TFrameBufferObject>& fbo) { return fbo && fbo->Lost(); };
  // Remade only while nothing is bound: the stack holds plain pointers, and replacing a bound
  // buffer would leave one of them dangling.
  if (FFBOStack.empty() && (lost(FDefaultFrameBuf) || lost(FDefaultMSFrameBuf) || lost(FTranslucentBuf)))
    CreateBuffer();
  // Has to precede SetContextSize, which replaces the size that DoEndScene later puts back from
  // FOldViewport.
  StorePreviousContextSize();
  int width, height;
  if (TTexture* texture = GetCurrentTexture())
  {
    width = texture->Width();
    height = texture->Height();
  }
  else
  {
    // A texture's size is taken as it is, while a window's is scaled and rounded: 800 by 600 at
    // scale 1.5 gives 1200 by 900.
    width = static_cast<int>(std::lround(FWidth * FScale));
    height = static_cast<int>(std::lround(FHeight * FScale));
  }
  SetContextSize(0, 0, width, height);
  int64_t code = 0;
  // Also catches errors left pending by earlier calls, before this scene draws anything. The
  // exception passes through BeginSceneRendering, which takes its counts and lock back.
  if (TKarvonaContextClass::HasAnyErrors(code))
    RaiseContextException(this, "cannot begin rendering scene for %s: %d", {ClassName(), code});
  if (!CanBeginScene())
    return false;
  const bool result = TContext3D::DoBeginScene();
  if (FFBOStack.empty())
  {
    BindDefaultBuffer();
    // A context without default buffers binds nothing, so the stack is checked again; the flag
    // must be set only if there is something for DoEndScene to unbind.
    if (!FFBOStack.empty())
      FDefaultBufferFallbackBind = true;
  }
  return result;
}

void TKarvonaContext::DoEndScene()
{
  if (!ContextClass().Valid())
    return;
  SetContextSize(FOldViewport);
  int64_t code = 0;
  if (TKarvonaContextClass::HasAnyErrors(code))
    RaiseContextException(this, "cannot end rendering scene for %s: %d", {ClassName(), code});
  // Unbinds only what DoBeginScene bound itself. A buffer that was bound before the scene stays
  // bound.
  if (FDefaultBufferFallbackBind)
  {
    if (!FFBOStack.empty())
      UnbindDefaultBuffer();
    FDefaultBufferFallbackBind = false;
  }
  TContext3D::DoEndScene();
}

// Scenes that draw into a texture are left out, so offscreen work opened on its own does not count
// as a frame.
bool TKarvonaContext::IsTimedForFrameRate() const { return FrameTimerService != nullptr && Texture() == nullptr; }

// A true result must be matched by one EndSceneRendering; after false or an exception the lock and
// the nesting count are already given back. Nested begins on the same context only count, since
// DoBeginScene runs for the first level alone.
bool TKarvonaContext::BeginSceneRendering()
{
  TCanvas::Lock();
  // Tells the catch block whether the nesting count was raised, as reading the clock may throw
  // before that.
  bool counted = false;
  try
  {
    if (SceneNestingCount == 0)
    {
      ShaderSwitchCount = 0;
      if (IsTimedForFrameRate())
        SceneStartTime = FrameTimerService->GetTick();
    }
    ++SceneNestingCount;
    counted = true;
    bool result = true;
    if (FBeginSceneCount <= 0)
    {
      if (TContext3D::GlobalBeginSceneCount() > 1)
        PushContextStates();
      CurrentRenderingContext = this;
      result = DoBeginScene();
    }
    if (!result)
    {
      // Callers end only a True begin: undo this one now.
      --SceneNestingCount;
      if (SceneNestingCount == 0)
        CurrentRenderingContext = nullptr;
      TCanvas::Unlock();
      return false;
    }
    // Raised only after success, so that EndOpenScenes never undoes a begin that failed.
    ++FBeginSceneCount;
    ++FOpenScenes;
    return true;
  }
  catch (...)
  {
    if (counted)
    {
      --SceneNestingCount;
      if (SceneNestingCount == 0)
        CurrentRenderingContext = nullptr;
    }
    TCanvas::Unlock();
    throw;
  }
}

void TKarvonaContext::EndSceneRendering()
{
  // The end's error handler may free this context: its free ended the scene.
  const TGuarded<TKarvonaContext> self(this);
  // Shared by the normal and the failing way out. If the guard is empty, EndOpenScenes has already
  // lowered the counts and released the lock, and doing it again would unbalance them.
  auto leave = [&] {
    if (!self)
      return;
    if (FBeginSceneCount > 0)
      --FBeginSceneCount;
    if (FOpenScenes > 0)
      --FOpenScenes;
    LeaveSceneBracket(IsTimedForFrameRate());
    TCanvas::Unlock();
  };
  try
  {
    // Tested before the count goes down, so only the last level ends the scene: after two begins,
    // the first end just counts from 2 to 1.
    if (FBeginSceneCount == 1)
      DoEndScene();
  }
  catch (...)
  {
    // The lock and the counts are given back before the exception travels on; otherwise a failed
    // end would keep the canvas locked.
    leave();
    throw;
  }
  leave();
}

// Stores the plain pointer without taking ownership, so a buffer must be popped before it is
// destroyed.
void TKarvonaContext::PushFBO(TFrameBufferObject* fbo) { FFBOStack.push_back(fbo); }

TFrameBufferObject* TKarvonaContext::PopFBO()
{
  if (FFBOStack.empty())
    return nullptr;
  TFrameBufferObject* top = FFBOStack.back();
  FFBOStack.pop_back();
  return top;
}

TFrameBufferObject* TKarvonaContext::GetCurrentlyBoundBuffer() const
{
  return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

TTexture* TKarvonaContext::GetCurrentTexture() const
{
  // A bound frame buffer hides the context's own texture; the top of the stack alone decides.
  if (!FFBOStack.empty())
    return FFBOStack.back()->GetTextureByRenderTarget(TRenderTarget::Color_0);
  return FTexture;
}

TTexture* TKarvonaContext::GetDefaultTexture() const
{
  // Asks the plain default buffer even if a multisample one exists and is the one that gets bound.
  return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

void TKarvonaContext::BindDefaultBuffer()
{
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Bind(this);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Bind(this);
}

void TKarvonaContext::UnbindDefaultBuffer()
{
  // Chooses in the same order as BindDefaultBuffer. The two match only if the set of default
  // buffers has not changed in between.
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Unbind(this);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Unbind(this);
}

namespace
{
void AttachTo(TContext3D* context, TFrameBufferObject* fbo, TTexture* texture, TRenderTarget target)
{
  if (texture == nullptr || fbo == nullptr)
    return;
  // A handle of 0 means the texture has not been created on the device yet, which must happen
  // before it can be attached.
  if (texture->Handle() == 0)
    texture->Initialize();
  fbo->AttachTexture(context, texture, target);
}
} // namespace

void TKarvonaContext::AttachTextureToDefaultBuffer(TTexture* texture, TRenderTarget target)
{
  AttachTo(this, FDefaultFrameBuf.get(), texture, target);
}

void TKarvonaContext::AttachTextureToTranslucentBuffer(TTexture* texture, TRenderTarget target)
{
  AttachTo(this, FTranslucentBuf.get(), texture, target);
}

void TKarvonaContext::LinkDepthBufferToTranslucentBuffer()
{
  if (!FTranslucentBuf)
    return;
  TPoint size;
  if (TTexture* texture = GetCurrentTexture())
    size = {texture->Width(), texture->Height()};
  else
    size = {static_cast<int>(std::lround(FWidth * FScale)), static_cast<int>(std::lround(FHeight * FScale))};
  // Takes the depth buffer of whichever buffer BindDefaultBuffer would bind, so both targets share
  // one depth. The size is worked out as in DoBeginScene.
  TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
  if (source == nullptr)
    return;
  FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), size);
}

void TKarvonaContext::SetProjectionMatrix(const TMatrix3D& matrix)
{
  FProjectionMatrix = matrix;
  FInvProjectionMatrix = matrix.Inverse();
  // Clearing the flag keeps the given matrix in force. Once something sets the flag again,
  // GetCurrentProjectionMatrix replaces it with a computed one.
  FRecalcProjectionMatrix = false;
}

TPoint3D TKarvonaContext::ScreenToWorld(const TPointF& screenPos, TProjection projection)
{
  TVector3D pos, dir;
  Pick(screenPos.X, screenPos.Y, projection, pos, dir);
  const TPoint3D p{pos.X, pos.Y, pos.Z};
  const TPoint3D d{dir.X, dir.Y, dir.Z};
  // Goes along the pick ray as far as its start lies from the origin. From (0, 0, 10) with
  // direction (0, 0, -1) the length is 10 and the result is (0, 0, 0).
  return p + d * p.Length();
}

void TKarvonaContext::DoDirectDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                             const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                             int indexSize, int indexCount)
{
  // Names the base class on purpose: this class's own DoDrawPrimitives would apply the materials
  // again and call back here without end.
  TContext3D::DoDrawPrimitives(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount);
}

void TKarvonaContext::DirectDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                           const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                           int indexSize, int indexCount)
{
  DoDirectDrawPrimitives(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount);
}

void TKarvonaContext::DirectDrawPrimitives(TKarvonaPrimitivesKind kind, const void* vertices, const void* indices,
                                           const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                           int indexSize, int indexCount)
{
  // The platform's kinds are the first of the engine's.
  DoDirectDrawPrimitives(static_cast<TPrimitivesKind>(kind), vertices, indices, declaration, vertexSize,
                         vertexCount, indexSize, indexCount);
}

// Draws the geometry once with the pass's material and once more for each intermediate pass that
// has a shader, so two such passes give three draws. The pass's material stays applied until the
// intermediate ones are done and is reset last.
void TKarvonaContext::DoDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                       const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                       int indexSize, int indexCount)
{
  // The cache and the layered material are this draw's, however it ends.
  const TConsumeDrawSources consume{this};
  try
  {
    // The pass's handler and every apply may run a game's code, which may
    // free a pass's shader source (and its material with it), a pass, or
    // the viewport with this context: each is looked at again after it.
    const TGuarded<TKarvonaContext> self(this);
    TRenderPass* pass = GetCurrentRenderPass();
    TGuarded<TMaterial> passMaterial;
    if (pass != nullptr)
    {
      // A pass that does not support this kind makes the draw end silently, intermediate passes
      // included.
      if (!pass->IsPrimitivesKindSupported(kind))
        return;
      if (TMaterialSource* source = pass->GetControllerShader())
      {
        const TFired fired =
          FireEvent({PassOwner(pass), this, pass}, pass->OnApplyMaterial, nullptr, TMaterialSource::ValidMaterial(source));
        if (!fired)
          return;
        // The handler may have given the pass another shader, or none.
        passMaterial = TMaterialSource::ValidMaterial(pass->GetControllerShader());
      }
    }
    // Applies material and draws; false once the context went.
    const auto draw = [&](TMaterial* material) {
      // A null material is allowed: ApplyMaterial then does nothing, and the geometry is drawn
      // with the shaders already set.
      ApplyMaterial(material);
      if (!self)
        return false;
      DoDirectDrawPrimitives(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount);
      return static_cast<bool>(self);
    };
    // Resets what was applied, also after a raise, while the context lives.
    const auto reset = [&](TMaterial* material) {
      if (self)
        ResetMaterial(material);
    };
    try
    {
      if (!draw(passMaterial))
        return;
      // Walks over guards made beforehand, because ForgetRenderPass erases from the member list
      // when a pass goes during the loop.
      for (const TGuarded<TRenderPass>& intermediate : GuardEach(FIntermediatePasses))
      {
        TMaterialSource* source = intermediate ? intermediate->GetControllerShader() : nullptr;
        if (source == nullptr)
          continue;
        const TGuarded<TMaterial> material(TMaterialSource::ValidMaterial(source));
        try
        {
          if (!draw(material))
            return;
        }
        catch (...)
        {
          // The intermediate material is reset here and the pass's own in the outer handler, the
          // reverse of the order in which they were applied.
          reset(material);
          throw;
        }
        reset(material);
      }
    }
    catch (...)
    {
      reset(passMaterial);
      throw;
    }
    reset(passMaterial);
    if (!self)
      return;
    if (TKarvonaContextClass::HasAnyErrors())
      RaiseContextException(this, "Error in context method \"%s\".", {"DoDrawPrimitives"});
    if (TKarvonaContextClass::IsContextAvailable() && DefaultShaderProgramClass != nullptr)
      DefaultShaderProgramClass->ActivateDefault();
  }
  catch (const Exception&)
  {
    // At design time errors derived from Exception are swallowed, so a broken material does not
    // stop the designer; other exception types still pass.
    if (!IsDesignTime)
      throw;
  }
}

void TKarvonaContext::ApplyMaterial(TMaterial* material)
{
  if (material == nullptr)
    return;
  // A behaviour or the error reporter may free the material's source, or
  // the viewport with this context.
  const TGuarded<TMaterial> live(material);
  const TGuarded<TKarvonaContext> self(this);
  material->Apply(*this);
  if (!live || !self)
    return;
  // The matrices follow Apply, so they go to the shaders it has selected. An empty name means that
  // the material does not take that matrix.
  if (!material->ModelViewProjection().empty())
    SetShaderVariable(material->ModelViewProjection(), CurrentModelViewProjectionMatrix(), false);
  if (!material->ModelView().empty())
    SetShaderVariable(material->ModelView(), FCurrentMatrix, false);
  // Normals need the inverse transpose to stay perpendicular to a surface under uneven scaling:
  // where X is stretched by 2, a normal's X is multiplied by 0.5.
  if (!material->ModelViewInverseTranspose().empty())
    SetShaderVariable(material->ModelViewInverseTranspose(), FCurrentMatrix.Inverse().Transpose(), false);
}

void TKarvonaContext::ResetMaterial(TMaterial* material)
{
  if (material != nullptr)
    material->Reset(*this);
}

void TKarvonaContext::DoSetShaders(TContextShader* vertexShader, TContextShader* pixelShader)
{
  // The three stages between vertex and pixel shader are passed as null, so none set by an earlier
  // program is carried over by this call.
  if (TKarvonaContextClass::IsContextAvailable())
    UseProgram(vertexShader, nullptr, nullptr, nullptr, pixelShader);
}

// Computes the matrix only when the flag is set and otherwise returns the stored one. The inverse
// is renewed in the same step, so the two always belong together here.
TMatrix3D TKarvonaContext::GetCurrentProjectionMatrix()
{
  if (FRecalcProjectionMatrix)
  {
    // A height of zero would divide by zero, so the aspect falls back to 1.
    const float aspect = FHeight == 0 ? 1.0f : static_cast<float>(FWidth) / static_cast<float>(FHeight);
    TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(
      static_cast<float>(FCurrentAngleOfView * std::numbers::pi / 180.0), aspect, FNearPlane, FFarPlane, false);
    // Whether a render-to matrix is in use is judged by m41 and m11 alone; the screen matrix uses
    // the same test.
    if (FRenderToMatrix.m41 != 0 || FRenderToMatrix.m11 != 1)
      m = m * FRenderToMatrix;
    // Multiplied in after the projection, the offset is scaled by w and so moves the picture
    // equally at every depth. The visible range is 2 wide, so an X of 0.5 shifts it by a quarter
    // of the width.
    TMatrix3D offset = TMatrix3D::Identity();
    offset.m41 = FCenterOffset.X;
    offset.m42 = FCenterOffset.Y;
    m = m * offset;
    FProjectionMatrix = m;
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
  }
  return FProjectionMatrix;
}

TMatrix3D TKarvonaContext::GetCurrentScreenMatrix()
{
  if (FRecalcScreenMatrix)
  {
    if (FRenderToMatrix.m41 != 0 || FRenderToMatrix.m11 != 1)
      FScreenMatrix = FRenderToMatrix;
    else
    {
      const float width = static_cast<float>(FWidth);
      const float height = static_cast<float>(FHeight);
      const TMatrix3D ortho = TMatrix3D::CreateOrthoOffCenterRH(0, height, width, 0, FNearPlane, FFarPlane);
      const float angle = static_cast<float>(std::numbers::pi / 6);
      // With zero height the aspect cannot be computed, so fixed values for aspect, near and far
      // plane stand in.
      TMatrix3D p = FHeight == 0 ? TMatrix3D::CreatePerspectiveFovRH(angle, 1, 1, 1000, false)
                                 : TMatrix3D::CreatePerspectiveFovRH(angle, width / height, FNearPlane, FFarPlane, false);
      // Moves the plane z = 0 to distance 2, in front of the viewer, where the perspective divides
      // by 2.
      p = TMatrix3D::CreateTranslation({0, 0, -2}) * p;
      // Makes one unit on that plane one pixel: the factor 2 cancels the divide, and the ratio
      // swaps the perspective scale for the orthographic one. At width 800 that is 2 / 800 =
      // 0.0025, so 400 units reach the edge at 1.
      const float s = ortho.m11 / p.m11 * 2;
      TMatrix3D scale = TMatrix3D::Identity();
      scale.m11 = s;
      // Negative because screen Y grows downwards while clip space Y grows upwards.
      scale.m22 = -s;
      scale.m33 = -s;
      p = scale * p;
      // Puts the origin in the top left corner: pixel (0, 0) becomes (-width / 2, -height / 2) and
      // lands at (-1, 1).
      FScreenMatrix = TMatrix3D::CreateTranslation({-width / 2, -height / 2, 0}) * p;
    }
    FInvScreenMatrix = FScreenMatrix.Inverse();
    FRecalcScreenMatrix = false;
  }
  return FScreenMatrix;
}

void TKarvonaContext::ExecuteRenderPass(TRenderPass* pass, PRenderContext renderContext)
{
  // A pass without a begin handler is skipped entirely; its scene is not even opened.
  if (pass == nullptr || !pass->OnBeginRendering || renderContext == nullptr)
    return;
  IRenderPassController* controller = pass->Controller();
  if (controller == nullptr)
    throw EInvalidCast("render pass without a render-pass controller");
  // Copied: the handlers may free the viewport that holds the render context.
  const TRenderListProc proc = controller->RenderProc() == TRenderPassRenderingProc::ListRendering
                                 ? renderContext->ListRenderingProc
                                 : renderContext->DefaultRenderingProc;
  if (!pass->BeginScene())
    return;
  // Any handler below may free this context (its viewport) or the pass
  // (its controller, or a re-registration): a freed pass ended its scene as
  // it went, so the run stops at once. One that raises, having freed the
  // pass or not, leaves its scene ended.
  const TGuarded<TRenderPass> live(pass);
  try
  {
    // Zero iterations count as one, so a pass that sets no number still runs.
    int iterations = pass->GetIterations();
    if (iterations == 0)
      iterations = 1;
    // A screen pass covers the target it draws into: its own context, whose
    // size follows the pass, not the size of the context that runs it.
    const TContext3D* target = pass->Context() != nullptr ? pass->Context() : this;
    const TRect targetRect{0, 0, target->Width(), target->Height()};
    for (int i = 0; i < iterations; ++i)
    {
      // Returns without EndScene, since a false result means that an owner went and the pass's
      // scene ended with it.
      if (!FireEvent({PassOwner(pass), this, pass}, pass->OnBeginRendering, *this, i, *pass))
        return;
      // Read again in every round, as the handler may have detached the controller. The loop is
      // then left by break, so that the scene is still ended below.
      controller = pass->Controller();
      if (controller == nullptr)
        break;
      // List passes draw the scene's objects through the copied procedure; the others draw the
      // controller's output texture over the whole target.
      if (controller->Method() == TRenderPassMethod::RenderListToFBO)
      {
        if (!FireEvent({PassOwner(pass), this, pass}, proc, renderContext))
          return;
      }
      else
      {
        controller->RenderToContext(*this, controller->GetOutputTexture(), targetRect, TPoint{0, 0});
      }
      if (!FireEvent({PassOwner(pass), this, pass}, pass->OnEndRendering, *this, i, *pass))
        return;
    }
  }
  catch (...)
  {
    // A pass that went has already ended its scene, so touching it here would use a dead object.
    if (live)
      pass->EndScene();
    throw;
  }
  pass->EndScene();
}

// Returns true as soon as the context has any pass registered, even if none belongs to the phase
// or none of them drew.
bool TKarvonaContext::RunProcessingPasses(TRenderPassType phase, PRenderContext renderContext)
{
  if (renderContext == nullptr || !FPasses || FPasses->Count() == 0)
    return false;
  std::vector<TRenderPass*> passes;
  if (phase == TRenderPassType::Pre)
    passes = FPasses->GetPreProcessingPasses();
  else if (phase == TRenderPassType::Post)
    passes = FPasses->GetPostProcessingPasses();
  // A pass may free a later one, or this context (whose passes go with it).
  std::vector<TGuarded<TRenderPass>> guarded(passes.begin(), passes.end());
  for (const TGuarded<TRenderPass>& pass : guarded)
    if (TRenderPass* live = pass.Get())
      ExecuteRenderPass(live, renderContext);
  return true;
}

void TKarvonaContext::BeginRenderPass(TRenderPass* pass)
{
  // FCurrentPass mirrors the top of this stack, so passes may nest and EndRenderPass returns to
  // the outer one.
  FRenderPassStack.push_back(pass);
  FCurrentPass = pass;
}

void TKarvonaContext::EndRenderPass()
{
  if (!FRenderPassStack.empty())
    FRenderPassStack.pop_back();
  FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

void TKarvonaContext::ForgetRenderPass(const TRenderPass* pass)
{
  // Removes every entry of the pass, also from the middle of the stack, and makes the new top
  // current if needed. The pointer is only compared, never followed, so a pass may call this while
  // it is being destroyed.
  std::erase(FRenderPassStack, pass);
  std::erase(FIntermediatePasses, pass);
  if (FCurrentPass == pass)
    FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

void TKarvonaContext::AddIntermediatePass(TRenderPass* pass)
{
  // A pass listed twice would make DoDrawPrimitives draw the same geometry twice. The order of
  // adding is the order of drawing.
  for (TRenderPass* existing : FIntermediatePasses)
    if (existing == pass)
      return;
  FIntermediatePasses.push_back(pass);
}

namespace
{
// An object's hash code: its identity, as a 32-bit number.
int32_t HashCodeOf(const void* object)
{
  // On 64-bit platforms the upper half of the address is cut off, so two objects can share a code;
  // it serves only as a label in the log.
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(object));
}

// Eight characters, a point and three characters, from [a-z0-9].
std::string RandomFileName()
{
  static constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so concurrent calls share no state and need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  // The array holds 36 characters and the closing zero, so sizeof is 37 and the last valid index
  // 35.
  std::uniform_int_distribution<size_t> pick(0, sizeof Alphabet - 2);
  // Starts as twelve points; the loop leaves out index 8, whose point then separates name and
  // extension.
  std::string name(12, '.');
  for (size_t i = 0; i < name.size(); ++i)
    if (i != 8)
      name[i] = Alphabet[pick(generator)];
  return name;
}
} // namespace

void TKarvonaContext::GetErrorInfo(const std::string& methodName, const void* program, const void* texture,
                                   int index) const
{
  // The pointers serve only as numbers and are not followed; null is logged as "?".
  const std::string programText = program != nullptr ? std::to_string(HashCodeOf(program)) : "?";
  const std::string textureText = texture != nullptr ? std::to_string(HashCodeOf(texture)) : "?";
  Log.d(Format("%s - Program = %s, Texture = %s, Index = %d", {methodName, programText, textureText, index}));
}

std::string TKarvonaContext::SaveBitmapToFile(const TBitmap* bitmap, const std::string& prefix) const
{
  if (bitmap == nullptr)
    return {};
  // The prefix is put directly in front, so a directory has to bring its own separator. The random
  // name keeps its inner point, as in "abcdefgh.123.bmp".
  const std::string fileName = prefix + RandomFileName() + ".bmp";
  bitmap->SaveToFile(fileName);
  return fileName;
}
