#include "app/Troupeview.Startup.h"

#include "lib/animation/Karvona.Animation.Registration.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/materials/Karvona.Material.h"
#include "lib/rendering/Karvona.Filter.Custom.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Scene.Registration.h"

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
  UnregisterSceneClasses();
  TFilterManager::UnInitialize();
  // The shared programs are freed while the GL context they live in exists.
  StopKarvonaContextOpenGL();
  UnregisterContextOpenGLWindows();
}
