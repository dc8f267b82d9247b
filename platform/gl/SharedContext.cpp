/*
 * Creates, hands out and tears down one process-wide EGL context that has no surface of its own.
 * CreateSharedContext walks the EGL steps in order (display, initialise, extension and config
 * checks, create, make current) and stores the display and context handles in a half-built
 * TGLSharedContext, so a throw at a later step unwinds through its destructor. Only a finished
 * object is moved into GShared, which GLock guards together with the pending test failure
 * GInjected. Failures travel as EGLContextError, whose message is put together from the step and
 * the EGL code.
 */
#include "platform/gl/SharedContext.h"
#include "platform/rtl/NamedLock.h"

// Keep X11 out: its macros clash with engine names.
#define EGL_NO_X11
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

const char* StepName(TEGLStep step)
{
  switch (step) {
    case TEGLStep::Display: return "display";
    case TEGLStep::Initialize: return "initialise";
    case TEGLStep::CreateContextSupport: return "create-context support";
    case TEGLStep::Create: return "create";
    case TEGLStep::MakeCurrent: return "make-current";
  }
  return "unknown step";
}

// An empty detail drops the parentheses. Step MakeCurrent with EGL_BAD_ACCESS and detail "release"
// gives "EGL make-current failed (release): EGL_BAD_ACCESS (0x3002)".
std::string FormatError(TEGLStep step, std::int32_t eglError, const std::string& detail)
{
  // Room for the longest result: "0x", eight hex digits of a 32-bit value and the terminator.
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglError));
  std::string text = std::string("EGL ") + StepName(step) + " failed";
  if (!detail.empty())
    text += " (" + detail + ")";
  return text + ": " + EGLErrorName(eglError) + " (" + code + ")";
}

std::string GLText(GLenum name)
{
  // glGetString returns null on an error, and a std::string must not be built from null.
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Runs of blanks and a trailing blank yield no empty names: "a  b " gives "a" and "b".
std::vector<std::string> SplitAtBlanks(const std::string& text)
{
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::vector<std::string> ReadExtensions()
{
  // glGetStringi exists from GL 3.0 and ES 3.0; libepoxy ends the process on
  // an entry point the context lacks, so older contexts split the old string.
  if (epoxy_gl_version() < 30)
    return SplitAtBlanks(GLText(GL_EXTENSIONS));
  // Stays 0 if the query fails, which leaves the list empty.
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  std::vector<std::string> names;
  names.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (GLint i = 0; i < count; ++i)
    if (const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
      names.emplace_back(reinterpret_cast<const char*>(name));
  return names;
}

// Attribute list of eglCreateContext, following the settings.
std::vector<EGLint> ContextAttributes(const TGLContextSettings& settings)
{
  // Key and value pairs ended by EGL_NONE. The default settings give major 4, minor 3 and the
  // compatibility profile bit; an ES context gets the version alone.
  std::vector<EGLint> attributes = {
      EGL_CONTEXT_MAJOR_VERSION_KHR, settings.MajorVersion,
      EGL_CONTEXT_MINOR_VERSION_KHR, settings.MinorVersion};
  if (!settings.ESProfile) {
    // No profile mask is passed here, because EGL_KHR_create_context then defaults to the core
    // profile from OpenGL 3.2 on.
    if (settings.ForwardCompatible)
      attributes.insert(attributes.end(),
                        {EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR});
    else
      attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                                           EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT_KHR});
  }
  attributes.push_back(EGL_NONE);
  return attributes;
}

struct TInjectedFailure
{
  TEGLStep Step;
  std::int32_t Error;
};

// Raises for a failed step, or for the injected failure when it names it.
class TCreationChecker
{
public:
  explicit TCreationChecker(std::optional<TInjectedFailure> injected) : FInjected(injected) {}

  // After an EGL call of the step.
  void Check(TEGLStep step, bool ok, const std::string& detail = {}) const
  {
    // eglGetError describes this thread's latest EGL call, so no other EGL call may come between
    // the checked one and this line.
    if (!ok)
      throw EGLContextError(step, eglGetError(), detail);
    // Reached only when the real call succeeded, so a real failure wins and an injected one
    // exercises the cleanup with live EGL objects.
    if (FInjected && FInjected->Step == step)
      throw EGLContextError(step, FInjected->Error, detail);
  }

  // For what the step needs of the driver; EGL reports no error of its own.
  static void Require(TEGLStep step, bool ok, const std::string& detail)
  {
    // With no failed EGL call behind it the code is normally EGL_SUCCESS, so detail has to carry
    // the reason. Injected failures are not looked at here; they fire in Check.
    if (!ok)
      throw EGLContextError(step, eglGetError(), detail);
  }

private:
  std::optional<TInjectedFailure> FInjected;
};

// Held for the whole of a creation, so two threads calling at once get the same context.
TNamedMutex GLock("the shared GL context's lock");
std::unique_ptr<TGLSharedContext> GShared;
std::optional<TInjectedFailure> GInjected;

// An exception leaving an atexit handler would end in std::terminate, hence the catch-all.
void DestroyAtExit()
{
  try {
    DestroySharedContext();
  } catch (...) {
    // Nothing useful to do this late.
  }
}

}  // namespace

EGLContextError::EGLContextError(TEGLStep step, std::int32_t eglError, const std::string& detail)
    : Exception(FormatError(step, eglError, detail)), FStep(step), FErrorCode(eglError)
{
}

std::string EGLErrorName(std::int32_t eglError)
{
  switch (eglError) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
  }
}

std::string TGLContextInfo::ExtensionString() const
{
  std::string text;
  for (const std::string& name : Extensions) {
    if (!text.empty())
      text += ' ';
    text += name;
  }
  return text;
}

TGLSharedContext::~TGLSharedContext()
{
  // Null when creation failed before a display was obtained; there is nothing to undo then.
  if (!FDisplay)
    return;
  if (FContext) {
    // eglGetCurrentContext and releasing both act on the thread's bound API.
    eglBindAPI(FApi);
    // EGL only marks a context for deletion while it is current on a thread, so it is released
    // here before being destroyed.
    if (eglGetCurrentContext() == FContext)
      eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(FDisplay, FContext);
  }
  // Comes last, since the calls above need an initialised display. EGL also accepts it for a
  // display whose eglInitialize failed.
  eglTerminate(FDisplay);
}

void TGLSharedContext::MakeCurrent()
{
  // The bound API is per thread and defaults to OpenGL ES.
  if (!eglBindAPI(FApi))
    throw EGLContextError(TEGLStep::MakeCurrent, eglGetError(), "bind API");
  if (!eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, FContext))
    throw EGLContextError(TEGLStep::MakeCurrent, eglGetError());
}

void TGLSharedContext::Release()
{
  // Without this test the call below would detach whatever other context the thread has current.
  // IsCurrent also leaves FApi bound, which the release acts on.
  if (!IsCurrent())
    return;
  if (!eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
    throw EGLContextError(TEGLStep::MakeCurrent, eglGetError(), "release");
}

bool TGLSharedContext::IsCurrent() const
{
  // eglGetCurrentContext answers for the thread's bound API.
  return eglBindAPI(FApi) && eglGetCurrentContext() == FContext;
}

TGLSharedContext& CreateSharedContext(const TGLContextSettings& settings)
{
  std::lock_guard lock(GLock);
  // An existing context is returned without being made current, so a caller on another thread
  // still has to call MakeCurrent.
  if (GShared)
    return *GShared;

  // Taken only when a context is really going to be created, and cleared at once, so an injected
  // failure hits one attempt and the next runs normally.
  const TCreationChecker checker(std::exchange(GInjected, std::nullopt));
  // Whatever is set on the half-built object is undone by its destructor.
  std::unique_ptr<TGLSharedContext> shared(new TGLSharedContext);
  shared->FSettings = settings;
  // Set before any EGL call because the destructor binds it when unwinding a failed creation.
  shared->FApi = settings.ESProfile ? EGL_OPENGL_ES_API : EGL_OPENGL_API;

  checker.Require(TEGLStep::Display,
                  epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") &&
                      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"),
                  "needs EGL_EXT_platform_base and EGL_MESA_platform_surfaceless");
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                                nullptr);
  // Stored before the check, so an injected Display failure still terminates the real display;
  // EGL_NO_DISPLAY is null and makes the destructor return early.
  shared->FDisplay = display;
  checker.Check(TEGLStep::Display, display != EGL_NO_DISPLAY);

  EGLint eglMajor = 0;
  EGLint eglMinor = 0;
  checker.Check(TEGLStep::Initialize, eglInitialize(display, &eglMajor, &eglMinor));

  checker.Require(TEGLStep::CreateContextSupport,
                  epoxy_has_egl_extension(display, "EGL_KHR_create_context") &&
                      epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context"),
                  "needs EGL_KHR_create_context and EGL_KHR_surfaceless_context");
  // Both eglCreateContext and eglMakeCurrent below work on the thread's bound API.
  checker.Check(TEGLStep::CreateContextSupport, eglBindAPI(shared->FApi), "bind API");
  // With EGL_KHR_no_config_context the context is created without a config; otherwise one matching
  // the API must be chosen.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
    const EGLint renderable = settings.ESProfile
                                  ? (settings.MajorVersion >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT)
                                  : EGL_OPENGL_BIT;
    // EGL_SURFACE_TYPE defaults to window support, which would rule out usable configs on a
    // surfaceless platform, so it is set to EGL_DONT_CARE.
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, renderable, EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
    EGLint found = 0;
    // eglChooseConfig succeeds even when nothing matches, so the count is tested as well.
    checker.Require(TEGLStep::CreateContextSupport,
                    eglChooseConfig(display, wanted, &config, 1, &found) && found > 0,
                    "no config for the API");
  }

  const std::vector<EGLint> attributes = ContextAttributes(settings);
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes.data());
  // Stored before the check for the same reason as the display: an injected Create failure then
  // destroys the real context.
  shared->FContext = context;
  checker.Check(TEGLStep::Create, context != EGL_NO_CONTEXT,
                (settings.ESProfile ? "OpenGL ES " : "OpenGL ") +
                    std::to_string(settings.MajorVersion) + "." +
                    std::to_string(settings.MinorVersion));

  checker.Check(TEGLStep::MakeCurrent,
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));

  // The GL queries need a current context, so they follow make-current; the copied strings stay
  // readable from threads where it is not.
  TGLContextInfo& info = shared->FInfo;
  info.Vendor = GLText(GL_VENDOR);
  info.Renderer = GLText(GL_RENDERER);
  info.Version = GLText(GL_VERSION);
  info.Extensions = ReadExtensions();

  // Registered after EGL set up its own exit handling, so this runs first
  // and destroys the context while the display still exists.
  static std::once_flag atExit;
  // Registered once per process, even if the context is destroyed and created again.
  std::call_once(atExit, [] { std::atexit(DestroyAtExit); });

  // Published last, so SharedContext never hands out a half-built object.
  GShared = std::move(shared);
  return *GShared;
}

TGLSharedContext* SharedContext()
{
  // The lock covers only reading the pointer. The caller does not own the result, which dangles
  // after DestroySharedContext.
  std::lock_guard lock(GLock);
  return GShared.get();
}

void DestroySharedContext()
{
  // Declared outside the locked block, so the EGL teardown runs after GLock is released. With no
  // context the pointer is null and nothing happens.
  std::unique_ptr<TGLSharedContext> shared;
  {
    std::lock_guard lock(GLock);
    shared = std::move(GShared);
  }
}

void FailNextSharedContextCreation(TEGLStep step, std::int32_t eglError)
{
  std::lock_guard lock(GLock);
  GInjected = TInjectedFailure{step, eglError};
}
