#include "app/Troupeview.Startup.h"

#include "lib/animation/Karvona.Animation.Registration.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/materials/Karvona.Material.h"
#include "lib/rendering/Karvona.Filter.Custom.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Scene.Registration.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepFrameMemoryBetweenFrames()
{
#if defined(__GLIBC__)
  // Fixed thresholds (setting them also stops the allocator from moving
  // them by itself): blocks up to 4 MiB come from the heap, and up to
  // 64 MiB of free memory at its top stays for the next frame.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void StartTroupeviewModules()
{
  StartKarvonaContextOpenGL();
  RegisterMaterialClasses();
  RegisterSceneClasses();
  RegisterViewportClasses();
  RegisterKarvonaFilters();
  RegisterKarvonaFormats();
  RegisterAnimationClasses();
}

void StopTroupeviewModules()
{
  UnregisterAnimationClasses();
  UnregisterSceneClasses();
  TFilterManager::UnInitialize();
  // The shared programs are freed while the GL context they live in exists.
  StopKarvonaContextOpenGL();
  UnregisterContextOpenGLWindows();
}
