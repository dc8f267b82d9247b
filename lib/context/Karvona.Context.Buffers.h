// TBufferObject: the engine's GPU buffer (a name, a usage, a binding target
// and the size of its data store). The graphics implementation derives from
// it; engine code makes buffers only through DefaultBufferObjectClass, which
// the graphics module's start-up routine points at its class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
  uint32_t FHandle = 0;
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
