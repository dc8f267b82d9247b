/*
 * Reads the driver's extension string once, splits it at blanks into a list that is sorted
 * afterwards, and stores the renderer name in upper case.
 */
#include "lib/context/opengl/Karvona.Context.Extension.OpenGL.h"

#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "platform/rtl/TextFormat.h"

#include <epoxy/gl.h>

#include <string_view>

std::unique_ptr<TExtensions> TOpenGLExtensions::Make()
{
  std::unique_ptr<TOpenGLExtensions> result(new TOpenGLExtensions());
  result->LoadExtensions();
  return result;
}

void SplitExtensionText(TOpenGLExtensions& self, const char* text)
{
  std::string_view rest = text != nullptr ? text : "";
  for (size_t blank; (blank = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(blank + 1))
    self.FExtensions.Add(rest.substr(0, blank));
  // The last name has no blank after it and is added here; a trailing blank adds nothing.
  if (!rest.empty())
    self.FExtensions.Add(rest);
}

void TOpenGLExtensions::LoadExtensions()
{
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // Core profiles reject this query, which leaves the list empty and the renderer name unread.
  if (HasGLError())
  {
    FExtensions.SetSorted(true);
    return;
  }
  SplitExtensionText(*this, text);
  FExtensions.SetSorted(true);
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  FRenderer = UpperCase(renderer != nullptr ? renderer : "");
}
