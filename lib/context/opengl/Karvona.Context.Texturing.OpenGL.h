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

// GL target and binding query of a texture kind (2D for unlisted values).
void TextureTargetOf(TKarvonaTextureKind kind, uint32_t& target, uint32_t& binding);
bool IsVolumeTexture(TKarvonaTextureKind kind);

// Clear, mip maps, read-back and the texture-bitmap uploads on OpenGL.
class TOpenGLKarvonaTextureOperations : public TKarvonaTextureOperations
{
public:
  void GetBindingAndKind(const TKarvonaTexture& texture, uint32_t& binding, uint32_t& kind) const override;
  void Clear(TKarvonaTexture& texture) const override;
  void GenerateMipMap(TKarvonaTexture& texture) const override;
  void RequestTextureData(TKarvonaTexture& texture, std::vector<uint8_t>& bytes, int64_t& size,
                          int level) const override;
  void UpdateBuffer(TKarvonaTextureBitmap& bitmap, const void* buffer, int64_t size) const override;
  void UpdateCubeMapFace(TKarvonaTextureBitmap& bitmap, TKarvonaCubeMapFace side, TTexture& texture,
                         const void* bits) const override;
  void Update3DSlice(TKarvonaTextureBitmap& bitmap, int slices, const void* buffer, int64_t size) const override;
};
