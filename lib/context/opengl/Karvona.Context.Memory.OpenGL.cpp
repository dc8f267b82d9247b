/*
 * Answers both video memory queries through one helper that reads an NVX integer after checking
 * for the extension.
 */
#include "lib/context/opengl/Karvona.Context.Memory.OpenGL.h"

#include "lib/context/Karvona.Context.Extension.h"

#include <epoxy/gl.h>

namespace
{
constexpr GLenum TotalAvailableMemoryNVX = 0x9048;
constexpr GLenum CurrentAvailableVidMemNVX = 0x9049;

int64_t Query(GLenum name)
{
  if (!GetExtensions().GetExtension("GL_NVX_gpu_memory_info"))
    return 0;
  GLint value = 0;
  glGetIntegerv(name, &value);
  // The extension reports kilobytes; the value is widened to 64 bits without scaling.
  return value;
}
} // namespace

int64_t TOpenGLMemoryManager::GetPlatformTotalMemory() const { return Query(TotalAvailableMemoryNVX); }
int64_t TOpenGLMemoryManager::GetPlatformCurrentMemory() const { return Query(CurrentAvailableVidMemNVX); }
