#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"

#include "lib/context/Karvona.Context.Extension.h"
#include "lib/context/Karvona.Context.h"
#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "platform/fmx/GpuSession.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/gl/SharedContext.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NamedLock.h"

#include <epoxy/gl.h>

#include <memory>
#include <mutex>

namespace
{
GLint Integer(GLenum name)
{
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// Saves the pixel-store state for the matching pop. With direct state
// access the push also starts the upload from the default state, so unpack
// settings left by other code (skipped pixels or rows, image height) cannot
// shift the engine's pixels. Without the EXT entry point (ARB-only drivers)
// the unpack defaults are written by hand rather than calling a function the
// driver lacks.
void PushDefaultPixelStore(int directStateAccess)
{
  if (directStateAccess != 1000 && directStateAccess != 2000)
  {
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    return;
  }
  if (epoxy_has_gl_extension("GL_EXT_direct_state_access"))
  {
    glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
    return;
  }
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  for (GLenum name : {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                      GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES})
    glPixelStorei(name, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TCustomContextWindows* SharedObject = nullptr;
TWindowHandle* SharedWindowHandle = nullptr;
// Set by the destruction of any context object, so that objects freed in a
// teardown (after the shared context went) cannot bring it back; cleared
// when the module is set up again, so a later viewport gets a new one.
bool Destroying = false;

// Owns the shared object; guarded like the platform's thread-safe list.
struct TWindowContexts
{
  TNamedMutex Lock{"the window contexts' lock"};
  std::vector<std::unique_ptr<TCustomContextWindows>> Items;
};

TWindowContexts& WindowContexts()
{
  static TWindowContexts contexts;
  return contexts;
}

const char* const PrecisionPrefix = "precision highp   float;\r";
} // namespace

TCustomContextWindows::~TCustomContextWindows()
{
  Destroying = true;
  if (this == SharedObject)
  {
    SharedObject = nullptr;
    if (FContext != nullptr)
    {
      DestroySharedContext();
      // Every GL name made so far died with the context.
      BeginGpuSession();
    }
    FContext = nullptr;
    FHDC = nullptr;
  }
}

void TCustomContextWindows::SetWindowHandle(TWindowHandle* handle) { SharedWindowHandle = handle; }
TCustomContextWindows* TCustomContextWindows::SharedContextObject() { return SharedObject; }
bool TCustomContextWindows::ContextDestroying() { return Destroying; }

std::string TCustomContextWindows::CompileShader(uint32_t kind, const std::vector<uint8_t>& code)
{
  TCustomContextWindowsClass::PlatformCreateSharedContext();
  if (!TKarvonaContextClass::IsContextAvailable())
    return {};
  std::string text(code.begin(), code.end());
  if (kind == GL_FRAGMENT_SHADER)
  {
    // The prefix must follow a leading "#version" line, which stays first.
    size_t at = 0;
    if (text.rfind("#version", 0) == 0)
    {
      const size_t end = text.find('\n');
      at = end == std::string::npos ? text.size() : end + 1;
      if (end == std::string::npos)
        text += '\n', at = text.size();
    }
    text.insert(at, PrecisionPrefix);
  }
  const GLuint shader = glCreateShader(kind);
  const GLchar* source = text.c_str();
  const auto length = static_cast<GLint>(text.size());
  glShaderSource(shader, 1, &source, &length);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  GLint logLength = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
  if (compiled == 0 && logLength > 0)
  {
    std::string log(static_cast<size_t>(logLength), '\0');
    glGetShaderInfoLog(shader, logLength, nullptr, log.data());
    Log.d(log.c_str());
    glDeleteShader(shader);
    RaiseContextException(nullptr, kind == GL_VERTEX_SHADER ? "Cannot create vertex shader %s" : "Cannot create pixel shader %s",
                          {"TCustomContextWindows"});
  }
  glDeleteShader(shader);
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseContextException(nullptr, "Cannot create shader %s", {"TCustomContextWindows"});
  return text;
}

void TCustomContextWindowsClass::PlatformCreateSharedContext()
{
  if (Destroying || SharedObject != nullptr)
    return;
  try
  {
    TWindowContexts& contexts = WindowContexts();
    std::unique_ptr<TCustomContextWindows> object(new TCustomContextWindows());
    SharedObject = object.get();
    {
      std::lock_guard lock(contexts.Lock);
      contexts.Items.push_back(std::move(object));
    }
    SharedObject->FHWND = SharedWindowHandle;
    TGLSharedContext* context = nullptr;
    try
    {
      context = &CreateSharedContext(DefaultGLContextSettings);
    }
    catch (const EGLContextError& e)
    {
      if (e.Step() == TEGLStep::Create)
        throw EAbort("Could not create the desired OpenGL rendering context!");
      if (e.Step() == TEGLStep::CreateContextSupport)
        throw Exception("Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and above "
                        "not supported!");
      throw;
    }
    SharedObject->FContext = context;
    SharedObject->FHDC = context;
    Log.d(TKarvonaContextClass::GetVendorName());
    Log.d(TKarvonaContextClass::GetRendererName());
    Log.d(TKarvonaContextClass::GetVersion());
    Log.d(TKarvonaContextClass::GetExtensionString());
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    GLMaxDrawBuffers = drawBuffers;
  }
  catch (const Exception& e)
  {
    RaiseInitializationException(nullptr, "Failed to initialize context: %s", {e.Message()});
  }
}

void TCustomContextWindowsClass::PlatformDestroySharedContext()
{
  if (SharedObject == nullptr)
    return;
  // Programs and compiled shaders hold GL names: free them while the shared
  // context lives, so the next one compiles its own.
  TKarvonaContext::FreePrograms();
  TShaderManager::FinalizeShaders();
  TWindowContexts& contexts = WindowContexts();
  std::unique_ptr<TCustomContextWindows> object;
  {
    std::lock_guard lock(contexts.Lock);
    for (auto& item : contexts.Items)
      if (item.get() == SharedObject)
        object = std::move(item);
  }
  object.reset();
  SharedObject = nullptr;
}

bool TCustomContextWindowsClass::PlatformIsContextAvailable() const
{
  PlatformCreateSharedContext();
  return SharedObject != nullptr && SharedObject->HasContext();
}

void TCustomContextWindowsClass::PlatformSetPixelState(int width, int, int depth, int bytesPerPixel, int pitch) const
{
  PushDefaultPixelStore(PlatformDirectStateAccess());
  ClientAttribStackDepth = Integer(GL_CLIENT_ATTRIB_STACK_DEPTH);
  if (depth > 0 || width * bytesPerPixel == pitch || bytesPerPixel != 4)
  {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  else
  {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / bytesPerPixel);
  }
}

bool TCustomContextWindowsClass::PlatformTextureCompressionAllowed() const
{
  return GetExtensions().GetExtension("GL_ARB_texture_compression");
}

void TContextOpenGLWindows::CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                                             bool depthStencil)
{
  FSupportMS = false;
  SharedWindowHandle = parent;
  TKarvonaContextOpenGLES::CreateFromWindow(parent, width, height, multisample, depthStencil);
  TCustomContextWindowsClass::PlatformCreateSharedContext();
}

void TContextOpenGLWindows::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
  FSupportMS = false;
  TKarvonaContextOpenGLES::CreateFromTexture(texture, multisample, depthStencil);
}

void TContextOpenGLWindows::DoCreateBuffer()
{
  if (SharedObject == nullptr || !SharedObject->HasContext() || FTexture == nullptr)
    return;
  MakeCurrent();
  FDefaultFrameBuf = DefaultFrameBufferObjectClass(this, false, TMultisample::None);
  FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
  if (FDepthStencil)
    FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
  FTranslucentBuf = DefaultFrameBufferObjectClass(this, false, TMultisample::None);
  if (TKarvonaContextClass::HasAnyErrors())
    throw EContext3DException(Format("error: cannot create render buffers %s", {ClassName()}));
}

bool TContextOpenGLWindowsClass::Valid() const
{
  // A failed creation leaves the object without a context: not valid, so
  // no texture context is built on nothing.
  PlatformCreateSharedContext();
  return SharedObject != nullptr && SharedObject->HasContext();
}

const TContextOpenGLWindowsClass& ContextOpenGLWindowsClass()
{
  static const TContextOpenGLWindowsClass instance;
  return instance;
}

void RegisterContextOpenGLWindows()
{
  Destroying = false;
  Log.d("Registering Karvona3D TContextOpenGLWindows context ...");
  TContextManager::RegisterContext(ContextOpenGLWindowsClass(), true);
  Log.d("Karvona3D TContextOpenGLWindows context registered");
}

void UnregisterContextOpenGLWindows()
{
  Log.d("Unregistering Karvona3D TContextOpenGLWindows context...");
  TCustomContextWindowsClass::PlatformDestroySharedContext();
  Log.d("Karvona3D TContextOpenGLWindows context unregistered");
}
