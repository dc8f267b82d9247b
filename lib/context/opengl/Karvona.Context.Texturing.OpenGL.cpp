/*
 * Turns the engine's texture enumerations into OpenGL values by table lookup and carries out the
 * work on a texture's pixels: clearing, mipmap generation, read-back and uploads. An operation
 * typically maps the texture kind to a GL target, asks the texture for its transfer format and
 * type, binds it for the duration of the GL calls and then checks for GL errors, raising an
 * exception if there is one. Nothing is remembered between calls; the GL object, size and format
 * come from the texture passed in.
 */
#include "lib/context/opengl/Karvona.Context.Texturing.OpenGL.h"

#include "lib/context/Karvona.Context.Capabilities.h"
#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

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

// Searched by value, so the order is free. It holds transfer formats such as GL_RG_INTEGER beside
// internal formats such as GL_R8I, so either sort of value can be tested.
constexpr std::array<intptr_t, 29> IntegerFormatValues = {
  GL_RG_INTEGER, GL_R8I,      GL_R8UI,     GL_R16I,     GL_R16UI,       GL_R32I,        GL_R32UI,      GL_RG8I,
  GL_RG8UI,      GL_RG16I,    GL_RG16UI,   GL_RG32I,    GL_RG32UI,      GL_RGBA32UI,    GL_RGB32UI,    GL_RGBA16UI,
  GL_RGB16UI,    GL_RGBA8UI,  GL_RGB8UI,   GL_RGBA32I,  GL_RGB32I,      GL_RGBA16I,     GL_RGB16I,     GL_RGBA8I,
  GL_RGB8I,      GL_RED_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER, GL_RGB10_A2UI};

// Indexed by the enumeration's numeric value, so the entries have to stay in its order.
constexpr std::array<intptr_t, 5> WrapValues = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                                GL_MIRRORED_REPEAT};

// A missing trailing entry would still compile and read as 0, so a new data type needs its value
// added at the matching position.
constexpr std::array<intptr_t, KarvonaTextureDataTypeCount> DataTypeValues = {
  GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT,   GL_UNSIGNED_SHORT, GL_INT,     GL_UNSIGNED_INT,
  GL_FLOAT, GL_HALF_FLOAT,   GL_2_BYTES, GL_3_BYTES,        GL_4_BYTES, GL_DOUBLE};

template <size_t N, class TEnum>
intptr_t ValueOf(const std::array<intptr_t, N>& values, TEnum value)
{
  const auto index = static_cast<size_t>(value);
  // An enumerator beyond the table gives 0. For pixel formats that is also the value of None, so a
  // caller cannot tell the two apart.
  return index < N ? values[index] : 0;
}
} // namespace

intptr_t TOpenGLPixelFormatExHelper::PlatformToValue(TPixelFormatEx format) const
{
  return ValueOf(PixelFormatValues, format);
}

bool TOpenGLPixelFormatExHelper::PlatformIsIntegerTexture(intptr_t value) const
{
  // Expects a GL value, not an enumerator: 0x8D7C, the value of RGBA8UI, is found, while 0x8058
  // for RGBA8 is not.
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

void TextureTargetOf(TKarvonaTextureKind kind, uint32_t& target, uint32_t& binding)
{
  switch (kind)
  {
  case TKarvonaTextureKind::Texture3D:
  case TKarvonaTextureKind::ImageTexture3D:
    target = GL_TEXTURE_3D, binding = GL_TEXTURE_BINDING_3D;
    break;
  case TKarvonaTextureKind::CubeMap:
    target = GL_TEXTURE_CUBE_MAP, binding = GL_TEXTURE_BINDING_CUBE_MAP;
    break;
  case TKarvonaTextureKind::Array2D:
    target = GL_TEXTURE_2D_ARRAY, binding = GL_TEXTURE_BINDING_2D_ARRAY;
    break;
  // Kinds without a case of their own are treated as plain 2D, so both outputs are set for
  // whatever kind comes in.
  default:
    target = GL_TEXTURE_2D, binding = GL_TEXTURE_BINDING_2D;
    break;
  }
}

bool IsVolumeTexture(TKarvonaTextureKind kind)
{
  // A 2D array counts as a volume because GL uploads it through the 3D calls, with the layer count
  // as depth.
  return kind == TKarvonaTextureKind::Texture3D || kind == TKarvonaTextureKind::ImageTexture3D ||
         kind == TKarvonaTextureKind::Array2D;
}

namespace
{
// Binds a texture to a target and binds the name found there again when it
// ends, also when the operation raises.
class TBindingScope
{
public:
  // The target and the binding query have to belong together, as GL_TEXTURE_2D and
  // GL_TEXTURE_BINDING_2D do; otherwise the name restored at the end would come from another
  // target. The active texture unit must not change while the scope lives, since both the query
  // and the binds act on the active unit.
  TBindingScope(GLenum target, GLenum binding, GLuint name) : FTarget(target)
  {
    glGetIntegerv(binding, &FPrevious);
    glBindTexture(target, name);
  }
  ~TBindingScope() { glBindTexture(FTarget, static_cast<GLuint>(FPrevious)); }
  // A copy would restore the old binding a second time, possibly over a later one.
  TBindingScope(const TBindingScope&) = delete;
  TBindingScope& operator=(const TBindingScope&) = delete;

private:
  GLenum FTarget;
  GLint FPrevious = 0;
};

struct TPixelStateScope
{
  TPixelStateScope(int width, int height, int depth, int bytesPerTexel)
  {
    TKarvonaContextClass::SetPixelState(width, height, depth, bytesPerTexel, 0);
  }
  // Runs on the way out of an exception as well, so a failed upload does not leave its pixel state
  // behind for the next transfer.
  ~TPixelStateScope() { TKarvonaContextClass::UnsetPixelState(); }
};

int64_t ImageBytes(const TKarvonaTexture& texture, int64_t depth)
{
  // A depth of 0 counts as one layer and a negative width or height as 0. With 4 transfer bytes
  // per texel, a 64 by 32 image at depth 0 needs 4 * 64 * 32 * 1 = 8192 bytes.
  return texture.TransferBytesPerTexel() * std::max(texture.Width(), 0) * std::max(texture.Height(), 0) *
         std::max<int64_t>(depth, 1);
}

[[noreturn]] void RaiseUploadError()
{
  RaiseContextException(nullptr, "Cannot upload texture for %s", {std::string("TKarvonaTextureBitmap")});
}

TTextureStyles AllStyles(const TKarvonaTexture& texture)
{
  // Starts from the regular styles and adds those set in StyleEx, so a style such as MipMaps
  // counts wherever it was set. The loop covers enumerator values 0 to 15.
  TTextureStyles styles = texture.Style();
  for (int i = 0; i < 16; ++i)
    if (texture.StyleEx.Contains(static_cast<TTextureStyle>(i)))
      styles.Include(static_cast<TTextureStyle>(i));
  return styles;
}

// The bitmap's texture as an engine texture with a GPU object.
TKarvonaTexture& EngineTextureOf(TKarvonaTextureBitmap& bitmap)
{
  // The cast gives null for a bitmap without a texture as well as for one holding a plain platform
  // texture, so both end in the same exception.
  auto* texture = dynamic_cast<TKarvonaTexture*>(bitmap.Texture());
  if (texture == nullptr)
    throw Exception("Invalid class typecast");
  if (texture->Handle() == 0)
    texture->Initialize();
  return *texture;
}
} // namespace

void TOpenGLKarvonaTextureOperations::GetBindingAndKind(const TKarvonaTexture& texture, uint32_t& binding,
                                                        uint32_t& kind) const
{
  // The two outputs are passed in swapped order: kind receives the GL target and binding the
  // matching query name.
  TextureTargetOf(texture.Kind, kind, binding);
}

void TOpenGLKarvonaTextureOperations::Clear(TKarvonaTexture& texture) const
{
  if (texture.Handle() == 0)
    return;
  uint32_t comps = 0, format = 0, type = 0;
  texture.GetFormatAndType(comps, format, type);
  // The version test covers drivers where the function is core, as epoxy answers 44 for OpenGL
  // 4.4. A null data pointer makes glClearTexImage fill with zeros, and the call takes the texture
  // name directly, so nothing has to be bound.
  if (epoxy_has_gl_extension("GL_ARB_clear_texture") || epoxy_gl_version() >= 44)
  {
    const int levels = std::max(texture.MipMapLevels, 1);
    for (int level = 0; level < levels; ++level)
      glClearTexImage(texture.Handle(), level, format, type, nullptr);
    return;
  }
  GLenum target = 0, binding = 0;
  TextureTargetOf(texture.Kind, target, binding);
  TBindingScope bound(target, binding, texture.Handle());
  const bool volume = IsVolumeTexture(texture.Kind);
  // For a cube map this is the size of one face, and the same zeros are uploaded to each of the
  // six.
  std::vector<uint8_t> zeros(static_cast<size_t>(ImageBytes(texture, volume ? texture.Depth : 1)));
  if (texture.Kind == TKarvonaTextureKind::CubeMap)
  {
    // The six face targets have consecutive values, so adding 0 to 5 to the positive X target
    // reaches each face.
    for (GLenum face = 0; face < 6; ++face)
      glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, texture.Width(), texture.Height(), format, type,
                      zeros.data());
  }
  else if (volume)
    glTexSubImage3D(target, texture.CurrentMipMapLevel, 0, 0, 0, texture.Width(), texture.Height(), texture.Depth,
                    format, type, zeros.data());
  else
    glTexSubImage2D(target, texture.CurrentMipMapLevel, 0, 0, texture.Width(), texture.Height(), format, type,
                    zeros.data());
}

void TOpenGLKarvonaTextureOperations::GenerateMipMap(TKarvonaTexture& texture) const
{
  if (texture.Handle() == 0)
    return;
  GLenum target = 0, binding = 0;
  TextureTargetOf(texture.Kind, target, binding);
  {
    TBindingScope bound(target, binding, texture.Handle());
    glGenerateMipmap(target);
  }
  // The binding scope has already ended here, so an error from the restoring bind is caught too.
  if (const uint32_t error = CollectGLErrors())
    throw Exception(Format("failed to request texture data [error = %d]", {error}));
}

void TOpenGLKarvonaTextureOperations::RequestTextureData(TKarvonaTexture& texture, std::vector<uint8_t>& bytes,
                                                         int64_t& size, int level) const
{
  // Emptied first, so a texture without a GPU object or of an unsupported kind leaves no stale
  // data with the caller.
  bytes.clear();
  size = 0;
  if (texture.Handle() == 0)
    return;
  // Relies on the order of the enumeration: kinds declared after Array2D are refused, and a new
  // kind placed before it would pass this test.
  if (static_cast<int>(texture.Kind) > static_cast<int>(TKarvonaTextureKind::Array2D))
    throw Exception("failed to request texture data - unsupported texture kind");
  // A cube map is read through the 2D target as one face-sized block; the GL
  // refuses it, which reports the error below.
  GLenum target = GL_TEXTURE_2D, binding = GL_TEXTURE_BINDING_2D;
  if (IsVolumeTexture(texture.Kind))
    TextureTargetOf(texture.Kind, target, binding);
  // Sized for the transfer, which may be wider than the internal format.
  size = ImageBytes(texture, IsVolumeTexture(texture.Kind) ? texture.Depth : 1);
  uint32_t comps = 0, format = 0, type = 0;
  texture.GetFormatAndType(comps, format, type);
  bytes.resize(static_cast<size_t>(size));
  {
    TBindingScope bound(target, binding, texture.Handle());
    glGetTexImage(target, level, format, type, bytes.data());
  }
  // By now bytes and size are filled in, so a caller that catches this exception must not take
  // them for image data.
  if (const uint32_t error = CollectGLErrors())
    throw Exception(Format("failed to request texture data [error = %d]", {error}));
}

void TOpenGLKarvonaTextureOperations::UpdateBuffer(TKarvonaTextureBitmap& bitmap, const void* buffer,
                                                   int64_t size) const
{
  // Cube maps are ignored without an error here; their faces are uploaded one at a time by
  // UpdateCubeMapFace.
  if (bitmap.Kind == TKarvonaTextureKind::CubeMap)
    return;
  TKarvonaTexture& texture = EngineTextureOf(bitmap);
  GLenum target = 0, binding = 0;
  TextureTargetOf(texture.Kind, target, binding);
  uint32_t comps = 0, format = 0, type = 0;
  texture.GetFormatAndType(comps, format, type);
  const bool volume = IsVolumeTexture(bitmap.Kind);
  // The 0 for flat textures goes to the pixel state as it is, while ImageBytes counts it as one
  // layer: a 16 by 16 image of 4-byte texels needs 1024 bytes.
  const int depth = volume ? texture.Depth : 0;
  // GL reads the whole image from the buffer: a short one would be over-read.
  if (buffer == nullptr || size < ImageBytes(texture, depth))
    RaiseUploadError();
  GLint previous = 0;
  glGetIntegerv(binding, &previous);
  // The clamp keeps the enum between GL_TEXTURE0 and GL_TEXTURE31: a negative unit selects 0 and
  // 40 selects 31.
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(std::clamp(texture.TextureUnit, 0, 31)));
  glBindTexture(target, texture.Handle());
  struct TRestore
  {
    GLenum Target;
    GLint Name;
    ~TRestore() { glBindTexture(Target, static_cast<GLuint>(Name)); }
  } restore{target, previous};
  TPixelStateScope pixels(texture.Width(), texture.Height(), depth,
                          PixelFormatExSizes[static_cast<size_t>(texture.Components)]);
  // The volume branch respecifies level 0 on each call, storage included. The flat branch only
  // writes into existing storage, so it depends on the texture having been allocated at this size
  // before.
  if (volume)
    glTexImage3D(target, 0, static_cast<GLint>(comps), texture.Width(), texture.Height(), depth, 0, format, type,
                 buffer);
  else
    glTexSubImage2D(target, 0, 0, 0, texture.Width(), texture.Height(), format, type, buffer);
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseUploadError();
  const TTextureStyles styles = AllStyles(texture);
  // Has to run while the texture is still bound, since GL texture parameters apply to whatever the
  // target holds.
  TKarvonaContextClass::DoSetTextureFiltering(&texture, styles, target, comps);
  if (styles.Contains(TTextureStyle::MipMaps))
  {
    // The smaller levels are computed from the image just uploaded, so this cannot move ahead of
    // the upload.
    glGenerateMipmap(target);
    if (const uint32_t error = CollectGLErrors())
      throw Exception(Format("failed to generate mipmaps by UpdateBuffer (Error = %d)", {error}));
  }
}

void TOpenGLKarvonaTextureOperations::UpdateCubeMapFace(TKarvonaTextureBitmap& bitmap, TKarvonaCubeMapFace side,
                                                        TTexture& source, const void* bits) const
{
  if (bitmap.Kind != TKarvonaTextureKind::CubeMap)
    return;
  const int edge = source.Width();
  // A power of two shares no bit with the number below it: 64 & 63 is 0 and passes, while 48 & 47
  // is 32 and is refused. The test for edge <= 0 is needed because 0 would pass the bit test.
  if (edge <= 0 || edge != source.Height() || (edge & (edge - 1)) != 0)
    throw Exception("Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be a "
                    "power of 2 (2^x).");
  if (bitmap.Width() != source.Width() || bitmap.Height() != source.Height())
  {
    // The resize tells the bitmap's change handler, which may free the cube
    // map or what owns it (a sky box's material): the upload stops there.
    const TGuarded<TKarvonaTextureBitmap> live(&bitmap);
    bitmap.SetSize(source.Width(), source.Height());
    if (!live)
      return;
  }
  // A plain platform texture is accepted here, unlike in EngineTextureOf; only a bitmap without a
  // texture raises.
  TTexture* texture = bitmap.Texture();
  if (texture == nullptr)
    throw Exception("Invalid class typecast");
  if (texture->Handle() == 0)
  {
    texture->SetTextureScale(source.TextureScale());
    texture->Initialize();
  }
  // Format, type and pixels of the source: an engine texture's own, else
  // the platform's 8-bit BGRA.
  TKarvonaTexture defaults;
  const auto* engine = dynamic_cast<const TKarvonaTexture*>(&source);
  const TKarvonaTexture& settings = engine != nullptr ? *engine : defaults;
  uint32_t comps = 0, format = 0, type = 0;
  settings.GetFormatAndType(comps, format, type);
  // No size comes with bits, so the caller has to supply a full edge by edge face in the format
  // chosen above. An engine source with its own buffer takes precedence, and that buffer's length
  // is checked.
  const void* pixels = bits;
  if (engine != nullptr && engine->Buffer)
  {
    pixels = engine->Buffer->data();
    if (static_cast<int64_t>(engine->Buffer->size()) < settings.TransferBytesPerTexel() * edge * edge)
      RaiseUploadError();
  }
  TBindingScope bound(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, texture->Handle());
  // The numeric value of side is added to the positive X target, so its enumeration has to follow
  // GL's face order: +X, -X, +Y, -Y, +Z, -Z. Only level 0 of this one face is written, and no
  // mipmaps are generated here.
  glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(side), 0, 0, 0, edge, edge, format, type,
                  pixels);
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseUploadError();
}

void TOpenGLKarvonaTextureOperations::Update3DSlice(TKarvonaTextureBitmap& bitmap, int slices, const void* buffer,
                                                    int64_t size) const
{
  if (!IsVolumeTexture(bitmap.Kind))
    return;
  TKarvonaTexture& texture = EngineTextureOf(bitmap);
  GLenum target = 0, binding = 0;
  TextureTargetOf(bitmap.Kind, target, binding);
  uint32_t comps = 0, format = 0, type = 0;
  texture.GetFormatAndType(comps, format, type);
  // The test for slices below 1 is needed because ImageBytes would count 0 as one layer. Three
  // slices of 32 by 32 texels at 4 bytes need 12288 bytes.
  if (buffer == nullptr || slices < 1 || size < ImageBytes(texture, slices))
    RaiseUploadError();
  TBindingScope bound(target, binding, texture.Handle());
  // Writing starts at slice 0, and slices beyond the given count keep their contents. A count
  // above the allocated depth is refused by GL and raised by the check below.
  glTexSubImage3D(target, 0, 0, 0, 0, texture.Width(), texture.Height(), slices, format, type, buffer);
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseUploadError();
  // Mipmaps are rebuilt after each partial upload, because the smaller levels would otherwise
  // still show the old slices.
  if (AllStyles(texture).Contains(TTextureStyle::MipMaps))
  {
    glGenerateMipmap(target);
    if (const uint32_t error = CollectGLErrors())
      throw Exception(Format("failed to generate mipmaps by Update3DSlice (Error = %d)", {error}));
  }
}
