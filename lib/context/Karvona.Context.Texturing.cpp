/*
 * Keeps fixed tables of pixel formats and component types, and moves texture settings and pixels
 * between bitmaps, textures and the graphics module. A bitmap is configured first, then EndSetup
 * sizes a byte buffer if its pixels do not take four bytes each. Assigning the bitmap to an engine
 * texture copies the settings and shares that buffer before the platform's own assignment runs.
 * Table look-ups work at any time. Translation to API values and GPU work go through static
 * pointers that must be installed first, otherwise those calls throw.
 */
#include "lib/context/Karvona.Context.Texturing.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <array>
#include <memory>

namespace
{
// Bits combined in the Flags column of the table. The enum is unscoped, so joining two flags with
// | gives an int, which is why Flags is an int.
enum TFormatFlag : uint8_t
{
  FmtInteger = 1,
  // Marks the formats that SetFormat accepts. A format can name itself as Base and still lack this
  // bit, as LA4 and L16 do.
  FmtBase = 2,
  // A BGR or BGRA transfer request becomes the base format.
  FmtSwaps = 4,
};

struct TPixelFormatExInfo
{
  std::string_view Name;
  // Bytes of one whole pixel. For the colour base formats this equals the component count (RG 2,
  // BGRA 4), so ReallocBuffer and TransferBytesPerTexel can multiply it by a component size.
  int32_t Size;
  // The layout the pixels are transferred in. It need not repeat the name's channel order: RGB8
  // gives BGR and RGBA8 gives BGRA, while RGBA32F gives RGBA.
  TPixelFormatEx Base;
  TKarvonaTextureDataType DataType;
  int Flags;
};

using F = TPixelFormatEx;
using D = TKarvonaTextureDataType;

// One row per format, in enumeration order.
constexpr std::array<TPixelFormatExInfo, PixelFormatExCount> FormatInfo = {{
  {"None", 0, F::None, D::dtUnsignedByte, 0},
  {"RGB", 3, F::RGB, D::dtUnsignedByte, FmtBase | FmtSwaps},
  {"RGBA", 4, F::RGBA, D::dtUnsignedByte, FmtBase | FmtSwaps},
  {"BGR", 3, F::BGR, D::dtUnsignedByte, FmtBase},
  {"BGRA", 4, F::BGRA, D::dtUnsignedByte, FmtBase},
  {"RGBA16", 8, F::RGBA, D::dtUnsignedShort, FmtSwaps},
  {"BGR_565", 2, F::BGR, D::dtUnsignedByte, 0},
  {"BGRA4", 2, F::BGRA, D::dtUnsignedByte, 0},
  {"BGR4", 2, F::BGR, D::dtUnsignedByte, 0},
  {"BGR5_A1", 2, F::BGRA, D::dtUnsignedByte, 0},
  {"BGR5", 2, F::BGR, D::dtUnsignedByte, 0},
  {"BGR10_A2", 4, F::BGRA, D::dtUnsignedInt, 0},
  {"RGB10_A2", 4, F::RGBA, D::dtUnsignedInt, FmtSwaps},
  {"L", 1, F::L, D::dtUnsignedByte, FmtBase},
  {"LA", 2, F::LA, D::dtUnsignedByte, FmtBase},
  {"LA4", 1, F::LA4, D::dtUnsignedByte, 0},
  {"L16", 2, F::L16, D::dtUnsignedShort, 0},
  {"Alpha", 1, F::Alpha, D::dtUnsignedByte, FmtBase},
  {"R16F", 2, F::R, D::dtHalfFloat, 0},
  {"RG16F", 4, F::RG, D::dtHalfFloat, 0},
  {"RGBA16F", 8, F::RGBA, D::dtHalfFloat, FmtSwaps},
  {"R32F", 4, F::R, D::dtFloat, 0},
  {"RG32F", 8, F::RG, D::dtFloat, 0},
  {"RGBA32F", 16, F::RGBA, D::dtFloat, FmtSwaps},
  {"R", 1, F::R, D::dtUnsignedByte, FmtBase},
  {"R8", 1, F::R, D::dtUnsignedByte, 0},
  {"R8_SNORM", 1, F::R, D::dtByte, 0},
  {"RedInteger", 1, F::RedInteger, D::dtInt, FmtInteger | FmtBase},
  {"R8UI", 1, F::RedInteger, D::dtUnsignedByte, FmtInteger},
  {"R8I", 1, F::RedInteger, D::dtByte, FmtInteger},
  {"R16UI", 2, F::RedInteger, D::dtUnsignedShort, FmtInteger},
  {"R16I", 2, F::RedInteger, D::dtShort, FmtInteger},
  {"R32UI", 4, F::RedInteger, D::dtUnsignedInt, FmtInteger},
  {"R32I", 4, F::RedInteger, D::dtInt, FmtInteger},
  {"RG", 2, F::RG, D::dtUnsignedByte, FmtBase},
  {"RG8", 2, F::RG, D::dtUnsignedByte, 0},
  {"RG8_SNORM", 2, F::RG, D::dtByte, 0},
  {"RGInteger", 2, F::RGInteger, D::dtInt, FmtInteger | FmtBase},
  {"RG8UI", 2, F::RGInteger, D::dtUnsignedByte, FmtInteger},
  {"RG8I", 2, F::RGInteger, D::dtByte, FmtInteger},
  {"RG16UI", 4, F::RGInteger, D::dtUnsignedShort, FmtInteger},
  {"RG16I", 4, F::RGInteger, D::dtShort, FmtInteger},
  {"RG32UI", 8, F::RGInteger, D::dtUnsignedInt, FmtInteger},
  {"RG32I", 8, F::RGInteger, D::dtInt, FmtInteger},
  {"RGB8", 3, F::BGR, D::dtUnsignedByte, FmtSwaps},
  {"SRGB8", 3, F::RGB, D::dtUnsignedByte, FmtSwaps},
  {"RGB565", 2, F::RGB, D::dtUnsignedByte, FmtSwaps},
  {"RGB8_SNORM", 3, F::RGB, D::dtByte, FmtSwaps},
  {"R11F_G11F_B10F", 4, F::RGB, D::dtHalfFloat, FmtSwaps},
  {"RGB9_E5", 4, F::RGB, D::dtFloat, FmtSwaps},
  {"RGB16F", 6, F::RGB, D::dtHalfFloat, FmtSwaps},
  {"RGB32F", 12, F::RGB, D::dtFloat, FmtSwaps},
  {"RGBInteger", 3, F::RGBInteger, D::dtInt, FmtInteger | FmtBase | FmtSwaps},
  {"RGB8UI", 3, F::RGBInteger, D::dtUnsignedByte, FmtInteger | FmtSwaps},
  {"RGB8I", 3, F::RGBInteger, D::dtByte, FmtInteger | FmtSwaps},
  {"RGB16UI", 6, F::RGBInteger, D::dtUnsignedShort, FmtInteger | FmtSwaps},
  {"RGB16I", 6, F::RGBInteger, D::dtShort, FmtInteger | FmtSwaps},
  {"RGB32UI", 12, F::RGBInteger, D::dtUnsignedInt, FmtInteger | FmtSwaps},
  {"RGB32I", 12, F::RGBInteger, D::dtInt, FmtInteger | FmtSwaps},
  {"RGBA8", 4, F::BGRA, D::dtUnsignedByte, FmtSwaps},
  {"SRGB8_ALPHA8", 4, F::RGBA, D::dtUnsignedByte, FmtSwaps},
  {"RGBA8_SNORM", 4, F::RGBA, D::dtByte, FmtSwaps},
  {"RGB5_A1", 2, F::RGBA, D::dtUnsignedByte, FmtSwaps},
  {"RGBA4", 2, F::RGBA, D::dtUnsignedByte, FmtSwaps},
  {"RGBAInteger", 4, F::RGBAInteger, D::dtInt, FmtInteger | FmtBase | FmtSwaps},
  {"RGBA8UI", 4, F::RGBAInteger, D::dtUnsignedByte, FmtInteger | FmtSwaps},
  {"RGBA8I", 4, F::RGBAInteger, D::dtByte, FmtInteger | FmtSwaps},
  {"RGB10_A2UI", 4, F::RGBAInteger, D::dtUnsignedInt, FmtInteger | FmtSwaps},
  {"RGBA16UI", 8, F::RGBAInteger, D::dtUnsignedShort, FmtInteger | FmtSwaps},
  {"RGBA16I", 8, F::RGBAInteger, D::dtShort, FmtInteger | FmtSwaps},
  {"RGBA32I", 16, F::RGBAInteger, D::dtInt, FmtInteger | FmtSwaps},
  {"RGBA32UI", 16, F::RGBAInteger, D::dtUnsignedInt, FmtInteger | FmtSwaps},
  {"StencilIndex", 4, F::StencilIndex, D::dtUnsignedByte, FmtBase},
  {"Depth", 1, F::Depth, D::dtUnsignedByte, FmtBase},
  {"Depth16", 2, F::Depth, D::dtUnsignedShort, 0},
  {"Depth24", 3, F::Depth, D::dtUnsignedInt, 0},
  {"Depth32", 4, F::Depth, D::dtFloat, 0},
  {"Depth24Stencil8", 4, F::DepthStencil, D::dtUnsignedInt, 0},
  {"Depth32Stencil8", 5, F::DepthStencil, D::dtFloat, 0},
  {"DepthStencil", 1, F::DepthStencil, D::dtUnsignedInt, FmtBase},
}};

// The highest ordinal shared with TPixelFormat, 23. ToPixelFormat refuses everything above it.
constexpr int LastPlatformFormat = static_cast<int>(TPixelFormatEx::RGBA32F);

// Finds a row by using the ordinal as index, so a row out of place would silently describe another
// format. A value cast from outside the enumeration gives null, and callers choose their own
// fallback. The pointer refers to the constant table and stays valid.
const TPixelFormatExInfo* InfoOf(TPixelFormatEx format)
{
  const auto index = static_cast<size_t>(format);
  return index < FormatInfo.size() ? &FormatInfo[index] : nullptr;
}

struct TDataTypeInfo
{
  std::string_view Name;
  int Size;
};

// Indexed by ordinal, like the format table: dtHalfFloat is 7, and row 7 holds 2 bytes. A new data
// type needs its row at the same position and a higher KarvonaTextureDataTypeCount.
constexpr std::array<TDataTypeInfo, KarvonaTextureDataTypeCount> DataTypeInfo = {{
  {"Byte", 1}, {"UnsignedByte", 1}, {"Short", 2}, {"UnsignedShort", 2}, {"Int", 4}, {"UnsignedInt", 4},
  {"Float", 4}, {"HalfFloat", 2}, {"2Bytes", 2}, {"3Bytes", 3}, {"4Bytes", 4}, {"Double", 8},
}};

// Turns a helper pointer that is not installed yet into an exception instead of a null
// dereference. The helper stays owned by whoever installed it.
template <class THelper>
const THelper& Registered(const THelper* helper)
{
  if (helper == nullptr)
    throw EInvalidOperation("no graphics implementation of the texture helpers is started");
  return *helper;
}
} // namespace

// Copied from the Size column, so the exported sizes cannot drift from the table. Callers index it
// directly with a format's ordinal and get no range check.
const std::array<int32_t, PixelFormatExCount> PixelFormatExSizes = [] {
  std::array<int32_t, PixelFormatExCount> sizes{};
  for (size_t i = 0; i < sizes.size(); ++i)
    sizes[i] = FormatInfo[i].Size;
  return sizes;
}();

// These three pointers own nothing. They are set to null before any dynamic initialisation runs,
// so an installation made during start-up is not overwritten by these lines.
const TPixelFormatExHelper* TPixelFormatExHelper::HelperClass = nullptr;
const TKarvonaTextureWrapHelper* TKarvonaTextureWrapHelper::HelperClass = nullptr;
const TKarvonaTextureDataTypeHelper* TKarvonaTextureDataTypeHelper::HelperClass = nullptr;

intptr_t TPixelFormatExHelper::ToValue(TPixelFormatEx format) { return Registered(HelperClass).PlatformToValue(format); }

intptr_t TPixelFormatExHelper::ToValue(TPixelFormat format)
{
  return ToValue(static_cast<TPixelFormatEx>(static_cast<int>(format)));
}

// Numbers 0 to 23 are carried over unchanged: RGBA32F (23) passes, R (24) throws with its name in
// the message.
TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx format)
{
  if (static_cast<int>(format) > LastPlatformFormat)
    throw Exception(Format("failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx", {ToString(format)}));
  return static_cast<TPixelFormat>(static_cast<int>(format));
}

// An ordinal outside the table gives None rather than an exception.
TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx format)
{
  const TPixelFormatExInfo* info = InfoOf(format);
  return info ? info->Base : TPixelFormatEx::None;
}

// An ordinal outside the table falls back to dtUnsignedByte, so the answer alone does not show
// that the format was unknown.
TKarvonaTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx format)
{
  const TPixelFormatExInfo* info = InfoOf(format);
  return info ? info->DataType : TKarvonaTextureDataType::dtUnsignedByte;
}

// Some examples: RGBA16F with BGRA gives RGBA, RGBA8UI with BGRA gives RGBAInteger, and RGB8 with
// BGRA gives BGR, so the number of channels can change too. R8 with BGRA has no swap flag and a
// different base, so the mismatch is logged and BGRA is returned.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx comp, TPixelFormatEx format)
{
  // Requests other than BGR and BGRA pass through unchecked, even when they do not suit comp.
  if (format != TPixelFormatEx::BGR && format != TPixelFormatEx::BGRA)
    return format;
  const TPixelFormatExInfo* info = InfoOf(comp);
  const TPixelFormatEx base = GetCorrespondingFormat(comp);
  // Tested before the comparison below, so a replaced request is not logged as a mismatch. An
  // unknown comp has no row, skips this branch and ends in the log with base None.
  if (info != nullptr && (info->Flags & FmtSwaps) != 0)
    return base;
  if (base != format)
    Log.d(Format("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s (expected) "
                 "(expected basis formats is different)",
                 {ToString(format), ToString(base)}));
  return format;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx format)
{
  const TPixelFormatExInfo* info = InfoOf(format);
  return info ? std::string(info->Name) : "?";
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx format)
{
  const TPixelFormatExInfo* info = InfoOf(format);
  return info != nullptr && (info->Flags & FmtInteger) != 0;
}

// Asks the installed helper, so unlike the overload for TPixelFormatEx it throws until one is
// installed. A scoped enumeration value does not convert to intptr_t, so the two overloads cannot
// be confused.
bool TPixelFormatExHelper::IsIntegerTexture(intptr_t value)
{
  return Registered(HelperClass).PlatformIsIntegerTexture(value);
}

bool TPixelFormatExHelper::IsBaseFormat(TPixelFormatEx format)
{
  const TPixelFormatExInfo* info = InfoOf(format);
  return info != nullptr && (info->Flags & FmtBase) != 0;
}

intptr_t TKarvonaTextureWrapHelper::ToValue(TKarvonaTextureWrap wrap) { return Registered(HelperClass).PlatformToValue(wrap); }

intptr_t TKarvonaTextureDataTypeHelper::ToValue(TKarvonaTextureDataType type)
{
  return Registered(HelperClass).PlatformToValue(type);
}

std::string TKarvonaTextureDataTypeHelper::ToString(TKarvonaTextureDataType type)
{
  const auto index = static_cast<size_t>(type);
  return index < DataTypeInfo.size() ? std::string(DataTypeInfo[index].Name) : "?";
}

// ReallocBuffer relies on the 0 to recognise an unknown type and refuse it.
int TKarvonaTextureDataTypeHelper::ComponentSize(TKarvonaTextureDataType type)
{
  const auto index = static_cast<size_t>(type);
  return index < DataTypeInfo.size() ? DataTypeInfo[index].Size : 0;
}

TKarvonaTextureWrap StrToTextureWrap(std::string_view text)
{
  const std::string lower = LowerCase(Trim(text));
  // The position of a name is the ordinal of its wrap mode: "repeat" is at 3, which is Repeated.
  // The order must therefore follow TKarvonaTextureWrap.
  constexpr std::array<std::string_view, 5> Names = {"clamp", "clamp_to_edge", "clamp_to_border", "repeat",
                                                     "mirrored_repeat"};
  for (size_t i = 0; i < Names.size(); ++i)
    if (lower == Names[i])
      return static_cast<TKarvonaTextureWrap>(i);
  return TKarvonaTextureWrap::ClampToEdge;
}

// Format passes through CompatibleFormat first, so the API gets a transfer format matched to the
// internal one. With the defaults RGBA8 and BGRA it stays BGRA; with RGBA32F it becomes RGBA.
// Throws if either helper is not installed.
void TKarvonaTexture::GetFormatAndType(uint32_t& comps, uint32_t& format, uint32_t& dataType) const
{
  comps = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(Components));
  format = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(Components, Format)));
  dataType = static_cast<uint32_t>(TKarvonaTextureDataTypeHelper::ToValue(DataType));
}

// Size, ImageAccessable, CurrentMipMapLevel and IsCompressed are not taken over. The buffer is
// shared by pointer, so both textures then refer to the same bytes.
void TKarvonaTexture::AssignSettings(const TKarvonaTexture& source)
{
  if (&source == this)
    return;
  Kind = source.Kind;
  TextureUnit = source.TextureUnit;
  Components = source.Components;
  Format = source.Format;
  WrapS = source.WrapS;
  WrapT = source.WrapT;
  WrapR = source.WrapR;
  DataType = source.DataType;
  BorderColor = source.BorderColor;
  Depth = source.Depth;
  AttachedCubeMapFace = source.AttachedCubeMapFace;
  MipMapLevels = source.MipMapLevels;
  StyleEx = source.Style();
  SetStyle(source.Style());
  SetMinFilter(source.MinFilter());
  SetMagFilter(source.MagFilter());
  Buffer = source.Buffer;
}

// The bitmap has no texture unit, so this texture keeps its own.
void TKarvonaTexture::AssignSettings(const TKarvonaTextureBitmap& source)
{
  Kind = source.Kind;
  Components = source.Components();
  Format = source.Format();
  WrapS = source.WrapS;
  WrapT = source.WrapT;
  WrapR = source.WrapR;
  DataType = source.DataType();
  BorderColor = source.BorderColor;
  Depth = source.Depth;
  AttachedCubeMapFace = source.AttachedCubeMapFace();
  MipMapLevels = source.MipMapLevels;
  StyleEx = source.Style;
  SetStyle(source.Style);
  SetMinFilter(source.MinFilter);
  SetMagFilter(source.MagFilter);
  Buffer = source.Buffer();
}

void TKarvonaTexture::Assign(const TBitmap& bitmap)
{
  // The settings and buffer go in before the platform's assignment, so they are already in place
  // while it runs. A plain bitmap leaves the engine settings as they were.
  if (const auto* source = dynamic_cast<const TKarvonaTextureBitmap*>(&bitmap))
    AssignSettings(*source);
  TTexture::Assign(bitmap);
}

TKarvonaTextureBitmap::~TKarvonaTextureBitmap()
{
  // Ended first, so code holding the lifetime can tell that the bitmap is going before any of its
  // state is taken down.
  FLifetime.End();
  FState.Include(TKarvonaTextureBitmapState::bsDestroying);
  // Gives up this bitmap's share only. Textures assigned from it keep the bytes alive through
  // their own pointer.
  FBuffer.reset();
}

void TKarvonaTextureBitmap::Assign(const TBitmap& source)
{
  // Assigning a bitmap to itself changes nothing and sends no change notice.
  if (&source == this)
    return;
  {
    FState.Include(TKarvonaTextureBitmapState::bsUpdating);
    // Clears the updating state when the block is left, also when copying the pixels throws. It
    // must go before DoChange, whose handler may free the bitmap that State refers to.
    struct TDone
    {
      TKarvonaTextureBitmapStates& State;
      ~TDone() { State.Exclude(TKarvonaTextureBitmapState::bsUpdating); }
    } done{FState};
    if (const auto* bitmap = dynamic_cast<const TKarvonaTextureBitmap*>(&source))
    {
      Kind = bitmap->Kind;
      // The three fields describe the pixel layout together, so they are protected or copied as a
      // group. They are written directly, because SetFormat would replace the platform store.
      if (!ProtectFormatSettings)
      {
        FComponents = bitmap->FComponents;
        FFormat = bitmap->FFormat;
        FDataType = bitmap->FDataType;
      }
      MinFilter = bitmap->MinFilter;
      MagFilter = bitmap->MagFilter;
      WrapS = bitmap->WrapS;
      WrapT = bitmap->WrapT;
      WrapR = bitmap->WrapR;
      BorderColor = bitmap->BorderColor;
      Depth = bitmap->Depth;
      FAttachedCubeMapFace = bitmap->FAttachedCubeMapFace;
      Style = bitmap->Style;
      MipMapLevels = bitmap->MipMapLevels;
    }
    CopyPixels(source);
  }
  // Told last, once the bitmap is whole and no longer updating: the handler
  // (the bitmap's own, its pool's, a material user's) may free it.
  DoChange();
}

void TKarvonaTextureBitmap::DestroyResources()
{
  const TCanvas* canvas = ExistingCanvas();
  // The destroying state is tested first and overrides the scene check. Without a canvas there can
  // be no scene, so the release goes ahead.
  if (FState.Contains(TKarvonaTextureBitmapState::bsDestroying) || canvas == nullptr ||
      canvas->BeginSceneCount() <= 0)
    TTextureBitmap::DestroyResources();
}

// Calls may nest. Each one needs its EndSetup, or the count never returns to zero and the buffer
// is not sized.
void TKarvonaTextureBitmap::BeginSetup()
{
  ++FSetupCount;
  FState.Include(TKarvonaTextureBitmapState::bsUpdating);
}

void TKarvonaTextureBitmap::EndSetup()
{
  FState.Exclude(TKarvonaTextureBitmapState::bsUpdating);
  // An EndSetup without a BeginSetup leaves the count at zero and does not touch the buffer.
  // Sizing may throw for an unknown data type, so the outermost call can raise.
  if (FSetupCount > 0 && --FSetupCount == 0)
    ReallocBuffer();
}

void TKarvonaTextureBitmap::SetFormat(TPixelFormatEx value)
{
  // Checked before anything changes, so a refused format leaves both the field and the platform
  // store intact. The byte buffer is not resized here; that waits for EndSetup or ValidateBuffer.
  if (!TPixelFormatExHelper::IsBaseFormat(value))
    throw Exception("invalid texture format");
  FFormat = value;
  SetPixelFormat(static_cast<TPixelFormat>(value));
}

void TKarvonaTextureBitmap::SetPixelFormat(TPixelFormat value)
{
  FinalizeBitmapHandle();
  InitializeBitmapHandle(value);
}

void TKarvonaTextureBitmap::SetComponents(TPixelFormatEx value)
{
  std::lock_guard lock(FLock);
  FComponents = value;
}

void TKarvonaTextureBitmap::SetDataType(TKarvonaTextureDataType value)
{
  std::lock_guard lock(FLock);
  FDataType = value;
}

void TKarvonaTextureBitmap::Recompress()
{
  std::lock_guard lock(FLock);
}

void TKarvonaTextureBitmap::Decompress()
{
  std::lock_guard lock(FLock);
}

void TKarvonaTextureBitmap::SetAttachedCubeMapFace(TKarvonaCubeMapFace value)
{
  std::lock_guard lock(FLock);
  // Stored before the texture is fetched, so the bitmap keeps the new face even if KarvonaTexture
  // throws.
  FAttachedCubeMapFace = value;
  KarvonaTexture().AttachedCubeMapFace = value;
}

// The lock covers the depth alone and is released before SetSize runs.
void TKarvonaTextureBitmap::Set3DSize(int width, int height, int depth)
{
  {
    std::lock_guard lock(FLock);
    Depth = depth;
  }
  SetSize(width, height);
}

TKarvonaTexture& TKarvonaTextureBitmap::KarvonaTexture()
{
  // The cast gives null both for a missing texture and for one of another class, so a single test
  // handles both.
  auto* texture = dynamic_cast<TKarvonaTexture*>(Texture());
  if (texture == nullptr)
    throw EInvalidCast("Invalid class typecast");
  return *texture;
}

// Works from the current kind, size, format and data type, so it must run after they are final. An
// 8 by 8 BGRA bitmap of floats needs 4 * 8 * 4 * 8 = 1024 bytes, not the platform's 256, and gets
// its own buffer. An unknown data type throws before the old buffer is touched.
void TKarvonaTextureBitmap::ReallocBuffer()
{
  const int component = TKarvonaTextureDataTypeHelper::ComponentSize(FDataType);
  if (component == 0)
    throw Exception("failed to retrieve datatype size - unknown datatype");
  if (Kind == TKarvonaTextureKind::Texture3D || Kind == TKarvonaTextureKind::Array2D)
  {
    FBuffer.reset();
    return;
  }
  // The cast on the first factor makes the whole product 64-bit. At 40000 by 40000, RGBA floats
  // need 25,600,000,000 bytes, which would overflow an int.
  const int64_t size = static_cast<int64_t>(component) * Width() *
                       PixelFormatExSizes[static_cast<size_t>(FFormat)] * Height();
  // Compares bytes, not formats: any layout of four bytes a pixel qualifies, including R with
  // dtFloat. An empty bitmap also ends here, since both sides are 0.
  if (size == static_cast<int64_t>(Width()) * Height() * 4)
  {
    // The platform bitmap holds these pixels: no stale buffer stays behind.
    FBuffer.reset();
    return;
  }
  // A buffer of the right size is kept with its contents. A new one starts filled with zeros.
  if (size == BufferSize())
    return;
  // Textures assigned from the old buffer keep theirs.
  FBuffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size));
}

// Reads the stored pointers directly, so unlike KarvonaTexture it does not create a texture. Null
// means either no texture or one whose handle is still 0.
TTexture* TKarvonaTextureBitmap::TextureReference()
{
  TTexture* texture = FBorrowing ? FBorrowed.Get() : FTexture.Get();
  return texture == nullptr || texture->Handle() != 0 ? texture : nullptr;
}

void TKarvonaTextureBitmap::SetTextureReference(TTexture* texture)
{
  std::lock_guard lock(FLock);
  BorrowTexture(texture);
}

// The work is done by DestroyResources, so its scene check applies here as well.
void TKarvonaTextureBitmap::UnsetTextureReference()
{
  std::lock_guard lock(FLock);
  DestroyResources();
}

const TKarvonaTextureOperations* TKarvonaTextureOperations::Implementation = nullptr;

namespace
{
// The gate for all GPU operations below. It throws a plain Exception, whereas the format helpers
// throw EInvalidOperation.
const TKarvonaTextureOperations& TextureOperations()
{
  if (TKarvonaTextureOperations::Implementation == nullptr)
    throw Exception("no graphics module for texture operations");
  return *TKarvonaTextureOperations::Implementation;
}
} // namespace

// Uses the format that is really sent, not the requested one. Components RGB16F with Format BGRA
// and dtHalfFloat transfers as RGB, so a texel takes 3 * 2 = 6 bytes. An unknown data type gives
// 0.
int64_t TKarvonaTexture::TransferBytesPerTexel() const
{
  const TPixelFormatEx transfer = TPixelFormatExHelper::CompatibleFormat(Components, Format);
  return static_cast<int64_t>(PixelFormatExSizes[static_cast<size_t>(transfer)]) *
         TKarvonaTextureDataTypeHelper::ComponentSize(DataType);
}

void TKarvonaTexture::GetBindingAndKind(uint32_t& binding, uint32_t& kind) const
{
  TextureOperations().GetBindingAndKind(*this, binding, kind);
}

void TKarvonaTexture::Clear() { TextureOperations().Clear(*this); }

void TKarvonaTexture::GenerateMipMap() { TextureOperations().GenerateMipMap(*this); }

bool TKarvonaTexture::RequestTextureData(std::vector<uint8_t>& bytes, int64_t& size, int level)
{
  TextureOperations().RequestTextureData(*this, bytes, size, level);
  return false;
}

void TKarvonaTextureBitmap::UpdateBuffer(const void* buffer, int64_t size)
{
  TextureOperations().UpdateBuffer(*this, buffer, size);
}

void TKarvonaTextureBitmap::UpdateCubeMapFace(TKarvonaCubeMapFace side, TTexture& texture, const void* bits, int)
{
  TextureOperations().UpdateCubeMapFace(*this, side, texture, bits);
}

void TKarvonaTextureBitmap::UpdateCubeMapFace(TKarvonaCubeMapFace side, TBitmap& bitmap)
{
  if (Kind != TKarvonaTextureKind::CubeMap)
    return;
  // Tested before IsEmpty and Map, because pixels in a buffer of their own are not in the platform
  // bitmap that Map would read.
  if (auto* engine = dynamic_cast<TKarvonaTextureBitmap*>(&bitmap); engine != nullptr && engine->Buffer())
  {
    // The engine texture borrows the face's buffer, in the face's own format.
    TKarvonaTexture& face = engine->KarvonaTexture();
    face.AssignSettings(*engine);
    // No pixel pointer is passed, because the bytes travel in the Buffer that AssignSettings has
    // just shared with the face.
    UpdateCubeMapFace(side, face, nullptr, 0);
    return;
  }
  if (bitmap.IsEmpty())
    return;
  TBitmapData data;
  // A bitmap that cannot be mapped leaves the face unchanged, without an exception.
  if (!bitmap.Map(TMapAccess::Read, data))
    return;
  // Created after Map has succeeded, so Unmap is not called for a failed mapping. It runs on
  // leaving the method, also when the upload throws, which keeps data.Data valid for the whole
  // upload.
  struct TUnmap
  {
    TBitmap& Bitmap;
    TBitmapData& Data;
    ~TUnmap() { Bitmap.Unmap(Data); }
  } unmap{bitmap, data};
  // Only the face's size and pixels matter to the upload.
  TTexture face;
  // This temporary texture gets no pixels; they are passed separately from the mapped memory.
  face.SetSize(bitmap.Width(), bitmap.Height());
  face.SetPixelFormat(bitmap.PixelFormat());
  UpdateCubeMapFace(side, face, data.Data, data.Pitch);
}

// The pixels come from the caller's memory, since ReallocBuffer keeps no buffer for Texture3D and
// Array2D.
void TKarvonaTextureBitmap::Update3DSlice(int slices, const void* buffer, int64_t size)
{
  TextureOperations().Update3DSlice(*this, slices, buffer, size);
}
