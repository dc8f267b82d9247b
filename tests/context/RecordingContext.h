// An engine context without GL: the graphics operations record what
// reaches them, so the engine context's own logic (scene bracket, draw
// routing, passes, state) can be tested headless.
#pragma once

#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/MaterialSource.h"
#include "tests/context/FakeContextClass.h"
#include "tests/support/PlainRenderPassController.h"

#include <string>
#include <vector>

// Overrides either push a short text line into the shared Events list or do nothing, while scene
// begin and end also run the base class. A test reads that list afterwards and compares it with
// the expected order of calls. TNamedMaterial and TFakeController below write to the same list, so
// their entries interleave with the context's own. Events and the two switches are static and
// outlive a context: nothing here empties or resets them, so a test has to start by putting them
// into a known state.
class TRecordingContext : public TKarvonaContext
{
  KARVONA_CLASS(TRecordingContext, TKarvonaContext, "Tests.Context")

public:
  // Static so that materials and controllers, which hold no pointer to the recording context, can
  // append to the same sequence.
  static inline std::vector<std::string> Events;
  // Returned by CanBeginScene; setting it to false plays a context that refuses the scene.
  static inline bool AllowBegin = true;
  // Makes the batch draw throw after it has been recorded, for tests of what the engine does when
  // a draw fails mid-scene.
  static inline bool FailDraw = false;
  TKarvonaContextSize Viewport{0, 0, 0, 0};

  TBlendSetting GetDefaultBlending() const override { return TBlendSetting::CreateForFMX(); }
  void SetGlobalBlending(const TBlendSetting&) override {}
  void SetBlendingByIndex(uint32_t index, const TBlendSetting& value) override
  {
    // An index past the end is dropped silently, so the vector keeps its size and no write lands
    // outside it.
    if (index < FBlendingBuffers.size())
      FBlendingBuffers[index] = value;
  }
  void EnableBlendingBuffers() override {}
  void DisableBlendingBuffers() override {}
  // Gives each flag a bit of its own: ordinal 0 becomes 1, ordinal 3 becomes 8. The ordinal has to
  // stay below 32 for the shift to be defined.
  uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag flag) const override { return 1u << static_cast<int>(flag); }
  void SetMemoryBarrierBits(TMemoryBarrierFlags) override {}
  void SetMemoryBarrierBit(TMemoryBarrierFlag) override {}
  void FetchMemoryBarrierBit() override {}
  void SetFlatShading() override {}
  void SetSmoothShading() override {}
  void DrawScreenRectangle(const TAlphaColorF&) override {}
  void BeginOrtho(float, float, float, float, float, float) override {}
  void EndOrtho() override {}
  int GetTextureByTextureIndex(int) const override { return 0; }
  // Has to run before SetContextSize, which overwrites Viewport; afterwards the earlier size would
  // be lost.
  void StorePreviousContextSize() override { FOldViewport = Viewport; }
  void SetContextSize(int x, int y, int width, int height) override { Viewport = {x, y, width, height}; }
  using TKarvonaContext::SetContextSize;
  void GetContextSize(TKarvonaContextSize& size) const override { size = Viewport; }

protected:
  // Texture contexts get a default and a translucent buffer, as the
  // window-system class makes them.
  void DoCreateBuffer() override
  {
    // A context without a texture gets neither buffer, so both pointers stay as they were.
    if (FTexture == nullptr)
      return;
    FDefaultFrameBuf = DefaultFrameBufferObjectClass(this, false, TMultisample::None);
    FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
    FTranslucentBuf = DefaultFrameBufferObjectClass(this, false, TMultisample::None);
  }
  bool CanBeginScene() override { return AllowBegin; }
  bool DoBeginScene() override
  {
    // Recorded ahead of the base call, so the entry precedes whatever the base class causes to be
    // recorded and is present even if that call throws.
    Events.push_back("DoBeginScene");
    return TKarvonaContext::DoBeginScene();
  }
  void DoEndScene() override
  {
    Events.push_back("DoEndScene");
    TKarvonaContext::DoEndScene();
  }
  void DoDrawPrimitivesBatch(TPrimitivesKind, const void*, const void*, const TVertexDeclaration&, int, int, int,
                             int) override
  {
    // The entry comes before the throw: with FailDraw set, Events still shows "draw", which tells
    // a failed draw from one that was not reached.
    Events.push_back("draw");
    if (FailDraw)
      throw Exception("draw failed");
  }
  void DoSetContextState(TContextState) override {}
  void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) override {}
  void DoSetStencilFunc(TStencilFunc, uint32_t, uint32_t) override {}
  void DoSetScissorRect(const TRect&) override {}
  void DoClear(TClearTargets, TAlphaColor, float, uint32_t) override {}
  void DoSetShaderVariable(const std::string& name, std::span<const TVector3D> data) override
  {
    // Records the number of vectors and not their values: two vectors for a variable Foo give
    // "vector Foo 2".
    Events.push_back("vector " + name + " " + std::to_string(data.size()));
  }
  void DoSetShaderVariable(const std::string& name, TTexture*) override { Events.push_back("texture " + name); }
  void DoCopyToBits(void*, int, const TRect&) override {}
  void DoSetContextStates(TContextStates) override {}
  void DoClearEx(TRenderTargets, TAlphaColor, float, uint32_t) override {}
  void DoClearBufferFloat(int, const float*) override {}
  void DoSetTwoSidedRendering(TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx,
                              uint32_t, uint32_t) override
  {
  }
  void DoSetPolygonOffsetFill(TPolygonOffsetFill, float, float) override {}
  void DoSetSmoothMode(TSmoothTargets) override {}
  void DoSetPointSprites(bool) override {}
  void DoSetPointSpriteTextureMode() override {}
  void DoSetShaderVariableMatrix(const std::string& name, const TMatrix3D&) override
  {
    Events.push_back("matrix " + name);
  }
  void DoSetShaderVariableInt(const std::string& name, std::span<const int32_t> values) override
  {
    // Keeps the first value alone: {5, 6} for Foo gives "int Foo 5". An empty span gives 0 and so
    // looks the same as a span starting with 0; the check also avoids reading element 0 of
    // nothing.
    Events.push_back("int " + name + " " + std::to_string(values.empty() ? 0 : values[0]));
  }
};

using TRecordingContextClass = TFakeKarvonaContextClassOf<TRecordingContext>;

// A material that records its Apply and Reset under a name.
class TNamedMaterial : public TMaterial
{
public:
  explicit TNamedMaterial(std::string name) : FName(std::move(name)) {}

protected:
  void DoApply(TContext3D&) override { TRecordingContext::Events.push_back("apply " + FName); }
  void DoReset(TContext3D&) override { TRecordingContext::Events.push_back("reset " + FName); }

private:
  std::string FName;
};

// A controller whose target binding is recorded.
class TFakeController : public TPlainRenderPassController
{
public:
  // Turns down whichever primitives kind is asked about, since the kind itself is ignored.
  bool RefuseAll = false;
  bool FailSizing = false;
  bool IsPrimitivesKindSupported(TPrimitivesKind) override { return !RefuseAll; }
  void BeginRenderPassRendering(TContext3D&, TAlphaColor, float, uint32_t) override
  {
    TRecordingContext::Events.push_back("controller begin");
  }
  void EndRenderPassRendering(TContext3D&) override { TRecordingContext::Events.push_back("controller end"); }
  TPoint ComputeRenderingSize(TContext3D&, int width, int height) override
  {
    // Throws before a size is returned, so a test can see how the caller copes when a pass fails
    // at sizing.
    if (FailSizing)
      throw Exception("sizing failed");
    // The requested size passes through unscaled: 640 by 480 stays 640 by 480.
    return {width, height};
  }
  TTexture* GetOutputTexture() override { return nullptr; }
  void RenderToContext(TContext3D&, TTexture*, const TRect&, const TPoint&) override
  {
    TRecordingContext::Events.push_back("rect");
  }
};

// Hands its own name to the material it creates, so "apply" and "reset" entries can be traced back
// to the source they came from.
class TNamedMaterialSource : public TMaterialSource
{
public:
  explicit TNamedMaterialSource(std::string name) : TMaterialSource(nullptr), FName(std::move(name)) {}

protected:
  TMaterial* CreateMaterial() override { return TMaterial::Create<TNamedMaterial>(FName); }

private:
  std::string FName;
};
