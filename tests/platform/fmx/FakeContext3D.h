// A context class that records what reaches its hooks, a material that
// records its application, and a viewport for controls; no graphics needed.
#pragma once

#include "platform/fmx/Context3D.h"
#include "platform/fmx/Control3D.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Everything the fake context and its class saw, in order.
struct TFakeLog
{
  // One draw call as the hook received it. The vertex and index pointers are not kept, only the
  // sizes and counts, so a test can check the shape of a draw but not its vertices.
  struct TDraw
  {
    TPrimitivesKind Kind;
    TVertexDeclaration Declaration;
    int VertexSize, VertexCount, IndexSize, IndexCount;
    TMatrix3D Matrix;
    float Opacity;
  };
  struct TUpload
  {
    int Width, Height, Pitch;
    std::vector<uint8_t> Bytes;  // pitch × height bytes from the given pointer
  };

  // Hook calls as text, with the argument joined on where one is logged, such as "Clear 3".
  // Uploads, shader vectors and finalized shaders go only to their own lists, so their order
  // relative to these events cannot be read.
  std::vector<std::string> Events;
  std::vector<TDraw> Draws;
  std::vector<TUpload> Uploads;
  std::vector<std::pair<std::string, std::vector<TVector3D>>> Vectors;
  std::vector<std::string> FinalizedShaders;
  // Shared by textures and shaders, so no two get the same number between resets. It starts at 1
  // because the finalize hooks set 0 to mark a handle as gone.
  uint32_t NextHandle = 1;

  // One log for the whole test program, however many test files include this header. It keeps its
  // entries from test to test until Reset is called.
  static TFakeLog& Get()
  {
    static TFakeLog log;
    return log;
  }
  // Assigns over the same object, so a reference from Get() stays valid while references to its
  // entries do not. Numbering restarts at 1, so a handle made before the reset may be given out
  // again.
  static void Reset() { Get() = TFakeLog(); }
  static void Add(std::string event) { Get().Events.push_back(std::move(event)); }
  // Matches the whole text: after "Clear 3", Count("Clear") is 0 and Count("Clear 3") is 1.
  static int Count(const std::string& event)
  {
    const auto& e = Get().Events;
    return static_cast<int>(std::count(e.begin(), e.end(), event));
  }
};

class TFakeContext : public TContext3D
{
  KARVONA_CLASS(TFakeContext, TContext3D, "Tests.Fake")

public:
  TFakeContext() = default;

  using TContext3D::DoSetShaderVariable;
  // Reads the base class's flag as it stands and leaves it unchanged.
  bool ProjectionFlagged() const { return FRecalcProjectionMatrix; }
  bool ScreenFlagged() const { return FRecalcScreenMatrix; }

protected:
  void InitContext() override { TFakeLog::Add("InitContext"); }
  void DoCreateBuffer() override { TFakeLog::Add("DoCreateBuffer"); }
  void DoFreeBuffer() override { TFakeLog::Add("DoFreeBuffer"); }
  void DoResize() override { TFakeLog::Add("DoResize"); }
  bool DoBeginScene() override
  {
    TFakeLog::Add("DoBeginScene");
    return true;
  }
  void DoEndScene() override { TFakeLog::Add("DoEndScene"); }
  void DoDrawPrimitivesBatch(TPrimitivesKind kind, const void*, const void*, const TVertexDeclaration& declaration,
                             int vertexSize, int vertexCount, int indexSize, int indexCount) override
  {
    // Logged in Events as well as in Draws, which places the draw among the state changes and
    // clears around it.
    TFakeLog::Add("DoDrawPrimitivesBatch");
    // Matrix and opacity are copied now, since the context may change them before the test looks.
    TFakeLog::Get().Draws.push_back(
      {kind, declaration, vertexSize, vertexCount, indexSize, indexCount, CurrentMatrix(), CurrentOpacity()});
  }
  void DoSetContextState(TContextState state) override
  {
    // The state is logged by its enum number, so reordering TContextState changes the expected
    // text.
    TFakeLog::Add("State " + std::to_string(static_cast<int>(state)));
  }
  void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) override {}
  void DoSetStencilFunc(TStencilFunc, uint32_t, uint32_t) override {}
  void DoSetScissorRect(const TRect&) override {}
  void DoClear(TClearTargets targets, TAlphaColor, float, uint32_t) override
  {
    TFakeLog::Add("Clear " + std::to_string(targets.Value()));
  }
  void DoSetShaders(TContextShader* vs, TContextShader* ps) override
  {
    // Both shaders must be non-null, as their names are read here.
    TFakeLog::Add("SetShaders " + vs->Name() + " " + ps->Name());
  }
  void DoSetShaderVariable(const std::string& name, std::span<const TVector3D> data) override
  {
    // Copies the values, because the span only refers to the caller's memory.
    TFakeLog::Get().Vectors.push_back({name, std::vector<TVector3D>(data.begin(), data.end())});
  }
  // Logs the name alone and never touches the texture, so a null one is accepted.
  void DoSetShaderVariable(const std::string& name, TTexture*) override { TFakeLog::Add("Texture " + name); }
  void DoCopyToBits(void*, int, const TRect&) override {}
};

class TFakeContextClass : public TContext3DClassOf<TFakeContext>
{
public:
  bool Valid() const override { return true; }
  void DoInitializeTexture(TTexture& texture) const override
  {
    // A nonzero handle is how a test sees that the texture was initialized; there is no real
    // resource behind it.
    static_cast<ITextureAccess&>(texture).SetHandle(TFakeLog::Get().NextHandle++);
  }
  void DoFinalizeTexture(TTexture& texture) const override { static_cast<ITextureAccess&>(texture).SetHandle(0); }
  void DoUpdateTexture(TTexture& texture, const void* bits, int pitch) const override
  {
    const auto* p = static_cast<const uint8_t*>(bits);
    // Copies the pixels, so later changes to the source do not alter the record. The memory at
    // bits must hold pitch times height bytes, padding included: a height of 2 with a pitch of 16
    // reads 32.
    TFakeLog::Get().Uploads.push_back(
      {texture.Width(), texture.Height(), pitch, std::vector<uint8_t>(p, p + size_t(pitch) * texture.Height())});
  }
  void DoInitializeShader(TContextShader& shader) const override
  {
    shader.SetHandle(TFakeLog::Get().NextHandle++);
  }
  void DoFinalizeShader(TContextShader& shader) const override
  {
    TFakeLog::Get().FinalizedShaders.push_back(shader.Name());
    shader.SetHandle(0);
  }

  // Registering and unregistering must name the same class object, so tests take it from here both
  // times.
  static const TFakeContextClass& Instance()
  {
    static const TFakeContextClass instance;
    return instance;
  }
};

// Logs "Apply" and "Reset" with the opacity current at the time.
class TRecordingMaterial : public TMaterial
{
public:
  TRecordingMaterial() = default;

protected:
  // std::to_string writes six decimals, so an opacity of 1 gives "Apply 1.000000".
  void DoApply(TContext3D& context) override { TFakeLog::Add("Apply " + std::to_string(context.CurrentOpacity())); }
  void DoReset(TContext3D&) override { TFakeLog::Add("Reset"); }
};

// A viewport with a context and a light list.
class TFakeViewport : public IViewport3D
{
public:

  TObject* GetObject() override { return nullptr; }
  TContext3D* GetContext() override { return Context; }
  bool GetUsingDesignCamera() override { return false; }
  TCamera* GetCamera() override { return nullptr; }
  float GetViewportScale() override { return 1; }
  int GetLightCount() override { return static_cast<int>(Lights.size()); }
  // An index out of range throws std::out_of_range.
  TLight* GetLight(int index) override { return Lights.at(static_cast<size_t>(index)); }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void SetCamera(TCamera*) override {}
  void AddLight(TLight* light) override { Lights.push_back(light); }
  // Drops every entry for this light; one that was never added changes nothing.
  void RemoveLight(TLight* light) override { Lights.erase(std::remove(Lights.begin(), Lights.end(), light), Lights.end()); }
  TPointF ScreenToLocal(const TPointF& point) override { return point; }
  TPointF LocalToScreen(const TPointF& point) override { return point; }
  void RequestRender() override { ++RenderRequests; }

  // Borrowed: whoever sets it keeps ownership and must keep it alive while the viewport hands it
  // out.
  TContext3D* Context = nullptr;
  std::vector<TLight*> Lights;
  int RenderRequests = 0;
};
