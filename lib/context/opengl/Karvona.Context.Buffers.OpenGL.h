// TOpenGLBufferObject: TBufferObject over an OpenGL buffer object.
#pragma once

#include "lib/context/Karvona.Context.Buffers.h"

#include <cstdint>

class TOpenGLBufferObject : public TBufferObject
{
public:
  TOpenGLBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context);
  ~TOpenGLBufferObject() override;

  // The class variable's value for this class.
  static std::unique_ptr<TBufferObject> Make(TBufferUsage usage, TBufferBindingTarget target, void* context);

  int64_t Bind() override;
  void Unbind() override;
  void Push(const void* data, int64_t size) override;
  void* SynchronizedMap(TBufferAccessMode mode) override;
  void SynchronizedUnmap() override;
  void Clear() override;
  void LinkWithBindingPoint(uint32_t bindingPoint, bool errorCheck) override;
  void LinkWithShaderProgram(const TShaderProgram& program, const std::string& blockName, const void* data,
                             uint32_t size, bool errorCheck) override;

private:
  // The buffer's name, made again when it died with an earlier context.
  uint32_t Name();
  void CheckError(const char* operation, bool errorCheck) const;
};

// GL values; 0 outside the enumerations.
uint32_t BufferBindingTargetToValue(TBufferBindingTarget target);
uint32_t BufferUsageToValue(TBufferUsage usage);
uint32_t BufferAccessModeToValue(TBufferAccessMode mode);
