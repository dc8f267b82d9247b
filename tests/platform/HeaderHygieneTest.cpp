// Every public header of platform/ and lib/, generated ones included, must
// compile after the system window and GL headers once their macros are
// undone. This file fails to compile when a header collides with them.
#undef EGL_NO_X11 // the X11 platform on: its headers bring the most macros
#include <EGL/egl.h>
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include "platform/gl/UndoSystemMacros.h"

#include "KarvonaPublicHeaders.h"

#include <gtest/gtest.h>

TEST(HeaderHygiene, EngineNamesSurviveSystemHeaders)
{
  EXPECT_EQ(static_cast<int>(TPixelFormat::None), 0);
  EXPECT_EQ(static_cast<int>(TStencilFunc::Never), 0);
  EXPECT_EQ(static_cast<int>(TStencilFunc::Always), 7);
  EXPECT_EQ(static_cast<int>(TMultisample::None), 0);
  EXPECT_NE(TJSONKind::True, TJSONKind::False);
}
