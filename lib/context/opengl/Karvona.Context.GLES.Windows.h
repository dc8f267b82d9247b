// The window-system binding of the OpenGL context. The classes keep the
// names, log lines and life cycle of the engine's Windows context; the one
// shared context of the process is made through the platform's EGL layer
// (headless, surfaceless) on first need, and every engine context renders
// with it.
#pragma once

#include "lib/context/opengl/Karvona.Context.GLES.h"

#include <string>
#include <vector>

class TCustomContextWindows : public TKarvonaContextOpenGLES
{
  KARVONA_CLASS(TCustomContextWindows, TKarvonaContextOpenGLES, "Karvona.Context.GLES.Windows")

public:
  ~TCustomContextWindows() override;

  // The window the shared context is made for (unused when surfaceless).
  static void SetWindowHandle(TWindowHandle* handle);
  // Compiles code once to prove it compiles and returns the text it
  // compiled: fragment code gets the 25-byte precision prefix after a
  // leading "#version" line. A failed compile raises.
  static std::string CompileShader(uint32_t kind, const std::vector<uint8_t>& code);

  // The object owning the shared context: made on first need, not retried
  // after a failure; gone after PlatformDestroySharedContext.
  static TCustomContextWindows* SharedContextObject();
  // Set when any context object is destroyed: no shared context is made
  // from then until RegisterContextOpenGLWindows sets the module up again.
  static bool ContextDestroying();
  // The shared context was made (the object exists and holds a context).
  bool HasContext() const { return FContext != nullptr; }

protected:
  TCustomContextWindows() = default;
  void DoCreateBuffer() override {}

  TWindowHandle* FHWND = nullptr;  // the window given to SetWindowHandle
  void* FHDC = nullptr;            // the EGL display
  void* FContext = nullptr;        // the shared EGL context

  friend class TCustomContextWindowsClass;
};

class TContextOpenGLWindows : public TCustomContextWindows
{
  KARVONA_CLASS(TContextOpenGLWindows, TCustomContextWindows, "Karvona.Context.GLES.Windows")

public:
  void CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                        bool depthStencil) override;
  void CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil) override;
  // Nothing: only the shared object could make a context current, and the
  // EGL layer keeps it current.
  void MakeCurrent() {}

protected:
  // The default frame buffer on the target texture (with a depth buffer
  // when asked) and the translucent one.
  void DoCreateBuffer() override;
};

class TCustomContextWindowsClass : public TKarvonaContextOpenGLESClass
{
public:
  // Makes the shared context the first time it is needed; a failure is
  // raised once as "Failed to initialize context: %s" and not retried
  // before a teardown and RegisterContextOpenGLWindows.
  static void PlatformCreateSharedContext();
  static void PlatformDestroySharedContext();

  bool PlatformIsContextAvailable() const override;
  void PlatformSetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch) const override;
  TContextShaderArch PlatformGetShaderArch() const override { return TContextShaderArch::GLSL; }
  int PlatformMaxLightCount() const override { return 32; }
  TContextStyles PlatformStyle() const override { return {TContextStyle::RenderTargetFlipped}; }
  bool PlatformTextureCompressionAllowed() const override;
};

class TContextOpenGLWindowsClass : public TContext3DClassOf<TContextOpenGLWindows, TCustomContextWindowsClass>
{
public:
  // Makes the shared context when needed; true only when it exists.
  bool Valid() const override;
};

// The class registered with the context manager.
const TContextOpenGLWindowsClass& ContextOpenGLWindowsClass();

// Registers the class as the default context class, with its log lines,
// and ends a teardown: the next need makes the shared context again.
void RegisterContextOpenGLWindows();
// Frees the linked programs and the compiled shaders, then releases the
// shared context; the class stays registered.
void UnregisterContextOpenGLWindows();
