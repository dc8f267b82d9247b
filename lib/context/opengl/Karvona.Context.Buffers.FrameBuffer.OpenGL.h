// TOpenGLFrameBufferObject: frame buffers on OpenGL, and the texture map
// that detaches what it removes.
#pragma once

#include "lib/context/Karvona.Context.Buffers.h"

class TOpenGLFBOTextureMap : public TFBOTextureMap
{
public:
  using TFBOTextureMap::TFBOTextureMap;
  using TFBOTextureMap::RemoveTexture;
  // Detaches colour, depth and stencil attachments from the bound frame
  // buffer and empties the slot.
  void RemoveTexture(TRenderTarget target) override;

  static std::unique_ptr<TFBOTextureMap> Make(TFrameBufferObject* fbo);
};

class TOpenGLFrameBufferObject : public TFrameBufferObject
{
public:
  TOpenGLFrameBufferObject(TContext3D* context, bool isMultisampleBuffer, TMultisample multisample);
  ~TOpenGLFrameBufferObject() override;

  static std::unique_ptr<TFrameBufferObject> Make(TContext3D* context, bool isMultisampleBuffer,
                                                  TMultisample multisample);

  bool CheckStatus() override;
  void CreateHandle() override;
  void DestroyHandle() override;
  void Reset() override;
  void CheckMaxAttachments(TRenderTarget target) override;
  void AttachTexture(TContext3D* context, TTexture* texture, TRenderTarget target) override;
  void CreateRenderBuffer(int width, int height) override;
  void DestroyRenderBuffer() override;
  void CreateDepthBuffer(int width, int height) override;
  void DestroyDepthBuffer() override;
  // Shares a depth-stencil buffer made elsewhere; its storage is specified
  // again only when its size differs, so its depth survives.
  void AttachDepthBuffer(uint32_t bufId, TPoint size) override;
  void Bind(TContext3D* context) override;
  void Unbind(TContext3D* context) override;
  uint32_t RenderTargetToValue(TRenderTarget target) const override;
  void Resize(int width, int height) override;
  void Prepare(TRenderTargets targets) override;
  using TFrameBufferObject::Clear;
  // A forced clear of a colour target makes it draw buffer 0 and clears
  // draw buffer 0.
  void Clear(TRenderTargets targets, const TAlphaColorF& color, float depth, uint32_t stencil,
             bool forceDraw) override;
};
