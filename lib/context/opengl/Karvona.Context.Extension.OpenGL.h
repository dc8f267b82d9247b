// The extension list read from glGetString.
#pragma once

#include "lib/context/Karvona.Context.Extension.h"

class TOpenGLExtensions : public TExtensions
{
public:
  // The value of ExtensionsClass for this class.
  static std::unique_ptr<TExtensions> Make();

protected:
  // The GL_EXTENSIONS text split at single blanks (two blanks in a row give
  // an empty name); nothing when the driver reports an error.
  void LoadExtensions() override;
  friend void SplitExtensionText(TOpenGLExtensions& extensions, const char* text);
};

// Adds the names of a GL_EXTENSIONS text as LoadExtensions does.
void SplitExtensionText(TOpenGLExtensions& extensions, const char* text);
