// TKarvonaContextOpenGLES: the OpenGL implementation of TKarvonaContext:
// render states, stencil, clears, per-draw-buffer blending, viewport,
// orthographic set-up, memory barriers and the uniform setters; and its
// metaclass with the OpenGL answers to the capability hooks.
#pragma once

#include "lib/context/Karvona.Context.h"

#include <vector>

struct TContextShaderVariable;

class TKarvonaContextOpenGLES : public TKarvonaContext
{
  KARVONA_CLASS(TKarvonaContextOpenGLES, TKarvonaContext, "Karvona.Context.GLES")

public:
  void CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                        bool depthStencil) override;
  // The 3D and cube-map texture switches are set only on an available
  // context: no GL call runs before the shared context exists.
  void CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil) override;

  TBlendSetting GetDefaultBlending() const override;
  void SetGlobalBlending(const TBlendSetting& value) override;
  void SetBlendingByIndex(uint32_t index, const TBlendSetting& value) override;
  void EnableBlendingBuffers() override;
  void DisableBlendingBuffers() override;
  uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag flag) const override;
  void SetMemoryBarrierBits(TMemoryBarrierFlags bits) override;
  void SetMemoryBarrierBit(TMemoryBarrierFlag bit) override;
  void FetchMemoryBarrierBit() override;
  void SetFlatShading() override;
  void SetSmoothShading() override;
  void DrawScreenRectangle(const TAlphaColorF& color) override;
  using TKarvonaContext::DrawScreenRectangle;
  void BeginOrtho(float left, float top, float right, float bottom, float nearPlane, float farPlane) override;
  using TKarvonaContext::BeginOrtho;
  void EndOrtho() override {}
  // GL_TEXTURE0 + index for 1 to 31, GL_TEXTURE0 otherwise.
  int GetTextureByTextureIndex(int textureIndex) const override;
  void StorePreviousContextSize() override;
  void SetContextSize(int x, int y, int width, int height) override;
  using TKarvonaContext::SetContextSize;
  void GetContextSize(TKarvonaContextSize& size) const override;

protected:
  TKarvonaContextOpenGLES() = default;

  void DoClear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil) override;
  // Nothing while SetContextStates runs (the set arrives whole) or without
  // an available context.
  void DoSetContextState(TContextState state) override;
  void DoSetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass) override;
  void DoSetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask) override;
  void DoSetScissorRect(const TRect&) override {}
  void DoDrawPrimitivesBatch(TPrimitivesKind kind, const void* vertices, const void* indices,
                             const TVertexDeclaration& declaration, int vertexSize, int vertexCount, int indexSize,
                             int indexCount) override;
  void DoSetShaderVariable(const std::string& name, std::span<const TVector3D> data) override;
  void DoSetShaderVariable(const std::string& name, TTexture* texture) override;
  // Reads the default frame buffer, top row first; failures are logged.
  void DoCopyToBitmap(TBitmap& bitmap, const TRect& rect) override;
  void DoCopyToBits(void* bits, int pitch, const TRect& rect) override;
  void DoSetContextStates(TContextStates states) override;
  void DoClearEx(TRenderTargets targets, TAlphaColor color, float depth, uint32_t stencil) override;
  void DoClearBufferFloat(int buffer, const float* values) override;
  void DoSetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail, TStencilOpEx frontZPass,
                              TStencilOpEx backFail, TStencilOpEx backZFail, TStencilOpEx backZPass,
                              uint32_t frontStencilMask, uint32_t backStencilMask) override;
  void DoSetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units) override;
  void DoSetSmoothMode(TSmoothTargets targets) override;
  void DoSetPointSprites(bool enabled) override;
  void DoSetPointSpriteTextureMode() override;
  void DoSetShaderVariableMatrix(const std::string& name, const TMatrix3D& matrix) override;
  void DoSetShaderVariableInt(const std::string& name, std::span<const int32_t> values) override;

private:
  friend class TOpenGLFrameBufferObject;
  // The current program's variable of that name, else null.
  const TContextShaderVariable* FindVariable(const std::string& name) const;
  int DrawBufferCount() const;
  void DrawCall(uint32_t mode, int indexSize, int count, const void* indices, int vertexCount);

  // The read-back buffer of this context, allocated once per size.
  std::vector<uint8_t> FReadBack;
};

// The OpenGL answers of the capability hooks. The window-system class
// derives from it and adds availability, pixel state and the rest.
class TKarvonaContextOpenGLESClass : public TKarvonaContextClass
{
public:
  bool Valid() const override { return TKarvonaContextClass::IsContextAvailable(); }

  int PlatformDirectStateAccess() const override;
  void PlatformSetTextureFiltering(TTexture* texture, TTextureStyles styles, uint32_t textureKind,
                                   uint32_t internalFormat) const override;
  void PlatformUnsetPixelState() const override;
  std::string PlatformGetVendorName() const override;
  std::string PlatformGetRendererName() const override;
  std::string PlatformGetVersion() const override;
  std::string PlatformGetExtensionString() const override;
  bool PlatformHasAnyErrors() const override;
  bool PlatformHasAnyErrors(int64_t& errorCode) const override;
  int PlatformMaxTextureSize() const override;
  int PlatformMaxTexture3DSize() const override;
  int PlatformTextureUnitCount() const override;
  int PlatformMaxTextureImageUnits() const override;
  int PlatformMaxVertexShaderUniformBlocks() const override;
  int PlatformMaxFragmentShaderUniformBlocks() const override;
  int PlatformMaxUniformBlockSize() const override;
  int PlatformMaxDrawBuffers() const override;

  void DoInitializeShader(TContextShader& shader) const override;
  void DoFinalizeShader(TContextShader& shader) const override;
  // Engine textures by their settings; plain platform textures as 2D
  // RGBA8 with BGRA transfer. A failure writes the failure report.
  void DoInitializeTexture(TTexture& texture) const override;
  void DoUpdateTexture(TTexture& texture, const void* bits, int pitch) const override;
  void DoFinalizeTexture(TTexture& texture) const override;

protected:
  // Depth of the client-attribute stack after the last pixel-state push.
  static inline int ClientAttribStackDepth = 0;
};
