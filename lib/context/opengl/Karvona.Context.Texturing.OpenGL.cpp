#include "lib/context/opengl/Karvona.Context.Texturing.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>

namespace
{
// GL value of each TPixelFormatEx, in enumeration order. Some rows are
// deliberately loose: RGBA16 is a half-float format, the packed platform
// formats take the plain BGR/BGRA transfer values.
constexpr std::array<intptr_t, PixelFormatExCount> PixelFormatValues = {
  0,  // None
  0x1907,  // RGB
  0x1908,  // RGBA
  0x80E0,  // BGR
  0x80E1,  // BGRA
  0x881A,  // RGBA16
  0x80E0,  // BGR_565
  0x80E1,  // BGRA4
  0x80E0,  // BGR4
  0x80E1,  // BGR5_A1
  0x80E0,  // BGR5
  0x80E1,  // BGR10_A2
  0x1908,  // RGB10_A2
  0x1909,  // L
  0x190A,  // LA
  0x190A,  // LA4
  0x1909,  // L16
  0x1906,  // Alpha
  0x822D,  // R16F
  0x822F,  // RG16F
  0x881A,  // RGBA16F
  0x822E,  // R32F
  0x8230,  // RG32F
  0x8814,  // RGBA32F
  0x1903,  // R
  0x8229,  // R8
  0x8F94,  // R8_SNORM
  0x8D94,  // RedInteger
  0x8232,  // R8UI
  0x8231,  // R8I
  0x8234,  // R16UI
  0x8233,  // R16I
  0x8236,  // R32UI
  0x8235,  // R32I
  0x8227,  // RG
  0x822B,  // RG8
  0x8F95,  // RG8_SNORM
  0x8228,  // RGInteger
  0x8238,  // RG8UI
  0x8237,  // RG8I
  0x823A,  // RG16UI
  0x8239,  // RG16I
  0x823C,  // RG32UI
  0x823B,  // RG32I
  0x8051,  // RGB8
  0x8C41,  // SRGB8
  0x8D62,  // RGB565
  0x8F96,  // RGB8_SNORM
  0x8C3A,  // R11F_G11F_B10F
  0x8C3D,  // RGB9_E5
  0x881B,  // RGB16F
  0x8815,  // RGB32F
  0x8D98,  // RGBInteger
  0x8D7D,  // RGB8UI
  0x8D8F,  // RGB8I
  0x8D77,  // RGB16UI
  0x8D89,  // RGB16I
  0x8D71,  // RGB32UI
  0x8D83,  // RGB32I
  0x8058,  // RGBA8
  0x8C43,  // SRGB8_ALPHA8
  0x8F97,  // RGBA8_SNORM
  0x8057,  // RGB5_A1
  0x8056,  // RGBA4
  0x8D99,  // RGBAInteger
  0x8D7C,  // RGBA8UI
  0x8D8E,  // RGBA8I
  0x906F,  // RGB10_A2UI
  0x8D76,  // RGBA16UI
  0x8D88,  // RGBA16I
  0x8D82,  // RGBA32I
  0x8D70,  // RGBA32UI
  0x1901,  // StencilIndex
  0x1902,  // Depth
  0x81A5,  // Depth16
  0x81A6,  // Depth24
  0x81A7,  // Depth32
  0x88F0,  // Depth24Stencil8
  0x8CAD,  // Depth32Stencil8
  0x84F9,  // DepthStencil
};

constexpr std::array<intptr_t, 29> IntegerFormatValues = {
  GL_RG_INTEGER, GL_R8I,      GL_R8UI,     GL_R16I,     GL_R16UI,       GL_R32I,        GL_R32UI,      GL_RG8I,
  GL_RG8UI,      GL_RG16I,    GL_RG16UI,   GL_RG32I,    GL_RG32UI,      GL_RGBA32UI,    GL_RGB32UI,    GL_RGBA16UI,
  GL_RGB16UI,    GL_RGBA8UI,  GL_RGB8UI,   GL_RGBA32I,  GL_RGB32I,      GL_RGBA16I,     GL_RGB16I,     GL_RGBA8I,
  GL_RGB8I,      GL_RED_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER, GL_RGB10_A2UI};

constexpr std::array<intptr_t, 5> WrapValues = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                                GL_MIRRORED_REPEAT};

constexpr std::array<intptr_t, KarvonaTextureDataTypeCount> DataTypeValues = {
  GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT,   GL_UNSIGNED_SHORT, GL_INT,     GL_UNSIGNED_INT,
  GL_FLOAT, GL_HALF_FLOAT,   GL_2_BYTES, GL_3_BYTES,        GL_4_BYTES, GL_DOUBLE};

template <size_t N, class TEnum>
intptr_t ValueOf(const std::array<intptr_t, N>& values, TEnum value)
{
  const auto index = static_cast<size_t>(value);
  return index < N ? values[index] : 0;
}
} // namespace

intptr_t TOpenGLPixelFormatExHelper::PlatformToValue(TPixelFormatEx format) const
{
  return ValueOf(PixelFormatValues, format);
}

bool TOpenGLPixelFormatExHelper::PlatformIsIntegerTexture(intptr_t value) const
{
  return std::find(IntegerFormatValues.begin(), IntegerFormatValues.end(), value) != IntegerFormatValues.end();
}

intptr_t TOpenGLKarvonaTextureWrapHelper::PlatformToValue(TKarvonaTextureWrap wrap) const
{
  return ValueOf(WrapValues, wrap);
}

intptr_t TOpenGLKarvonaTextureDataTypeHelper::PlatformToValue(TKarvonaTextureDataType type) const
{
  return ValueOf(DataTypeValues, type);
}
