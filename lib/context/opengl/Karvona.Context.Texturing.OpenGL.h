// OpenGL values of the texture vocabulary: the implementations of the three
// texture helpers that the start-up routine registers.
#pragma once

#include "lib/context/Karvona.Context.Texturing.h"

class TOpenGLPixelFormatExHelper : public TPixelFormatExHelper
{
public:
  intptr_t PlatformToValue(TPixelFormatEx format) const override;
  bool PlatformIsIntegerTexture(intptr_t value) const override;
};

class TOpenGLKarvonaTextureWrapHelper : public TKarvonaTextureWrapHelper
{
public:
  intptr_t PlatformToValue(TKarvonaTextureWrap wrap) const override;
};

class TOpenGLKarvonaTextureDataTypeHelper : public TKarvonaTextureDataTypeHelper
{
public:
  intptr_t PlatformToValue(TKarvonaTextureDataType type) const override;
};
