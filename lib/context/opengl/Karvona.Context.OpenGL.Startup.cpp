/*
 * Connects the API-agnostic context layer to OpenGL by filling its class variables, and
 * disconnects it again. Starting stores addresses of the constants below and of factory functions,
 * then registers the window-system context class; stopping unregisters that class first and then
 * resets the variables. Between the two calls the context layer reaches OpenGL through these
 * variables.
 */
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/context/Karvona.Context.Extension.h"
#include "lib/context/opengl/Karvona.Context.Buffers.FrameBuffer.OpenGL.h"
#include "lib/context/opengl/Karvona.Context.Buffers.OpenGL.h"
#include "lib/context/opengl/Karvona.Context.Extension.OpenGL.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.Memory.OpenGL.h"
#include "lib/context/opengl/Karvona.Context.Shader.OpenGL.h"
#include "lib/context/opengl/Karvona.Context.Texturing.OpenGL.h"

namespace
{
// The class variables keep plain addresses of these objects, so they need static lifetime; locals
// of the start routine would dangle once it returned.
const TOpenGLPixelFormatExHelper PixelFormatHelper;
const TOpenGLKarvonaTextureWrapHelper WrapHelper;
const TOpenGLKarvonaTextureDataTypeHelper DataTypeHelper;
const TOpenGLShaderProgramClass ShaderProgramClass;
const TOpenGLMemoryManager MemoryManager;
const TOpenGLKarvonaTextureOperations TextureOperations;
} // namespace

void StartKarvonaContextOpenGL()
{
  TPixelFormatExHelper::HelperClass = &PixelFormatHelper;
  TKarvonaTextureWrapHelper::HelperClass = &WrapHelper;
  TKarvonaTextureDataTypeHelper::HelperClass = &DataTypeHelper;
  TKarvonaTextureOperations::Implementation = &TextureOperations;
  DefaultBufferObjectClass = &TOpenGLBufferObject::Make;
  DefaultFrameBufferObjectClass = &TOpenGLFrameBufferObject::Make;
  DefaultFBOTextureMapClass = &TOpenGLFBOTextureMap::Make;
  DefaultShaderProgramClass = &ShaderProgramClass;
  ExtensionsClass = &TOpenGLExtensions::Make;
  MemoryManagerClass = &MemoryManager;
  SetMeshBufferObjectFactory(
    [](TMeshBufferObject* staticBuffer) { return std::make_unique<TMeshBufferObject>(staticBuffer); });
  // Comes last, so that anything the registration sets off already finds the OpenGL helpers and
  // factories in place.
  RegisterContextOpenGLWindows();
}

void StopKarvonaContextOpenGL()
{
  // Frees the programs and compiled shaders while the shared context lives.
  UnregisterContextOpenGLWindows();
  TPixelFormatExHelper::HelperClass = nullptr;
  TKarvonaTextureWrapHelper::HelperClass = nullptr;
  TKarvonaTextureDataTypeHelper::HelperClass = nullptr;
  TKarvonaTextureOperations::Implementation = nullptr;
  // These three return to non-null fallbacks, while the helper, shader program and memory
  // variables become null until the next start.
  DefaultBufferObjectClass = &NoBufferObjectClass;
  DefaultFrameBufferObjectClass = &NoFrameBufferObjectClass;
  DefaultFBOTextureMapClass = &NoFBOTextureMapClass;
  DefaultShaderProgramClass = nullptr;
  FreeExtensions();
  ExtensionsClass = nullptr;
  MemoryManagerClass = nullptr;
  SetMeshBufferObjectFactory(nullptr);
}
