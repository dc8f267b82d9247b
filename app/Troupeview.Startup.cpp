#include "app/Troupeview.Startup.h"

#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/formats/Karvona.Formats.Registration.h"
#include "lib/materials/Karvona.Material.h"
#include "lib/scene/Karvona.Scene.Registration.h"

void StartTroupeviewModules()
{
  StartKarvonaContextOpenGL();
  RegisterMaterialClasses();
  RegisterSceneClasses();
  RegisterKarvonaFormats();
  // The animation layer installs its model services here once it exists;
  // until then models load without animation managers.
}

void StopTroupeviewModules()
{
  UnregisterSceneClasses();
  // The shared programs are freed while the GL context they live in exists.
  StopKarvonaContextOpenGL();
  UnregisterContextOpenGLWindows();
}
