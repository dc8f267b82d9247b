// A frame buffer without GL: it keeps its attachments and records what is
// done to it, and binding keeps the engine context's frame-buffer stack as
// the real one does. Installed as the default class while a
// TFakeFrameBuffers lives.
#pragma once

#include "lib/context/Karvona.Context.h"
#include "platform/fmx/Texture.h"

#include <string>
#include <vector>

// Buffers made through the installed factories hold a reference to this object's Events, so it
// must outlive each context that owns such a buffer. Keep one instance at a time: Current is a
// single static pointer.
class TFakeFrameBuffers
{
public:
  class TMap : public TFBOTextureMap
  {
  public:
    using TFBOTextureMap::TFBOTextureMap;
    // The target's enum value is the index into FTargets. The slot is only set to null, and the
    // texture itself is left as it is.
    void RemoveTexture(TRenderTarget target) override { FTargets[static_cast<size_t>(target)] = nullptr; }
    using TFBOTextureMap::RemoveTexture;
  };

  class TBuffer : public TFrameBufferObject
  {
  public:
    TBuffer(TContext3D* context, bool ms, TMultisample multisample, std::vector<std::string>& events)
      : TFrameBufferObject(context, ms, multisample), FEvents(events)
    {
      // The counter is static and is not reset between tests, so the number in an event such as
      // "fbo3 bind" depends on how many buffers the process has already made.
      FHandle = ++NextHandle;
    }

    bool CheckStatus() override { return true; }
    void CreateHandle() override {}
    void DestroyHandle() override {}
    void Reset() override { FTextures->Clear(); }
    void CheckMaxAttachments(TRenderTarget) override {}
    void AttachTexture(TContext3D* context, TTexture* texture, TRenderTarget target) override
    {
      // A context given at construction is kept; otherwise the first one to attach a texture is
      // taken.
      if (FContext == nullptr)
        FContext = context;
      FTextures->AddTexture(texture, target);
      // The size follows the texture attached last, whatever its target.
      FSize = {texture->Width(), texture->Height()};
      Add("attach " + std::to_string(static_cast<int>(target)));
    }
    void CreateRenderBuffer(int, int) override {}
    void DestroyRenderBuffer() override {}
    void CreateDepthBuffer(int width, int height) override
    {
      FDepthBuf = 99;
      Add("depth " + std::to_string(width) + "x" + std::to_string(height));
    }
    void DestroyDepthBuffer() override {}
    void AttachDepthBuffer(uint32_t, TPoint) override {}
    void Bind(TContext3D* context) override
    {
      Add("bind");
      // Without a TKarvonaContext there is no stack to keep, and just the event is recorded.
      // PopFBO is not told which buffer to remove, so each Bind needs its Unbind in reverse order.
      if (auto* k = dynamic_cast<TKarvonaContext*>(context))
        k->PushFBO(this);
    }
    void Unbind(TContext3D* context) override
    {
      Add("unbind");
      if (auto* k = dynamic_cast<TKarvonaContext*>(context))
        k->PopFBO();
    }
    uint32_t RenderTargetToValue(TRenderTarget target) const override { return static_cast<uint32_t>(target); }
    void Resize(int width, int height) override { Add("resize " + std::to_string(width) + "x" + std::to_string(height)); }
    void Prepare(TRenderTargets) override {}
    using TFrameBufferObject::Clear;
    void Clear(TRenderTargets, const TAlphaColorF&, float, uint32_t, bool) override {}

  private:
    void Add(const std::string& event) { FEvents.push_back("fbo" + std::to_string(FHandle) + " " + event); }
    std::vector<std::string>& FEvents;
    static inline uint32_t NextHandle = 0;
  };

  TFakeFrameBuffers()
  {
    Current = this;
    FPrevious = DefaultFrameBufferObjectClass;
    FPreviousMap = DefaultFBOTextureMapClass;
    // The lambda captures nothing and reads Current when a buffer is made, not when it is
    // installed.
    DefaultFrameBufferObjectClass = [](TContext3D* context, bool ms, TMultisample multisample)
      -> std::unique_ptr<TFrameBufferObject> { return std::make_unique<TBuffer>(context, ms, multisample, Current->Events); };
    DefaultFBOTextureMapClass = [](TFrameBufferObject* fbo) -> std::unique_ptr<TFBOTextureMap> {
      return std::make_unique<TMap>(fbo);
    };
  }
  ~TFakeFrameBuffers()
  {
    // Puts back whatever classes were installed before, so a later test does not reach a factory
    // whose Current is null.
    DefaultFrameBufferObjectClass = FPrevious;
    DefaultFBOTextureMapClass = FPreviousMap;
    Current = nullptr;
  }

  std::vector<std::string> Events;

private:
  static inline TFakeFrameBuffers* Current = nullptr;
  TFrameBufferObjectClass FPrevious;
  TFBOTextureMapClass FPreviousMap;
};
