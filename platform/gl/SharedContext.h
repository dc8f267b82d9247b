// The one OpenGL context of the process: an EGL context on Mesa's surfaceless
// platform, headless, with GL entry points loaded through libepoxy. Every
// engine context renders with it; none owns a GL context of its own.
//
// This header deliberately includes no EGL or GL header: window-system
// headers define macros (Bool, None, True, Status) that clash with engine
// names, and the epoxy headers must not meet GL/gl.h or EGL/egl.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

// What the shared context asks EGL for. ES selects an OpenGL ES context of
// the given version; otherwise desktop OpenGL of the given version, with the
// compatibility profile unless ForwardCompatible asks for a forward-compatible
// (core) context instead.
struct TGLContextSettings
{
  bool ESProfile = false;
  int MajorVersion = 4;
  int MinorVersion = 3;
  bool ForwardCompatible = false;
};

// OpenGL 4.3, compatibility profile.
inline constexpr TGLContextSettings DefaultGLContextSettings{};

// The step of context creation or activation that failed.
enum class TEGLStep
{
  Display,
  Initialize,
  CreateContextSupport,
  Create,
  MakeCurrent,
};

// An EGL call failed. The message names the step and the EGL error, e.g.
// "EGL create failed: EGL_BAD_MATCH (0x3009)".
class EGLContextError : public Exception
{
public:
  EGLContextError(TEGLStep step, std::int32_t eglError, const std::string& detail = {});

  TEGLStep Step() const noexcept { return FStep; }
  std::int32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  TEGLStep FStep;
  std::int32_t FErrorCode;
};

// The name of an EGL error code ("EGL_BAD_MATCH"), or "unknown EGL error".
std::string EGLErrorName(std::int32_t eglError);

// Driver description, read once while the context is current at creation.
struct TGLContextInfo
{
  std::string Vendor;
  std::string Renderer;
  std::string Version;
  std::vector<std::string> Extensions;

  // The extension names separated by single blanks.
  std::string ExtensionString() const;
};

class TGLSharedContext
{
public:
  TGLSharedContext(const TGLSharedContext&) = delete;
  TGLSharedContext& operator=(const TGLSharedContext&) = delete;
  ~TGLSharedContext();

  // Makes the context current on the calling thread. EGL refuses (the error
  // says EGL_BAD_ACCESS) while another thread still has it current.
  void MakeCurrent();
  // Makes the context no longer current on the calling thread; nothing when
  // it is not current here.
  void Release();
  // Whether the context is current on the calling thread.
  bool IsCurrent() const;

  const TGLContextInfo& Info() const noexcept { return FInfo; }
  const TGLContextSettings& Settings() const noexcept { return FSettings; }

private:
  friend TGLSharedContext& CreateSharedContext(const TGLContextSettings&);
  TGLSharedContext() = default;

  void* FDisplay = nullptr;  // EGLDisplay
  void* FContext = nullptr;  // EGLContext
  unsigned FApi = 0;         // EGLenum given to eglBindAPI, which is per thread
  TGLContextSettings FSettings;
  TGLContextInfo FInfo;
};

// Creates the shared context on first call (thread-safe) and leaves it
// current on the calling thread. Later calls return the same context and
// ignore their settings. A failure raises EGLContextError and leaves no
// context behind, so a later call tries again.
TGLSharedContext& CreateSharedContext(const TGLContextSettings& settings = DefaultGLContextSettings);

// The shared context, or nullptr before creation and after destruction.
TGLSharedContext* SharedContext();

// Destroys the shared context; references to it become invalid. Runs by
// itself at process exit; tests call it to start again.
void DestroySharedContext();

// Test hook: the next CreateSharedContext that really creates fails at
// `step` as if EGL had reported `eglError`, cleaning up like a real failure.
void FailNextSharedContextCreation(TEGLStep step, std::int32_t eglError);
