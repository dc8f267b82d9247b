// TKarvonaContext: the engine's abstract 3D context on the platform's
// TContext3D. It adds a frame-buffer stack, render passes, the process-wide
// cache of linked shader programs, shader lights in GPU layout, per-draw-
// buffer blending, clip planes, the frustum, instancing and configurable
// near and far planes. The graphics implementation derives from it.
#pragma once

#include "lib/context/Karvona.Context.Buffers.h"
#include "lib/context/Karvona.Context.Capabilities.h"
#include "lib/context/Karvona.Context.Frustum.h"
#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/context/Karvona.Context.Types.h"
#include "platform/fmx/Context3D.h"

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TMeshBufferObject;
class TShaderProgram;
class TTimerService;

class TKarvonaContext : public TContext3D
{
  KARVONA_CLASS(TKarvonaContext, TContext3D, "Karvona.Context")

public:
  ~TKarvonaContext() override;

  // Ends first thing in the destructor: a pass handler may free the viewport
  // owning this context while the context runs the pass.
  const TLifetime& Lifetime() const { return FLifetime; }

  // Raises "TKarvonaContext.CreateFromTexture failed - invalid context"
  // when the class is not valid; the context class then frees the object.
  void CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil) override;
  // A window context gets no render passes.
  void CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                        bool depthStencil) override;

  // The engine's metaclass of this context.
  const TKarvonaContextClass& KarvonaClass() const;

  TFrameBufferObject* DefaultFrameBuf() const { return FDefaultFrameBuf.get(); }
  TFrameBufferObject* DefaultMSFrameBuf() const { return FDefaultMSFrameBuf.get(); }
  TFrameBufferObject* TranslucentBuf() const { return FTranslucentBuf.get(); }
  bool TranslucentRendering() const { return FTranslucentRendering; }
  void SetTranslucentRendering(bool value) { FTranslucentRendering = value; }
  bool IsTranslucentRendering() const { return FTranslucentRendering; }
  float TranslucentDistance() const { return FTranslucentDistance; }
  void SetTranslucentDistance(float value) { FTranslucentDistance = value; }
  float NearPlane() const { return FNearPlane; }
  void SetNearPlane(float value) { FNearPlane = value; }
  float FarPlane() const { return FFarPlane; }
  void SetFarPlane(float value) { FFarPlane = value; }
  const TMatrix3D& OriginalCameraMatrix() const { return FOriginalCameraMatrix; }
  void SetOriginalCameraMatrix(const TMatrix3D& value) { FOriginalCameraMatrix = value; }
  const std::vector<TKarvonaShaderLight>& ShaderLights() const { return FShaderLights; }
  // The light list exists once the context is initialised; meshes draw
  // nothing before.
  bool ShaderLightsReady() const { return FShaderLightsReady; }
  TKarvonaFogSettings& Fog() { return FFog; }
  // Null on window contexts.
  TRenderPasses* RenderPasses() const { return FPasses.get(); }
  const std::vector<TRenderPass*>& IntermediatePasses() const { return FIntermediatePasses; }
  TRenderPass* CurrentPass() const { return FCurrentPass; }
  // For the next draw only: it consumes the cache however it ends; nil
  // once the object goes.
  TMeshBufferObject* CurrentCache() const { return FCurrentCache.Get(); }
  void SetCurrentCache(TMeshBufferObject* value);
  TObject* CurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
  void SetCurrentLayeredMaterial(TObject* value) { FCurrentLayeredMaterial = value; }
  int InstanceCount() const { return FInstanceCount; }
  TBufferObject* InstanceBuffer() const { return FInstanceVAO.get(); }
  TSmoothTargets SmoothTargets() const { return FSmoothTargets; }

  // The engine's scene bracket (renderers and passes use it instead of
  // BeginScene): holds the canvas lock from a True begin to the matching
  // end; only the outermost begin of this context runs DoBeginScene.
  virtual bool BeginSceneRendering();
  // Call only after a True BeginSceneRendering.
  virtual void EndSceneRendering();
  // Whether this context's outermost scenes count towards the frame rate:
  // a window context while FrameTimerService is assigned.
  bool IsTimedForFrameRate() const;

  // The stack of bound frame buffers, innermost on top.
  void PushFBO(TFrameBufferObject* fbo);
  TFrameBufferObject* PopFBO();
  virtual TFrameBufferObject* GetCurrentlyBoundBuffer() const;
  // Color_0 of the innermost bound buffer, else the target texture.
  virtual TTexture* GetCurrentTexture() const;
  TTexture* GetDefaultTexture() const;
  virtual void BindDefaultBuffer();
  virtual void UnbindDefaultBuffer();
  virtual void AttachTextureToDefaultBuffer(TTexture* texture, TRenderTarget target);
  virtual void AttachTextureToTranslucentBuffer(TTexture* texture, TRenderTarget target);
  virtual void LinkDepthBufferToTranslucentBuffer();

  // Kept until the platform flags a recalculation.
  void SetProjectionMatrix(const TMatrix3D& matrix);
  // P + D × |P| of the ray through the screen point.
  TPoint3D ScreenToWorld(const TPointF& screenPos, TProjection projection);
  // Draws without the pass material and the intermediate passes.
  void DirectDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                            const TVertexDeclaration& declaration, int vertexSize, int vertexCount, int indexSize,
                            int indexCount);
  void DirectDrawPrimitives(TKarvonaPrimitivesKind kind, const void* vertices, const void* indices,
                            const TVertexDeclaration& declaration, int vertexSize, int vertexCount, int indexSize,
                            int indexCount);

  // Render passes.
  void ExecuteRenderPass(TRenderPass* pass, PRenderContext renderContext);
  virtual bool RunProcessingPasses(TRenderPassType phase, PRenderContext renderContext);
  virtual bool PreProcessing(PRenderContext renderContext) { return RunProcessingPasses(TRenderPassType::Pre, renderContext); }
  virtual bool PostProcessing(PRenderContext renderContext) { return RunProcessingPasses(TRenderPassType::Post, renderContext); }
  void BeginRenderPass(TRenderPass* pass);
  void EndRenderPass();
  TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
  // No pass is current; the stack is kept.
  void ResetRenderPasses() { FCurrentPass = nullptr; }
  void AddIntermediatePass(TRenderPass* pass);
  // A pass record going: off the pass stack and the intermediate list.
  void ForgetRenderPass(const TRenderPass* pass);

  // Shader programs, shared by every context of the process.
  static uintptr_t CompileShaderSource(uint32_t kind, const std::vector<uint8_t>& code);
  // Looked up by the handles of the vertex and pixel shader only.
  static TShaderProgram* FindOrCreateProgram(TContextShader* vs, TContextShader* gs, TContextShader* tse,
                                             TContextShader* tsc, TContextShader* ps);
  static void UseProgram(TContextShader* vs, TContextShader* gs, TContextShader* tse, TContextShader* tsc,
                         TContextShader* ps);
  static TShaderProgram* GetCurrentProgram();
  static void FreePrograms();
  // Frees every cached program linked from the shader of that handle, at
  // any stage, and clears the current program when it is one of them (that
  // one is freed once another is made current, or by FreePrograms: a draw
  // under way may hold it); run before the shader's name is deleted, so no
  // program is found by a name the GL gives out again.
  static void FreeProgramsOfShader(uintptr_t shaderHandle);
  static int ProgramCount();
  TShaderProgram* GetProgram(TContextShader* vs, TContextShader* ps) const;
  // Frees the program; the current program is cleared when it is the one.
  void RemoveProgram(TShaderProgram* program);
  void RemoveProgram(TContextShader* vs, TContextShader* ps);
  using TContext3D::SetShaders;
  virtual void SetShaders(TContextShader* vs, TContextShader* gs, TContextShader* tse, TContextShader* tsc,
                          TContextShader* ps);
  // Debugging aids. GetErrorInfo logs which program and texture an
  // operation failed on, named by their hash codes ("?" for a missing one).
  virtual void GetErrorInfo(const std::string& methodName, const void* program, const void* texture,
                            int index) const;
  // Saves bitmap as prefix + a random 8.3 name + ".bmp"; nothing for null.
  // Returns the file written (empty for null).
  virtual std::string SaveBitmapToFile(const TBitmap* bitmap, const std::string& prefix) const;

  // "textureN" (any case) gives N; anything else 0.
  virtual int GetTextureUnitFromName(const std::string& name) const;

  using TContext3D::SetShaderVariable;
  void SetShaderVariable(const std::string& name, const TMatrix3D& matrix, bool asMat4);
  void SetShaderVariableInt(const std::string& name, std::span<const int32_t> values);
  // Every field of count records of the described type typeName as a
  // uniform "name[k].field" (nested arrays give two index levels).
  void SetShaderVariableArrayOfStruct(const std::string& name, const std::string& typeName, int count,
                                      const void* data);

  // Lights, kept index for index with the platform's list.
  virtual int AddLight(const TLightDescription& light);
  virtual int AddLight(const TKarvonaShaderLight& light);
  virtual void RemoveLight(int index);
  virtual void ClearLights();

  // Blending per draw buffer.
  virtual TBlendSetting GetDefaultBlending() const = 0;
  TBlendSetting GetGlobalBlending() const { return GetDefaultBlending(); }
  virtual void SetGlobalBlending(const TBlendSetting& value) = 0;
  TBlendSettings GetBlendings();
  // Zeroes the table, then sets each entry.
  void SetBlendings(const TBlendSettings& value);
  // The disabled setting outside the draw buffers.
  TBlendSetting GetBlendingByIndex(uint32_t index) const;
  virtual void SetBlendingByIndex(uint32_t index, const TBlendSetting& value) = 0;
  virtual void EnableBlendingBuffers() = 0;
  virtual void DisableBlendingBuffers() = 0;

  // Instancing: count matrices of 64 bytes for the next draw.
  virtual void CreateInstanceBuffer();
  virtual void FreeInstanceBuffer();
  virtual void SetInstances(int count, const void* matrices);
  virtual void UnsetInstances() { FInstanceCount = 0; }

  // States. Single states set inside SetContextStates reach the graphics
  // side as one set.
  void SetContextStates(TContextStates states);
  bool InMultipleSetContextState() const { return FMultipleSetContextState.load() > 0; }
  void SetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail, TStencilOpEx frontZPass,
                            TStencilOpEx backFail, TStencilOpEx backZFail, TStencilOpEx backZPass,
                            uint32_t frontStencilMask, uint32_t backStencilMask)
  {
    DoSetTwoSidedRendering(frontFail, frontZFail, frontZPass, backFail, backZFail, backZPass, frontStencilMask,
                           backStencilMask);
  }
  void SetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units) { DoSetPolygonOffsetFill(mode, factor, units); }
  void SetSmoothMode(const TSmoothSetting& setting) { DoSetSmoothMode(setting.Targets); }
  void SetPointSprites(bool enabled) { DoSetPointSprites(enabled); }
  void SetPointSpriteTextureMode() { DoSetPointSpriteTextureMode(); }
  void ClearEx(TRenderTargets targets, TAlphaColor color, float depth, uint32_t stencil)
  {
    DoClearEx(targets, color, depth, stencil);
  }
  void ClearBufferFloat(int buffer, const float* values) { DoClearBufferFloat(buffer, values); }
  virtual uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag flag) const = 0;
  virtual uint32_t MemoryBarrierFlagsToValue(TMemoryBarrierFlags flags) const;
  virtual void SetMemoryBarrierBits(TMemoryBarrierFlags bits) = 0;
  virtual void SetMemoryBarrierBit(TMemoryBarrierFlag bit) = 0;
  virtual void FetchMemoryBarrierBit() = 0;
  virtual void SetFlatShading() = 0;
  virtual void SetSmoothShading() = 0;
  virtual void DrawScreenRectangle(const TAlphaColorF& color) = 0;
  void DrawScreenRectangle(TAlphaColor color) { DrawScreenRectangle(TAlphaColorF::Create(color)); }
  virtual void BeginOrtho(float left, float top, float right, float bottom, float nearPlane, float farPlane) = 0;
  void BeginOrtho(const TOrthographicData& data)
  {
    BeginOrtho(data.Left, data.Top, data.Right, data.Bottom, data._Near, data._Far);
  }
  virtual void EndOrtho() = 0;
  virtual int GetTextureByTextureIndex(int textureIndex) const = 0;

  // The graphics viewport.
  virtual void StorePreviousContextSize() = 0;
  virtual void SetContextSize(int x, int y, int width, int height) = 0;
  void SetContextSize(const TKarvonaContextSize& size) { SetContextSize(size[0], size[1], size[2], size[3]); }
  virtual void GetContextSize(TKarvonaContextSize& size) const = 0;

  // Bounds, frustum and clip planes (indices clamped to 0..7).
  const TBoundingBox& GetSceneBoundary() const { return FBoundary; }
  void SetSceneBoundary(const TBoundingBox& bounds) { FBoundary = bounds; }
  TKarvonaFrustum GetFrustum() const { return FFrustum; }
  void SetFrustum(const TKarvonaFrustum& frustum);
  const TBoundingBox& GetFrustumBoundary() const { return FFrustumBox; }
  void ActivateClipPlane(int index, const TPlaneF& plane);
  void DeactivateClipPlane(int index);
  PClipPlaneF GetClippingPlane(int index);
  bool IsClippingPlaneActive(int index) const;

protected:
  TKarvonaContext();
  // Guarded references read nil from the farewell on, also where the
  // memory waits for a safe point.
  void BeforeDestruction() override
  {
    EndOpenScenes();
    TContext3D::BeforeDestruction();
  }
  // The farewell's part: the lifetime ends, the scenes still open end and
  // the pass records go, so a pass walk up the stack runs no more of them.
  void EndOpenScenes();

  void InitContext() override;
  void DoFreeBuffer() override;
  void DoResize() override;
  bool DoBeginScene() override;
  void DoEndScene() override;
  // Routes every draw through the current pass's material and the
  // intermediate passes.
  void DoDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                        const TVertexDeclaration& declaration, int vertexSize, int vertexCount, int indexSize,
                        int indexCount) override;
  // The one place every draw reaches the platform, routed or direct: the
  // platform's DoDrawPrimitives unchanged. A context that draws otherwise
  // replaces it here.
  virtual void DoDirectDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                      const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                      int indexSize, int indexCount);
  void DoSetShaders(TContextShader* vertexShader, TContextShader* pixelShader) override;
  TMatrix3D GetCurrentProjectionMatrix() override;
  TMatrix3D GetCurrentScreenMatrix() override;

  virtual bool CanBeginScene() { return true; }
  // A set CurrentCache holds the vertices and indices of the next draw.
  bool HasOwnVertexSource() const override { return FCurrentCache != nullptr; }
  virtual void ApplyMaterial(TMaterial* material);
  virtual void ResetMaterial(TMaterial* material);
  virtual void DoSetContextStates(TContextStates states) = 0;
  virtual void DoClearEx(TRenderTargets targets, TAlphaColor color, float depth, uint32_t stencil) = 0;
  virtual void DoClearBufferFloat(int buffer, const float* values) = 0;
  virtual void DoSetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail, TStencilOpEx frontZPass,
                                      TStencilOpEx backFail, TStencilOpEx backZFail, TStencilOpEx backZPass,
                                      uint32_t frontStencilMask, uint32_t backStencilMask) = 0;
  virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units) = 0;
  virtual void DoSetSmoothMode(TSmoothTargets targets) = 0;
  virtual void DoSetPointSprites(bool enabled) = 0;
  virtual void DoSetPointSpriteTextureMode() = 0;
  virtual void DoSetShaderVariableMatrix(const std::string& name, const TMatrix3D& matrix) = 0;
  virtual void DoSetShaderVariableInt(const std::string& name, std::span<const int32_t> values) = 0;

  std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
  std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf;
  bool FSupportMS = true;
  std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
  bool FTranslucentRendering = false;
  float FTranslucentDistance = 0;
  float FNearPlane = 0.1f;
  float FFarPlane = 10000;
  TBlendSettings FBlendingBuffers{};
  TSmoothTargets FSmoothTargets;
  TKarvonaContextSize FOldViewport{};
  TMatrix3D FOriginalCameraMatrix = TMatrix3D::Identity();
  TBoundingBox FBoundary;
  TBoundingBox FFrustumBox;
  TKarvonaFrustum FFrustum;
  std::vector<TKarvonaShaderLight> FShaderLights;
  bool FShaderLightsReady = false;
  TKarvonaFogSettings FFog;
  bool FActivity = false;
  TLifetime FLifetime;
  std::unique_ptr<TRenderPasses> FPasses;
  TRenderPass* FCurrentPass = nullptr;
  std::vector<TRenderPass*> FIntermediatePasses;
  std::vector<TRenderPass*> FRenderPassStack;
  std::vector<TFrameBufferObject*> FFBOStack;
  bool FDefaultBufferFallbackBind = false;
  // True begins of BeginSceneRendering not yet ended: a free inside them
  // ends them.
  int FOpenScenes = 0;
  TGuarded<TMeshBufferObject> FCurrentCache;
  // Clears the cache and the layered material when a draw ends, unless a
  // handler the draw ran freed the context.
  struct TConsumeDrawSources
  {
    TGuarded<TKarvonaContext> Context;
    ~TConsumeDrawSources()
    {
      if (TKarvonaContext* context = Context.Get())
      {
        context->FCurrentCache.Reset();
        context->FCurrentLayeredMaterial = nullptr;
      }
    }
  };
  std::unique_ptr<TBufferObject> FInstanceVAO;
  int FInstanceCount = 0;
  TObject* FCurrentLayeredMaterial = nullptr;
  std::array<TClipPlaneF, 8> FClippingPlanes{};
  int FPointOrigin = 0;
  float FPointThreshold = 5;
  float FPointSizeMin = 1;
  float FPointSizeMax = 512;
  std::atomic<int> FMultipleSetContextState{0};
  bool FDefaultBlendingStored = false;

};

// Process-wide state of the engine contexts.
extern float DefaultNearPlane;
extern float DefaultFarPlane;
extern int SceneNestingCount;
extern int ShaderSwitchCount;
extern TKarvonaContext* CurrentRenderingContext;
// GL_MAX_DRAW_BUFFERS, read when the shared context is made; 0 before.
extern int GLMaxDrawBuffers;

// Frame timing of the outermost scene of a window context (one without a
// target texture), read from FrameTimerService when one is assigned; times
// are seconds. AverageFramesPerSecond is renewed once per 11 frames.
extern TTimerService* FrameTimerService;
extern double SceneStartTime;
extern double SceneEndTime;
extern double AccumulatedSceneTime;
extern int FramesMeasured;
extern double AverageFramesPerSecond;

// Per-frame draw statistics, changed with locked operations.
struct TDrawStatistics
{
  std::atomic<int64_t> DrawCalls{0};
  std::atomic<int64_t> Instances{0};
  std::atomic<int64_t> Vertices{0};
  std::atomic<int64_t> Indices{0};
};
extern TDrawStatistics DrawStatistics;
void ResetDrawCallDiagnostics();
