/*
 * Reads and writes DirectDraw Surface images, including mip chains, cube maps and volumes. Loading
 * turns the header into a pixel format, counts the images, checks that count against the bytes
 * left, plans each image's place with PlanImages and only then allocates and reads pixels. Saving
 * builds a header from the first image and fits the following ones to the sizes and format it
 * implies. Both directions take image sizes from SubImageSize, so they agree on the file order.
 * The loaded and save settings are bound as global imaging options, which the destructor has to
 * release.
 */
#include "lib/imaging/Karvona.Imaging.DDS.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"
#include "lib/imaging/Karvona.Imaging.Utility.h"
#include "lib/imaging/Karvona.Imaging.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
namespace F = ImageFormat;

constexpr uint32_t DDSMagic = 0x20534444; // "DDS "
constexpr int32_t HeaderBytes = 128;

// Header flags.
constexpr uint32_t FlagPitch = 0x8;
constexpr uint32_t FlagMipMapCount = 0x20000;
constexpr uint32_t FlagDepth = 0x800000;
constexpr uint32_t FlagsRequired = 0x81007; // caps, height, width, pixel format, linear size
// Pixel-format flags.
constexpr uint32_t PixelAlpha = 0x1;
constexpr uint32_t PixelFourCC = 0x4;
constexpr uint32_t PixelRGB = 0x40;
constexpr uint32_t PixelLuminance = 0x20000;
constexpr uint32_t PixelBumpLuminance = 0x40000;
constexpr uint32_t PixelBumpDuDv = 0x80000;
// Capabilities.
constexpr uint32_t CapsComplex = 0x8;
constexpr uint32_t CapsTexture = 0x1000;
constexpr uint32_t CapsMipMap = 0x400008;
constexpr uint32_t Caps2CubeMap = 0x200;
constexpr uint32_t Caps2CubeFaces = 0xFC00;
constexpr uint32_t Caps2Volume = 0x200000;

// Packs four characters with the first in the lowest byte, as a little-endian file stores them:
// "DDS " gives 0x20534444. Being constexpr, the results can serve as case labels. The array size
// of 5 is four characters and the terminator.
constexpr uint32_t FourCC(const char (&code)[5])
{
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
         uint32_t(uint8_t(code[3])) << 24;
}

// The 128 bytes of the file header, as stored.
struct TDDSHeader
{
  uint32_t Magic, Size, Flags, Height, Width, PitchOrLinearSize, Depth, MipMapCount;
  uint32_t Reserved1[11];
  uint32_t PixelFormatSize, PixelFormatFlags, FourCC, BitCount, RedMask, GreenMask, BlueMask, AlphaMask;
  uint32_t Caps, Caps2, Caps3, Caps4, Reserved2;
};
// The header is read and written as raw memory, so a field added or widened here would shift what
// follows it. The fields are 32 values of 4 bytes, 128 in all.
static_assert(sizeof(TDDSHeader) == HeaderBytes);

// The format passed must have channel masks, as the pointer is followed without a test. All four
// masks have to agree, alpha included.
bool MasksMatch(const TDDSHeader& h, TImageFormat format)
{
  const TChannelMasks& m = *FindImageFormatInfo(format)->ChannelMasks;
  return h.AlphaMask == m.AMask && h.RedMask == m.RMask && h.GreenMask == m.GMask && h.BlueMask == m.BMask;
}

// The format of a header's pixel format, or Unknown; swapRedBlue is set for
// layouts stored with red and blue exchanged.
TImageFormat FormatOfHeader(const TDDSHeader& h, bool& swapRedBlue)
{
  swapRedBlue = false;
  const uint32_t flags = h.PixelFormatFlags;
  const uint32_t bits = h.BitCount;
  // A four-character code decides alone: the masks and bit count are not looked at, and a code not
  // listed gives Unknown. The codes must stay in step with the switch in WriteImages, or saved
  // files would not load again.
  if (flags & PixelFourCC)
  {
    switch (h.FourCC)
    {
    case 36: return F::A16B16G16R16;
    case 111: return F::R16F;
    case 113: return F::A16B16G16R16F;
    case 114: return F::R32F;
    case 116: return F::A32B32G32R32F;
    case FourCC("DXT1"): return F::DXT1;
    case FourCC("DXT3"): return F::DXT3;
    case FourCC("DXT5"): return F::DXT5;
    case FourCC("ATI1"): return F::ATI1N;
    case FourCC("ATI2"): return F::ATI2N;
    default: return F::Unknown;
    }
  }
  if (flags & PixelRGB)
  {
    TImageFormat format = F::Unknown;
    if (flags & PixelAlpha)
    {
      if (bits == 16)
      {
        // These layouts share a bit count, so only the masks tell them apart. Without a match the
        // format stays Unknown and ReadImages returns false.
        for (TImageFormat candidate : {F::A4R4G4B4, F::A1R5G5B5})
          if (MasksMatch(h, candidate))
            format = candidate;
      }
      else if (bits == 32)
      {
        format = F::A8R8G8B8;
        // Blue in bits 16 to 23 is where A8R8G8B8 keeps red. The bytes are read as they lie, and
        // ReadImages exchanges the two channels afterwards.
        swapRedBlue = h.BlueMask == 0xFF0000;
      }
      return format;
    }
    if (bits == 8 && MasksMatch(h, F::R3G3B2))
      return F::R3G3B2;
    if (bits == 16)
    {
      for (TImageFormat candidate : {F::X4R4G4B4, F::X1R5G5B5, F::R5G6B5})
        if (MasksMatch(h, candidate))
          format = candidate;
      return format;
    }
    if (bits == 24)
      return F::R8G8B8;
    if (bits == 32)
    {
      swapRedBlue = h.BlueMask == 0xFF0000;
      return F::X8R8G8B8;
    }
    return F::Unknown;
  }
  if (flags & PixelLuminance)
  {
    if (flags & PixelAlpha)
      return bits == 16 ? F::A8Gray8 : F::Unknown;
    return bits == 8 ? F::Gray8 : bits == 16 ? F::Gray16 : F::Unknown;
  }
  if (flags & PixelBumpLuminance)
  {
    if (bits == 32 && h.BlueMask == 0xFF0000)
    {
      swapRedBlue = true;
      return F::X8R8G8B8;
    }
    return F::Unknown;
  }
  if (flags & PixelBumpDuDv)
  {
    if (bits == 16)
      return F::A8Gray8;
    if (bits == 32 && h.AlphaMask == 0xFF000000)
    {
      swapRedBlue = true;
      return F::A8R8G8B8;
    }
    if (bits == 64)
      return F::A16B16G16R16;
  }
  return F::Unknown;
}

void ReadExactly(const TImageIOFunctions& io, TImagingHandle handle, void* buffer, int64_t count)
{
  // A short read throws, so a partly filled image is never handed on. A count of zero makes no
  // call.
  if (count > 0 && io.Read(handle, buffer, int32_t(count)) != count)
    throw EImagingError("DDS data ends before the images it declares");
}

// One image of the file: its size, its record's size and how it is stored.
struct TStoredImage
{
  int32_t Width = 0, Height = 0;
  int64_t DataSize = 0;  // the record's Size
  int64_t ReadBytes = 0; // bytes the file holds for it
  int64_t Pitch = 0;     // pitch layout: bytes per stored row, else 0
  int64_t SkipBytes = 0; // linear size beyond the record's size
};

// The two ways a file may lay out its images. Declared follows the header to
// the letter: rows of the smaller levels padded to 4 bytes, a first-level
// linear size beyond the image's data skipped. Compact stores each level in
// just the bytes it needs, as most writers do, and takes the pitch as a
// lower and the linear size as an upper bound only.
enum class TLayout
{
  Declared,
  Compact
};

// Values as the header gives them: MipMapCount may be 0 for a file without a chain, and Depth has
// a meaning only when IsVolume is set.
struct TImageGeometry
{
  int32_t Width, Height, MipMapCount, Depth;
  bool IsCube, IsVolume;
};

constexpr int64_t Unbounded = std::numeric_limits<int64_t>::max();

// a x b, or Unbounded where that does not fit in 64 bits.
int64_t ProductOrUnbounded(int64_t a, int64_t b)
{
  int64_t product;
  return __builtin_mul_overflow(a, b, &product) ? Unbounded : product;
}

// Fills stored with every image's place in the file under the layout and
// returns the bytes they need, stopping once that passes limit; Unbounded
// when the header rules the layout out or its sizes pass 64 bits.
int64_t PlanImages(const TDDSHeader& h, const TImageFormatInfo& info, const TImageGeometry& g, TLayout layout,
                   int64_t limit, std::vector<TStoredImage>& stored)
{
  // Rows with a pitch only when the pitch flag says so; the linear-size flag
  // (0x80000), or neither, means the linear layout, as always for blocks.
  const bool pitchLayout = (h.Flags & FlagPitch) && !info.IsCompressed;
  const bool padRows = layout == TLayout::Declared;
  int64_t total = 0;
  // Stopping early leaves the later entries unplanned, so stored may be used only when the result
  // does not exceed limit.
  for (size_t i = 0; i < stored.size() && total <= limit; ++i)
  {
    TStoredImage& s = stored[i];
    s = TStoredImage();
    TDDSFileFormat::SubImageSize(int32_t(i), g.Width, g.Height, g.MipMapCount, g.Depth, g.IsCube, g.IsVolume, s.Width,
                                 s.Height);
    // Block formats store whole blocks: a 2 x 2 DXT1 level still takes one 4 x 4 block of 8 bytes.
    // s.Width and s.Height keep the true size, while the adjusted copies serve the byte count.
    int32_t w = s.Width, hgt = s.Height;
    info.AdjustDimensions(info.Format, w, hgt);
    // Sizes come straight from the file, so the product is tested before DataSize is asked to work
    // with it. The lower bound of 1 keeps the pixel count itself under test where a format gives
    // no whole bytes per pixel.
    if (ProductOrUnbounded(int64_t(w) * hgt, std::max(1, info.BytesPerPixel)) == Unbounded)
      return Unbounded;
    s.DataSize = info.DataSize(info.Format, w, hgt);
    // The header's pitch or linear size describes the first image alone; the others get theirs
    // from their own width.
    const bool headerValue = i == 0 && h.PitchOrLinearSize != 0;
    if (pitchLayout)
    {
      const int64_t row = int64_t(s.Width) * info.BytesPerPixel;
      // For a level 5 pixels wide at 3 bytes each, row is 15: Declared takes (15 + 3) / 4 * 4 = 16
      // bytes per row and Compact takes 15.
      s.Pitch = headerValue ? int64_t(h.PitchOrLinearSize) : padRows ? (row + 3) / 4 * 4 : row;
      // A pitch below the row cannot be how the rows lie; the compact
      // layout takes the row instead.
      if (s.Pitch < row)
      {
        if (layout == TLayout::Declared)
          return Unbounded;
        s.Pitch = row;
      }
      s.ReadBytes = ProductOrUnbounded(s.Pitch, s.Height);
    }
    else
    {
      s.ReadBytes = s.DataSize;
      // If the header gives 1000 bytes for a first image of 800, the next image starts 200 bytes
      // further on. Compact ignores the surplus.
      if (padRows && headerValue && h.PitchOrLinearSize > s.DataSize)
        s.SkipBytes = int64_t(h.PitchOrLinearSize) - s.DataSize;
    }
    if (__builtin_add_overflow(total, s.ReadBytes + s.SkipBytes, &total))
      return Unbounded;
  }
  return total;
}
} // namespace

TDDSFileFormat::TDDSFileFormat()
{
  FName = "DirectDraw Surface";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = true;
  SetMasks("*.dds");
  // SupportsImage checks against this set before a save. A format added here also needs a layout
  // in FormatOfHeader and in WriteImages.
  for (TImageFormat id : {F::Gray8, F::A8Gray8, F::Gray16, F::R3G3B2, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4,
                          F::X1R5G5B5, F::X4R4G4B4, F::R8G8B8, F::A8R8G8B8, F::X8R8G8B8, F::A16B16G16R16, F::R32F,
                          F::A32B32G32R32F, F::R16F, F::A16B16G16R16F, F::DXT1, F::DXT3, F::DXT5, F::ATI1N,
                          F::ATI2N})
    FSupportedFormats.set(id);
  BindOptions();
}

TDDSFileFormat::~TDDSFileFormat()
{
  // Options bound to this object follow the registered instance instead, so
  // they never point at freed fields.
  if (ImagingOptionVariable(ImagingOption::DDSLoadedCubeMap) == &FLoadedCubeMap)
  {
    TDDSFileFormat* registered = RegisteredImageFileFormat<TDDSFileFormat>();
    // Without another registered instance to take over, the slots are cleared and the options read
    // as unbound.
    if (registered && registered != this)
      registered->BindOptions();
    else
      for (const int32_t* field : {&FLoadedCubeMap, &FLoadedVolume, &FLoadedMipMapCount, &FLoadedDepth,
                                   &SaveCubeMap, &SaveVolume, &SaveMipMapCount, &SaveDepth})
        UnbindImagingOptions(field);
  }
}

// An option id holds one address, so this takes the options away from whichever object had them
// before.
void TDDSFileFormat::BindOptions()
{
  RegisterImagingOption(ImagingOption::DDSLoadedCubeMap, &FLoadedCubeMap);
  RegisterImagingOption(ImagingOption::DDSLoadedVolume, &FLoadedVolume);
  RegisterImagingOption(ImagingOption::DDSLoadedMipMapCount, &FLoadedMipMapCount);
  RegisterImagingOption(ImagingOption::DDSLoadedDepth, &FLoadedDepth);
  RegisterImagingOption(ImagingOption::DDSSaveCubeMap, &SaveCubeMap);
  RegisterImagingOption(ImagingOption::DDSSaveVolume, &SaveVolume);
  RegisterImagingOption(ImagingOption::DDSSaveMipMapCount, &SaveMipMapCount);
  RegisterImagingOption(ImagingOption::DDSSaveDepth, &SaveDepth);
}

bool TDDSFileFormat::TestFormat(TImagingHandle handle)
{
  if (!handle)
    return false;
  const TImageIOFunctions io = CurrentIO();
  TDDSHeader header{};
  const int32_t read = io.Read(handle, &header, HeaderBytes);
  // Steps back by the bytes really read, so a source shorter than a header also returns to its
  // start. ReadImages relies on this, as it reads the header again.
  io.Seek(handle, -read, 1);
  return read == HeaderBytes && header.Magic == DDSMagic && (header.Caps & CapsTexture);
}

void TDDSFileFormat::CheckOptionsValidity()
{
  // A cube map wins when both are set. The counts are raised to at least 1 because WriteImages
  // multiplies them to get the number of images it needs.
  if (SaveCubeMap)
    SaveVolume = 0;
  if (SaveVolume)
    SaveCubeMap = 0;
  if (SaveDepth < 1)
    SaveDepth = 1;
  if (SaveMipMapCount < 1)
    SaveMipMapCount = 1;
}

void TDDSFileFormat::SubImageSize(int32_t index, int32_t width, int32_t height, int32_t mipMapCount, int32_t depth,
                                  bool isCubeMap, bool isVolume, int32_t& outWidth, int32_t& outHeight)
{
  outWidth = width;
  outHeight = height;
  // Without a mip chain each cube face or volume slice has the full size.
  if (mipMapCount <= 1)
    return;
  if (isVolume)
  {
    // A volume stores all slices of one level before the next, and the slice count halves with the
    // level. For 8 x 8 x 4 with a mip chain, indexes 0 to 3 are 8 x 8, 4 and 5 are 4 x 4, and 6 is
    // 2 x 2.
    int64_t levelEnd = depth;
    int32_t level = 0;
    while (index >= levelEnd)
    {
      outWidth = std::max(1, outWidth >> 1);
      outHeight = std::max(1, outHeight >> 1);
      // Further levels would stay 1 x 1, so a large index ends here instead of walking on.
      if (outWidth == 1 && outHeight == 1)
        break;
      ++level;
      // The test on level keeps the shift below the width of the type. Each level has at least one
      // slice, and max keeps the upper bound of clamp from falling below the lower one when depth
      // is 0.
      levelEnd += std::clamp(level < 31 ? depth >> level : 0, 1, std::max(1, depth));
    }
    return;
  }
  // Each face is followed by its own whole chain: with 4 levels, index 5 is 5 % 4 = 1, the second
  // level of the second face.
  if (isCubeMap)
    index %= mipMapCount;
  for (int32_t i = 0; i < index; ++i)
  {
    outWidth = std::max(1, outWidth >> 1);
    outHeight = std::max(1, outHeight >> 1);
  }
}

bool TDDSFileFormat::ReadImages(TImagingHandle handle, TDynImageDataArray& images, bool)
{
  const TImageIOFunctions io = CurrentIO();
  // Reset first, so a refused file does not leave the values of an earlier one in the options.
  FLoadedCubeMap = 0;
  FLoadedVolume = 0;
  FLoadedMipMapCount = 1;
  FLoadedDepth = 1;

  TDDSHeader h{};
  ReadExactly(io, handle, &h, HeaderBytes);
  bool swapRedBlue = false;
  const TImageFormat format = FormatOfHeader(h, swapRedBlue);
  // An unknown layout is a plain false, not an exception; LoadImages then returns false with an
  // empty array.
  if (format == F::Unknown)
    return false;
  const TImageFormatInfo& info = *FindImageFormatInfo(format);

  // Every count and size is checked, in 64 bits, before anything is made.
  if (h.Width == 0 || h.Height == 0 || h.Width > INT32_MAX || h.Height > INT32_MAX)
    throw EImagingError(Format("DDS image size %u x %u is invalid", {h.Width, h.Height}));
  const int32_t width = int32_t(h.Width), height = int32_t(h.Height);
  const bool isCube = h.Caps2 & Caps2CubeMap;
  const bool isVolume = (h.Caps2 & Caps2Volume) && (h.Flags & FlagDepth);
  if (isCube && isVolume)
    throw EImagingError("DDS file claims to be both a cube map and a volume");
  if (isVolume && (h.Depth == 0 || h.Depth > INT32_MAX))
    throw EImagingError(Format("DDS volume depth %u is invalid", {h.Depth}));
  const int32_t depth = isVolume ? int32_t(h.Depth) : 1;
  const int32_t largest = std::max({width, height, depth});
  // Counts the halvings of the largest side down to 1, plus the full size: 256 has 23 leading zero
  // bits, so 1 + (31 - 23) = 9 levels.
  const int32_t maxLevels = 1 + (31 - std::countl_zero(uint32_t(largest)));
  int32_t imageCount = 1;
  // Counts of 0 and 1 both mean a single level.
  if (h.MipMapCount > 1)
  {
    if (h.MipMapCount > uint32_t(maxLevels))
      throw EImagingError(Format("DDS mip-map count %u exceeds the %d levels of the image", {h.MipMapCount, maxLevels}));
    FLoadedMipMapCount = int32_t(h.MipMapCount);
    imageCount = FLoadedMipMapCount;
  }
  if (isVolume)
  {
    FLoadedVolume = -1;
    FLoadedDepth = depth;
    imageCount = VolumeSliceCount(depth, imageCount);
  }
  if (isCube)
  {
    FLoadedCubeMap = -1;
    // Only the faces flagged in the header are in the file: 2 faces with 3 levels each make 6
    // images. FLoadedDepth then carries the face count.
    const int32_t faces = std::popcount(h.Caps2 & Caps2CubeFaces);
    if (faces == 0)
      throw EImagingError("DDS cube map has no faces");
    FLoadedDepth = faces;
    imageCount *= faces;
  }

  // Every image holds at least one byte: a count beyond the bytes left is
  // refused before any per-image work.
  const int32_t here = io.Tell(handle);
  // Seek returns the new position, so seeking to the end measures what is left; the next line
  // restores the place.
  const int64_t remaining = int64_t(io.Seek(handle, 0, 2)) - here;
  io.Seek(handle, here, 0);
  if (imageCount > remaining)
    throw EImagingError(Format("DDS declares %d images, more than its %d bytes of data can hold", {imageCount, remaining}));

  // The header's own layout when the file holds it; otherwise the compact
  // one, so that only a file lacking bytes its levels need is refused.
  const TImageGeometry geometry{width, height, int32_t(h.MipMapCount), int32_t(h.Depth), isCube, isVolume};
  std::vector<TStoredImage> stored(static_cast<size_t>(imageCount));
  if (PlanImages(h, info, geometry, TLayout::Declared, remaining, stored) > remaining)
  {
    // The second plan overwrites the first, so the loop below reads by whichever layout fitted.
    const int64_t needed = PlanImages(h, info, geometry, TLayout::Compact, remaining, stored);
    if (needed > remaining)
      throw EImagingError(Format("DDS data of %d bytes is shorter than the %d bytes its header declares",
                                 {remaining, needed}));
  }

  images.assign(size_t(imageCount), TImageData());
  for (int32_t i = 0; i < imageCount; ++i)
  {
    const TStoredImage& s = stored[size_t(i)];
    TImageData& image = images[size_t(i)];
    CreateImageData(s.Width, s.Height, format, image);
    // Rows without padding go straight into the pixels. Otherwise they pass through a buffer, and
    // CopyStridedRows leaves the padding behind.
    if (s.Pitch == 0 || s.ReadBytes == image.Size)
      ReadExactly(io, handle, image.Bits.get(), image.Size);
    else
    {
      std::vector<uint8_t> rows(size_t(s.ReadBytes));
      ReadExactly(io, handle, rows.data(), s.ReadBytes);
      CopyStridedRows(rows.data(), image.Bits.get(), s.Width, s.Height, info.BytesPerPixel, s.Pitch);
    }
    if (s.SkipBytes > 0)
      io.Seek(handle, int32_t(s.SkipBytes), 1);
    if (swapRedBlue)
      SwapImageChannels(image, 2, 0);
  }
  return true;
}

// MakeCompatible calls this for formats the constructor did not list, and each target chosen here
// is on that list. The order matters: indexed and compressed images are sorted out first, and
// float comes before the tests on grey and on pixel size.
void TDDSFileFormat::ConvertForSaving(TImageData& image, const TImageFormatInfo& info) const
{
  TImageFormat target;
  if (info.IsIndexed || info.IsCompressed)
    target = F::A8R8G8B8;
  else if (info.IsFloat)
    target = info.Format == F::A16R16G16B16F ? F::A16B16G16R16F : F::A32B32G32R32F;
  else if (info.IsGray)
    target = info.HasAlpha ? F::A8Gray8 : info.BytesPerPixel == 1 ? F::Gray8 : F::Gray16;
  else if (info.BytesPerPixel > 4)
    target = F::A16B16G16R16;
  else if (info.HasAlpha)
    target = F::A8R8G8B8;
  else
    target = F::X8R8G8B8;
  ConvertImageData(image, target);
}

bool TDDSFileFormat::WriteImages(TImagingHandle handle, const TDynImageDataArray& images, int32_t)
{
  const TImageIOFunctions io = CurrentIO();
  // BeforeSave sets this range, so it must have run first.
  const int32_t count = FLastIdx - FFirstIdx + 1;
  bool cube = SaveCubeMap != 0;
  bool volume = SaveVolume != 0;
  int32_t levels = SaveMipMapCount;
  // With too few images for the requested shape, the save falls back to a plain one. Six faces
  // with 3 levels need 18 images; the product is taken in 64 bits so that large options do not
  // wrap.
  if (cube && count < int64_t(SaveDepth) * levels)
    cube = false;
  if (volume && count < VolumeSliceCount(SaveDepth, levels))
    volume = false;
  const TImageData& first = images[size_t(FFirstIdx)];
  // A plain save takes its level count from the images given, limited to the length of the first
  // image's chain; SaveMipMapCount is not used.
  if (!cube && !volume)
    levels = std::min(count, MipLevelCount(first.Width, first.Height));

  TImageData compatible;
  bool mustBeFreed = false;
  if (!MakeCompatible(first, compatible, mustBeFreed))
    return false;
  const TImageFormatInfo& info = *FindImageFormatInfo(compatible.Format);

  TDDSHeader h{};
  h.Magic = DDSMagic;
  h.Size = 124;
  h.Height = uint32_t(compatible.Height);
  h.Width = uint32_t(compatible.Width);
  h.Flags = FlagsRequired;
  h.Caps = CapsTexture;
  h.PixelFormatSize = 32;
  // The pitch flag stays clear, so on loading PlanImages takes this as the linear size. It equals
  // the first image's data, and nothing is skipped.
  h.PitchOrLinearSize = uint32_t(compatible.Size);
  int64_t toWrite = levels;
  if (levels > 1)
  {
    h.Flags |= FlagMipMapCount;
    h.Caps |= CapsMipMap;
    h.MipMapCount = uint32_t(levels);
  }
  if (cube)
  {
    h.Caps |= CapsComplex;
    h.Caps2 |= Caps2CubeMap;
    // One bit per face, which ReadImages counts again: a SaveDepth of 2 sets 0x400 and 0x800. The
    // limit of 6 keeps the bits inside Caps2CubeFaces.
    for (int32_t face = 0; face < std::min(SaveDepth, 6); ++face)
      h.Caps2 |= 0x400u << face;
    toWrite = int64_t(SaveDepth) * SaveMipMapCount;
  }
  else if (volume)
  {
    h.Flags |= FlagDepth;
    h.Caps |= CapsComplex;
    h.Caps2 |= Caps2Volume;
    h.Depth = uint32_t(SaveDepth);
    toWrite = VolumeSliceCount(SaveDepth, SaveMipMapCount);
  }

  if (info.IsCompressed || info.IsFloat || info.BytesPerPixel > 4)
  {
    h.PixelFormatFlags = PixelFourCC;
    switch (info.Format)
    {
    case F::A16B16G16R16: h.FourCC = 36; break;
    case F::R32F: h.FourCC = 114; break;
    case F::A32B32G32R32F: h.FourCC = 116; break;
    case F::R16F: h.FourCC = 111; break;
    case F::A16B16G16R16F: h.FourCC = 113; break;
    case F::DXT1: h.FourCC = FourCC("DXT1"); break;
    case F::DXT3: h.FourCC = FourCC("DXT3"); break;
    case F::DXT5: h.FourCC = FourCC("DXT5"); break;
    case F::ATI1N: h.FourCC = FourCC("ATI1"); break;
    case F::ATI2N: h.FourCC = FourCC("ATI2"); break;
    default: break;
    }
  }
  else if (info.IsGray)
  {
    h.PixelFormatFlags = PixelLuminance;
    h.BitCount = uint32_t(info.BytesPerPixel * 8);
    h.RedMask = info.Format == F::Gray16 ? 0xFFFF : 0xFF;
    if (info.Format == F::A8Gray8)
    {
      h.PixelFormatFlags |= PixelAlpha;
      h.AlphaMask = 0xFF00;
    }
  }
  else
  {
    h.PixelFormatFlags = PixelRGB;
    h.BitCount = uint32_t(info.BytesPerPixel * 8);
    if (info.HasAlpha)
    {
      h.PixelFormatFlags |= PixelAlpha;
      h.AlphaMask = 0xFF000000;
    }
    if (info.BytesPerPixel > 2)
    {
      h.RedMask = 0xFF0000;
      h.GreenMask = 0xFF00;
      h.BlueMask = 0xFF;
    }
    else
    {
      // Small formats share bit counts, so the exact masks from the format table are written;
      // MasksMatch needs them to recognise the format on loading.
      h.AlphaMask = info.ChannelMasks->AMask;
      h.RedMask = info.ChannelMasks->RMask;
      h.GreenMask = info.ChannelMasks->GMask;
      h.BlueMask = info.ChannelMasks->BMask;
    }
  }

  WriteExactly(io, handle, &h, HeaderBytes);
  WriteExactly(io, handle, compatible.Bits.get(), compatible.Size);
  int64_t written = 1;
  // The first image is already written. The loop ends at the number the header promises or at the
  // end of the array.
  for (int32_t i = FFirstIdx + 1; written < toWrite && i < int32_t(images.size()); ++i, ++written)
  {
    int32_t w, hgt;
    // The sizes come from the header just written, so a reader working from the same fields
    // arrives at the same ones.
    SubImageSize(i - FFirstIdx, int32_t(h.Width), int32_t(h.Height), int32_t(h.MipMapCount), int32_t(h.Depth), cube,
                 volume, w, hgt);
    // Compressed records hold whole blocks: compare with the stored size,
    // or every small level would be re-encoded.
    info.AdjustDimensions(info.Format, w, hgt);
    const TImageData& image = images[size_t(i)];
    if (image.Width == w && image.Height == hgt && image.Format == compatible.Format)
      WriteExactly(io, handle, image.Bits.get(), image.Size);
    else
    {
      TImageData level;
      // The caller's images are const, so conversion and resizing work on a clone.
      CloneImageData(image, level);
      if (level.Format != compatible.Format)
        ConvertImageData(level, compatible.Format);
      if (level.Width != w || level.Height != hgt)
        ResizeImageData(level, w, hgt, 1);
      WriteExactly(io, handle, level.Bits.get(), level.Size);
    }
  }
  return true;
}
