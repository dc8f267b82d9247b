// The engine's texture vocabulary (pixel formats, kinds, data types, wrap
// modes) and the texture bitmap that carries a texture's settings with its
// pixels.
#pragma once

#include "platform/rtl/Lifetime.h"
#include "platform/rtl/NamedLock.h"

#include "platform/fmx/Texture.h"
#include "platform/fmx/Types3D.h"

#include "platform/math/AlphaColor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <string_view>

// Internal and transfer pixel formats. The first 24 share their ordinals
// with the platform's TPixelFormat (17, the platform's A, is Alpha here).
enum class TPixelFormatEx : uint8_t
{
  None = 0,
  RGB,
  RGBA,
  BGR,
  BGRA,
  RGBA16,
  BGR_565,
  BGRA4,
  BGR4 = 8,
  BGR5_A1,
  BGR5,
  BGR10_A2,
  RGB10_A2,
  L,
  LA,
  LA4,
  L16 = 16,
  Alpha,
  R16F,
  RG16F,
  RGBA16F,
  R32F,
  RG32F,
  RGBA32F,
  R = 24,
  R8,
  R8_SNORM,
  RedInteger,
  R8UI,
  R8I,
  R16UI,
  R16I,
  R32UI = 32,
  R32I,
  RG,
  RG8,
  RG8_SNORM,
  RGInteger,
  RG8UI,
  RG8I,
  RG16UI = 40,
  RG16I,
  RG32UI,
  RG32I,
  RGB8,
  SRGB8,
  RGB565,
  RGB8_SNORM,
  R11F_G11F_B10F = 48,
  RGB9_E5,
  RGB16F,
  RGB32F,
  RGBInteger,
  RGB8UI,
  RGB8I,
  RGB16UI,
  RGB16I = 56,
  RGB32UI,
  RGB32I,
  RGBA8,
  SRGB8_ALPHA8,
  RGBA8_SNORM,
  RGB5_A1,
  RGBA4,
  RGBAInteger = 64,
  RGBA8UI,
  RGBA8I,
  RGB10_A2UI,
  RGBA16UI,
  RGBA16I,
  RGBA32I,
  RGBA32UI,
  StencilIndex = 72,
  Depth,
  Depth16,
  Depth24,
  Depth32,
  Depth24Stencil8,
  Depth32Stencil8,
  DepthStencil,
};
inline constexpr int PixelFormatExCount = 80;

enum class TKarvonaTextureKind : uint8_t
{
  Texture2D,
  Texture3D,
  CubeMap,
  ImageTexture3D,
  Array2D,
};

// The component type of transferred pixels.
enum class TKarvonaTextureDataType : uint8_t
{
  dtByte,
  dtUnsignedByte,
  dtShort,
  dtUnsignedShort,
  dtInt,
  dtUnsignedInt,
  dtFloat,
  dtHalfFloat,
  dt2Bytes,
  dt3Bytes,
  dt4Bytes,
  dtDouble,
};
inline constexpr int KarvonaTextureDataTypeCount = 12;

// Addressing at a texture's edges, per coordinate.
enum class TKarvonaTextureWrap : uint8_t
{
  Clamp,
  ClampToEdge,
  ClampToBorder,
  Repeated,
  MirroredRepeat,
};

// Bytes of one pixel per format, each component at its natural width.
extern const std::array<int32_t, PixelFormatExCount> PixelFormatExSizes;

// Translation of pixel formats. The graphics API's values come from the
// registered implementation (HelperClass), which the graphics module's
// start-up routine installs; everything else is fixed vocabulary.
class TPixelFormatExHelper
{
public:
  virtual ~TPixelFormatExHelper() = default;
  virtual intptr_t PlatformToValue(TPixelFormatEx format) const = 0;
  virtual bool PlatformIsIntegerTexture(intptr_t value) const = 0;

  // The implementation; null until the graphics module is started.
  static const TPixelFormatExHelper* HelperClass;

  static intptr_t ToValue(TPixelFormatEx format);
  // The platform format taken as the TPixelFormatEx of the same ordinal.
  static intptr_t ToValue(TPixelFormat format);
  // Values 0 to 23; any other raises Exception "failed to convert to
  // TPixelFormat: %s is only valid in TPixelFormatEx".
  static TPixelFormat ToPixelFormat(TPixelFormatEx format);
  // The transfer (base) format of an internal format.
  static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx format);
  // The transfer data type of an internal format.
  static TKarvonaTextureDataType GetCorrespondingDataType(TPixelFormatEx format);
  // The transfer format to use with internal format comp when format is
  // asked for: a BGR or BGRA request becomes comp's base format for the
  // formats whose channel order differs; other mismatches are logged and
  // kept.
  static TPixelFormatEx CompatibleFormat(TPixelFormatEx comp, TPixelFormatEx format);
  // The enumeration name; "?" outside the enumeration.
  static std::string ToString(TPixelFormatEx format);
  static bool IsIntegerTexture(TPixelFormatEx format);
  // For a graphics-API internal-format value.
  static bool IsIntegerTexture(intptr_t value);
  // Whether the format describes a transfer layout (a texture bitmap's Format).
  static bool IsBaseFormat(TPixelFormatEx format);
};

class TKarvonaTextureWrapHelper
{
public:
  virtual ~TKarvonaTextureWrapHelper() = default;
  virtual intptr_t PlatformToValue(TKarvonaTextureWrap wrap) const = 0;

  static const TKarvonaTextureWrapHelper* HelperClass;
  static intptr_t ToValue(TKarvonaTextureWrap wrap);
};

class TKarvonaTextureDataTypeHelper
{
public:
  virtual ~TKarvonaTextureDataTypeHelper() = default;
  virtual intptr_t PlatformToValue(TKarvonaTextureDataType type) const = 0;

  static const TKarvonaTextureDataTypeHelper* HelperClass;
  static intptr_t ToValue(TKarvonaTextureDataType type);
  // "Byte", "UnsignedByte", ... "Double"; "?" outside the enumeration.
  static std::string ToString(TKarvonaTextureDataType type);
  // Bytes of one component; 0 outside the enumeration.
  static int ComponentSize(TKarvonaTextureDataType type);
};

// "clamp", "clamp_to_edge", "clamp_to_border", "repeat" or
// "mirrored_repeat", ignoring letter case and characters up to the blank
// around it; any other text, the empty one included, gives ClampToEdge.
TKarvonaTextureWrap StrToTextureWrap(std::string_view text);

enum class TKarvonaCubeMapFace : uint8_t
{
  PositiveX,
  NegativeX,
  PositiveY,
  NegativeY,
  PositiveZ,
  NegativeZ,
};

// A texture bitmap's pixel buffer, shared with the textures assigned from
// it, so no texture reads a buffer its bitmap has replaced or freed.
using TKarvonaPixelBuffer = std::shared_ptr<std::vector<uint8_t>>;

class TKarvonaTextureBitmap;
class TMemoryStream;

// The engine's GPU texture: the platform texture plus the engine's storage
// settings. The graphics module creates and fills its GPU object.
class TKarvonaTexture : public TTexture
{
  KARVONA_CLASS(TKarvonaTexture, TTexture, "Karvona.Context.Texturing")

public:
  TKarvonaTexture() = default;

  TKarvonaTextureKind Kind = TKarvonaTextureKind::Texture2D;
  // Negative: unit 0.
  int TextureUnit = -1;
  TPixelFormatEx Components = TPixelFormatEx::RGBA8;
  TPixelFormatEx Format = TPixelFormatEx::BGRA;
  TKarvonaTextureDataType DataType = TKarvonaTextureDataType::dtUnsignedByte;
  TKarvonaTextureWrap WrapS = TKarvonaTextureWrap::Repeated;
  TKarvonaTextureWrap WrapT = TKarvonaTextureWrap::Repeated;
  TKarvonaTextureWrap WrapR = TKarvonaTextureWrap::Repeated;
  TAlphaColorF BorderColor{0, 0, 0, 0};
  int Depth = 0;
  // The engine's copy of the style: taking pixels from a bitmap resets the
  // platform style, so filtering decides on both.
  TTextureStyles StyleEx;
  bool ImageAccessable = false;
  int MipMapLevels = 0;
  int CurrentMipMapLevel = 0;
  TKarvonaCubeMapFace AttachedCubeMapFace = TKarvonaCubeMapFace::PositiveX;
  bool IsCompressed = false;
  // The pixels of the bitmap this texture was assigned from, shared.
  TKarvonaPixelBuffer Buffer;

  // The API values to create and fill the texture with.
  void GetFormatAndType(uint32_t& comps, uint32_t& format, uint32_t& dataType) const;
  // Bytes of one texel as the graphics API transfers it: the transfer
  // format's components at the data type's width.
  int64_t TransferBytesPerTexel() const;

  // The graphics module's operations (see TKarvonaTextureOperations).
  void GetBindingAndKind(uint32_t& binding, uint32_t& kind) const;
  // Zeroes the texture's levels; nothing without a GPU object.
  void Clear();
  // Rebuilds the mip-map chain from level 0; nothing without a GPU object.
  void GenerateMipMap();
  // Reads one level back; without a GPU object bytes and size become empty.
  // Failures raise; the answer is always False (kept for callers).
  bool RequestTextureData(std::vector<uint8_t>& bytes, int64_t& size, int level);

  // The settings of another engine texture; pixels are not copied.
  void AssignSettings(const TKarvonaTexture& source);
  // A texture bitmap's settings, sharing its buffer; pixels are not copied.
  void AssignSettings(const TKarvonaTextureBitmap& source);
  // A texture bitmap's settings and buffer, then the platform's upload.
  void Assign(const TBitmap& bitmap) override;
  using TTexture::Assign;
};

enum class TKarvonaTextureBitmapState : uint8_t
{
  bsCreating,
  bsDestroying,
  bsUpdating,
};
using TKarvonaTextureBitmapStates = TEnumSet<TKarvonaTextureBitmapState>;

// A bitmap that carries the engine's texture settings and, when its pixels
// do not fit the platform's 32-bit bitmap, a pixel buffer of its own.
// Configure it between BeginSetup and EndSetup (in a finally block), so the
// buffer is sized once for the final settings.
class TKarvonaTextureBitmap : public TTextureBitmap
{
public:
  TKarvonaTextureBitmap() { FState.Exclude(TKarvonaTextureBitmapState::bsCreating); }
  TKarvonaTextureBitmap(int width, int height) : TTextureBitmap(width, height)
  {
    FState.Exclude(TKarvonaTextureBitmapState::bsCreating);
  }
  ~TKarvonaTextureBitmap() override;

  // Ends first thing in the destructor: an upload that resizes the bitmap
  // (whose change handler may free it, or what owns it) looks again here.
  const TLifetime& Lifetime() const { return FLifetime; }

  // The settings (unless ProtectFormatSettings keeps this bitmap's
  // Components, Format and DataType) and the pixels.
  void Assign(const TBitmap& source) override;
  // Ignored while the bitmap's canvas is inside a scene (a frame may still
  // draw with the texture), except when the bitmap is being destroyed.
  void DestroyResources() override;

protected:
  void Farewell() noexcept override
  {
    FLifetime.End();
    TTextureBitmap::Farewell();
  }

public:

  void BeginSetup();
  // The last matching end sizes the buffer.
  void EndSetup();
  TKarvonaTextureBitmapStates State() const { return FState; }
  bool IsUpdating() const { return FState.Contains(TKarvonaTextureBitmapState::bsUpdating); }

  TPixelFormatEx Format() const { return FFormat; }
  // Base formats only; others raise Exception "invalid texture format".
  // The platform bitmap then gets a new, empty store tagged with the
  // platform pixel format of the same ordinal.
  void SetFormat(TPixelFormatEx value);
  // A new, empty platform store tagged with value: the pixels are gone.
  void SetPixelFormat(TPixelFormat value);
  TPixelFormatEx Components() const { return FComponents; }
  void SetComponents(TPixelFormatEx value);
  TKarvonaTextureDataType DataType() const { return FDataType; }
  void SetDataType(TKarvonaTextureDataType value);
  TKarvonaCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
  // Also written into the engine texture, which is made when there is none.
  void SetAttachedCubeMapFace(TKarvonaCubeMapFace value);
  // Depth slices of width x height each.
  void Set3DSize(int width, int height, int depth);
  // The bitmap's texture as an engine texture, made when there is none;
  // raises EInvalidCast when it is another kind of texture (or none can be
  // made).
  TKarvonaTexture& KarvonaTexture();
  // The buffer and its size; null and 0 while the platform bitmap holds the
  // pixels.
  const TKarvonaPixelBuffer& Buffer() const { return FBuffer; }
  int64_t BufferSize() const { return FBuffer ? static_cast<int64_t>(FBuffer->size()) : 0; }
  // Sizes the buffer for the current settings now.
  void ValidateBuffer() { ReallocBuffer(); }

  // The pixels are never kept compressed: IsCompressed stays false (writing
  // it changes nothing), there is no compressed copy, and the conversions
  // have nothing to do; Recompress and Decompress still wait for the
  // bitmap's lock, so a caller is ordered after a change in progress.
  bool IsCompressed() const { return false; }
  void SetIsCompressed(bool) {}
  TMemoryStream* CompressedData() const { return nullptr; }
  void ClearAfterCompression() {}
  void Recompress();
  void Decompress();

  TKarvonaTextureKind Kind = TKarvonaTextureKind::Texture2D;
  TTextureFilter MinFilter = TTextureFilter::Linear;
  TTextureFilter MagFilter = TTextureFilter::Linear;
  TKarvonaTextureWrap WrapS = TKarvonaTextureWrap::ClampToEdge;
  TKarvonaTextureWrap WrapT = TKarvonaTextureWrap::ClampToEdge;
  TKarvonaTextureWrap WrapR = TKarvonaTextureWrap::ClampToEdge;
  TTextureStyles Style;
  TAlphaColorF BorderColor{0, 0, 0, 0};
  int Depth = 0;
  bool ProtectFormatSettings = false;
  int MipMapLevels = 0;

  // Uploads through the graphics module (see TKarvonaTextureOperations).
  void UpdateBuffer(const void* buffer, int64_t size);
  void UpdateCubeMapFace(TKarvonaCubeMapFace side, TTexture& texture, const void* bits, int pitch);
  // Copies a bitmap into one face of this cube map; nothing when this bitmap
  // is not a cube map. Any bitmap is taken, plain ones too: faces are often
  // loaded as such, and ignoring them would leave the map silently empty. An
  // engine bitmap with a buffer of its own uploads from that buffer (so float
  // faces keep their floats); any other is mapped, and an empty one leaves
  // the face as it is.
  void UpdateCubeMapFace(TKarvonaCubeMapFace side, TBitmap& bitmap);
  void Update3DSlice(int slices, const void* buffer, int64_t size);

  // The bitmap's texture when there is none yet or it has a GPU handle,
  // else null.
  TTexture* TextureReference();
  // Releases the bitmap's resources and answers texture (owned elsewhere,
  // never freed here) as the bitmap's texture.
  void SetTextureReference(TTexture* texture);
  // Forgets the referenced texture without freeing it.
  void UnsetTextureReference();

private:
  // Sizes the buffer for the settings (64-bit); frees it when the platform
  // bitmap can hold the pixels or the kind is a volume.
  void ReallocBuffer();

  TKarvonaTextureBitmapStates FState{TKarvonaTextureBitmapState::bsCreating};
  TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
  TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
  TKarvonaTextureDataType FDataType = TKarvonaTextureDataType::dtUnsignedByte;
  TKarvonaCubeMapFace FAttachedCubeMapFace = TKarvonaCubeMapFace::PositiveX;
  // The bitmap's monitor: settings, depth and the texture reference.
  TNamedRecursiveMutex FLock{"a texture bitmap's lock"};
  int FSetupCount = 0;
  TKarvonaPixelBuffer FBuffer;
  TLifetime FLifetime;
};

// What the graphics module does with engine textures' GPU objects: clear,
// mip maps, read-back and the three uploads of a texture bitmap. Each
// operation restores the texture binding it found, also when it raises.
class TKarvonaTextureOperations
{
public:
  virtual ~TKarvonaTextureOperations() = default;
  virtual void GetBindingAndKind(const TKarvonaTexture& texture, uint32_t& binding, uint32_t& kind) const = 0;
  virtual void Clear(TKarvonaTexture& texture) const = 0;
  virtual void GenerateMipMap(TKarvonaTexture& texture) const = 0;
  virtual void RequestTextureData(TKarvonaTexture& texture, std::vector<uint8_t>& bytes, int64_t& size,
                                  int level) const = 0;
  virtual void UpdateBuffer(TKarvonaTextureBitmap& bitmap, const void* buffer, int64_t size) const = 0;
  virtual void UpdateCubeMapFace(TKarvonaTextureBitmap& bitmap, TKarvonaCubeMapFace side, TTexture& texture,
                                 const void* bits) const = 0;
  virtual void Update3DSlice(TKarvonaTextureBitmap& bitmap, int slices, const void* buffer, int64_t size) const = 0;

  // The implementation; null until the graphics module is started, and the
  // operations then raise Exception "no graphics module for texture operations".
  static const TKarvonaTextureOperations* Implementation;
};
