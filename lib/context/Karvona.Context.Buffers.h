// TBufferObject: the engine's GPU buffer (a name, a usage, a binding target
// and the size of its data store). The graphics implementation derives from
// it; engine code makes buffers only through DefaultBufferObjectClass, which
// the graphics module's start-up routine points at its class.
#pragma once

#include "platform/fmx/GpuSession.h"
#include "platform/fmx/Types3D.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Rects.h"
#include "platform/rtl/EnumSet.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class TContext3D;
class TTexture;

enum class TBufferUsage : uint8_t
{
  StreamDraw,
  StreamRead,
  StreamCopy,
  StaticDraw,
  StaticRead,
  StaticCopy,
  DynamicDraw,
  DynamicRead,
  DynamicCopy,
};

enum class TBufferBindingTarget : uint8_t
{
  _Array,
  CopyRead,
  CopyWrite,
  DrawIndirect,
  ElementArray,
  PixelPack,
  PixelUnpack,
  Texture,
  TransformFeedback,
  Uniform,
};

enum class TBufferAccessMode : uint8_t
{
  ReadOnly,
  WriteOnly,
  ReadWrite,
};

class TShaderProgram;

class TBufferObject
{
public:
  // context: the context that made the buffer, or null; not owned.
  TBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context)
    : FContext(context), FUsage(usage), FTarget(target)
  {
  }
  TBufferObject(const TBufferObject&) = delete;
  TBufferObject& operator=(const TBufferObject&) = delete;
  virtual ~TBufferObject() = default;

  uint32_t Handle() const { return FHandle; }
  // The name died with the context that made it, and the data with it; the
  // next Bind makes a new, empty store.
  bool Lost() const { return FHandle.Lost(); }
  // Bytes of the last upload.
  int64_t Size() const { return FSize; }
  TBufferUsage Usage() const { return FUsage; }
  TBufferBindingTarget Target() const { return FTarget; }
  void* Context() const { return FContext; }
  bool Binded() const { return FBinded; }
  bool Linked() const { return FLinked; }

  // Bind and Unbind alternate: a second Bind or an Unbind of an unbound
  // buffer raises. Bind returns Size.
  virtual int64_t Bind() = 0;
  virtual void Unbind() = 0;
  // Replaces the whole data store; the caller has bound the buffer.
  virtual void Push(const void* data, int64_t size) = 0;
  // Bind, Push and Unbind; unbound again when the upload raises.
  void PushBound(const void* data, int64_t size);
  virtual void* SynchronizedMap(TBufferAccessMode mode) = 0;
  virtual void SynchronizedUnmap() = 0;
  // Size 0, not linked, the data store zeroed.
  virtual void Clear() = 0;
  virtual void LinkWithBindingPoint(uint32_t bindingPoint, bool errorCheck) = 0;
  // Looks the program's block index up once (until Unlink), binds the block
  // to the binding point, and uploads data when the buffer is bound.
  virtual void LinkWithShaderProgram(const TShaderProgram& program, const std::string& blockName, const void* data,
                                     uint32_t size, bool errorCheck) = 0;
  // The next LinkWithShaderProgram looks the block index up again.
  virtual void Unlink() { FLinked = false; }

protected:
  void* FContext;
  TGpuName<uint32_t> FHandle;
  int64_t FSize = 0;
  TBufferUsage FUsage;
  TBufferBindingTarget FTarget;
  bool FBinded = false;
  uint32_t FBindingPoint = 0;
  uint32_t FBlockIndex = 0;
  bool FLinked = false;
};

// The class every engine buffer is made of. The default raises
// EInvalidOperation: no graphics implementation is started.
using TBufferObjectClass = std::unique_ptr<TBufferObject> (*)(TBufferUsage usage, TBufferBindingTarget target,
                                                               void* context);
extern TBufferObjectClass DefaultBufferObjectClass;
std::unique_ptr<TBufferObject> NoBufferObjectClass(TBufferUsage usage, TBufferBindingTarget target, void* context);

// Attachment points of a frame buffer.
enum class TRenderTarget : uint8_t
{
  Color_0,
  Depth,
  Stencil,
  Color_1,
  Color_2,
  Color_3,
  Color_4,
  Color_5,
  Color_6,
  Color_7,
  Color_8,
  Color_9,
  Color_10,
  Color_11,
  Color_12,
  Color_13,
  Color_14,
  Color_15,
};
inline constexpr int RenderTargetCount = 18;
using TRenderTargets = TEnumSet<TRenderTarget>;

// The colour number of a colour target (0 to 15), -1 for Depth and Stencil.
int ColorNumber(TRenderTarget target);

class TFrameBufferObject;

// The textures attached to a frame buffer, one slot per target; the
// textures are not owned.
class TFBOTextureMap
{
public:
  explicit TFBOTextureMap(TFrameBufferObject* fbo) : FFBO(fbo) {}
  TFBOTextureMap(const TFBOTextureMap&) = delete;
  TFBOTextureMap& operator=(const TFBOTextureMap&) = delete;
  virtual ~TFBOTextureMap() = default;

  virtual void AddTexture(TTexture* texture, TRenderTarget target);
  // Detaches the target's texture and empties its slot.
  virtual void RemoveTexture(TRenderTarget target) = 0;
  // The first target (in target order) holding the texture; nothing when none.
  virtual void RemoveTexture(TTexture* texture);
  virtual bool TextureExists(TRenderTarget target, TTexture* texture) const;
  virtual TTexture* GetTextureByTarget(TRenderTarget target) const;
  virtual void Clear() { RemoveAll(); }
  virtual int Count() const;
  virtual void RemoveAll();

protected:
  TFrameBufferObject* FFBO;
  // Guarded: an attached texture may be freed by its owner first.
  std::array<TGuarded<TTexture>, RenderTargetCount> FTargets{};
};

// A render target: attached textures, an optional colour render buffer and
// depth-stencil buffer. Binding pushes it on the context's frame-buffer
// stack; unbinding restores the one bound before.
class TFrameBufferObject
{
public:
  TFrameBufferObject(const TFrameBufferObject&) = delete;
  TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;
  // Derived destructors release the render buffers and the handle while
  // their overrides still dispatch.
  virtual ~TFrameBufferObject() = default;

  uint32_t Handle() const { return FHandle; }
  // Its names died with the context that made them: the owner makes the
  // frame buffer again.
  bool Lost() const { return FHandle.Lost(); }
  TContext3D* Context() const { return FContext; }
  void SetContext(TContext3D* value) { FContext = value; }
  TSize Size() const { return FSize; }
  uint32_t DepthBuf() const { return FDepthBuf; }
  uint32_t RenderBuf() const { return FRenderBuf; }
  bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
  int MSValue() const { return FMSValue; }
  TFBOTextureMap& Textures() const { return *FTextures; }

  virtual bool IsValid() const { return FHandle != 0; }
  virtual bool CheckStatus() = 0;
  virtual void CreateHandle() = 0;
  virtual void DestroyHandle() = 0;
  virtual void Reset() = 0;
  virtual void CheckMaxAttachments(TRenderTarget target) = 0;
  virtual void AttachTexture(TContext3D* context, TTexture* texture, TRenderTarget target) = 0;
  virtual void DetachTexture(TTexture* texture);
  virtual TTexture* GetTextureByRenderTarget(TRenderTarget target) const;
  virtual void CreateRenderBuffer(int width, int height) = 0;
  virtual void DestroyRenderBuffer() = 0;
  virtual void CreateDepthBuffer(int width, int height) = 0;
  virtual void DestroyDepthBuffer() = 0;
  virtual void AttachDepthBuffer(uint32_t bufId, TPoint size) = 0;
  virtual void DetachDepthBuffer() {}
  virtual void Bind(TContext3D* context) = 0;
  virtual void Unbind(TContext3D* context) = 0;
  virtual uint32_t RenderTargetToValue(TRenderTarget target) const = 0;
  virtual void Resize(int width, int height) = 0;
  virtual void Prepare(TRenderTargets targets) = 0;
  void Clear(TRenderTarget target, const TAlphaColorF& color, float depth, uint32_t stencil, bool forceDraw)
  {
    Clear(TRenderTargets{target}, color, depth, stencil, forceDraw);
  }
  virtual void Clear(TRenderTargets targets, const TAlphaColorF& color, float depth, uint32_t stencil,
                     bool forceDraw) = 0;

protected:
  // Does not make the GL name: the class variable's maker calls CreateHandle
  // once the object is whole.
  TFrameBufferObject(TContext3D* context, bool isMultisampleBuffer, TMultisample multisample);

  TContext3D* FContext;
  TGpuName<uint32_t> FHandle;
  TSize FSize{};
  TGpuName<uint32_t> FDepthBuf;
  bool FOwnsDepthBuf = false;
  TGpuName<uint32_t> FRenderBuf;
  bool FOwnsRenderBuf = false;
  bool FIsMultisampleBuffer;
  int FMSValue = 0;
  std::unique_ptr<TFBOTextureMap> FTextures;
};

// The classes frame buffers and their texture maps are made of. The
// defaults raise EInvalidOperation: no graphics implementation is started.
using TFrameBufferObjectClass = std::unique_ptr<TFrameBufferObject> (*)(TContext3D* context,
                                                                         bool isMultisampleBuffer,
                                                                         TMultisample multisample);
using TFBOTextureMapClass = std::unique_ptr<TFBOTextureMap> (*)(TFrameBufferObject* fbo);
extern TFrameBufferObjectClass DefaultFrameBufferObjectClass;
extern TFBOTextureMapClass DefaultFBOTextureMapClass;
std::unique_ptr<TFrameBufferObject> NoFrameBufferObjectClass(TContext3D*, bool, TMultisample);
std::unique_ptr<TFBOTextureMap> NoFBOTextureMapClass(TFrameBufferObject*);
