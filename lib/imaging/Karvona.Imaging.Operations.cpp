// Image operations built on the format table: clone, convert, flip, resize,
// channel swap and rectangle copies.
#include "lib/imaging/Karvona.Imaging.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"
#include "lib/imaging/Karvona.Imaging.Utility.h"

#include "platform/rtl/Threads.h"

#include <cstring>
#include <utility>
#include <vector>

namespace
{
// The lookup result is dereferenced unchecked, so the image's format must have a table entry;
// callers validate the image first.
const TImageFormatInfo& InfoOf(const TImageData& image)
{
  return *FindImageFormatInfo(image.Format);
}

// Runs work on a block-compressed image through its default-format copy.
template <class TWork>
bool ThroughDefaultFormat(TImageData& image, TWork work)
{
  // Conversion changes image.Format, so the original is noted first. The work captures the image
  // by reference and sees the decoded pixels.
  const TImageFormat original = image.Format;
  ConvertImageData(image, ImageFormat::A8R8G8B8);
  const bool result = work();
  ConvertImageData(image, original);
  return result;
}
} // namespace

// Makes a deep copy, because assigning the Bits and Palette pointers would share their blocks. The
// copy is built apart and moved into clone last, so a failure leaves clone as it was.
bool CloneImageData(const TImageData& image, TImageData& clone)
{
  if (!IsImageDataValid(image))
    return false;
  try
  {
    const TImageFormatInfo& info = InfoOf(image);
    TImageData result;
    result.Width = image.Width;
    result.Height = image.Height;
    result.Format = image.Format;
    result.Size = image.Size;
    if (info.PaletteSize > 0)
    {
      result.Palette = std::make_shared_for_overwrite<TColor32Rec[]>(size_t(info.PaletteSize));
      std::memcpy(result.Palette.get(), image.Palette.get(), size_t(info.PaletteSize) * 4);
    }
    result.Bits = std::make_shared_for_overwrite<uint8_t[]>(size_t(image.Size));
    std::memcpy(result.Bits.get(), image.Bits.get(), size_t(image.Size));
    clone = std::move(result);
    return true;
  }
  catch (...)
  {
    RaiseImagingError("Error while cloning image. %s", {DescribeImageData(image)});
  }
}

// Replaces the pixels with ones in the wanted format. An invalid image gives false; one already in
// that format gives true and isn't touched.
bool ConvertImageData(TImageData& image, TImageFormat format)
{
  KARVONA_IMAGING_ASSERT(ImageFormatExists(format));
  if (!IsImageDataValid(image))
    return false;
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  if (format == ImageFormat::Default)
    format = ImageFormat::A8R8G8B8;
  const TImageFormatInfo& src = InfoOf(image);
  const TImageFormatInfo& dst = *FindImageFormatInfo(format);
  if (&src == &dst)
    return true;
  try
  {
    const TImageFormat before = image.Format;
    // Two formats that name each other as partners differ in the order of red and blue, so
    // channels 2 and 0 are swapped in place, without a new block.
    if (src.RedBlueSwapFormat == dst.Format && dst.RedBlueSwapFormat == src.Format)
    {
      const bool swapped = SwapImageChannels(image, 2, 0);
      // Set after the swap, because SwapImageChannels reads the pixels by the old format.
      image.Format = dst.Format;
      return swapped;
    }
    if (src.IsCompressed || dst.IsCompressed)
      ConvertCompressedImage(image, src, dst);
    else
    {
      const int64_t pixels = int64_t(image.Width) * image.Height;
      const int64_t size = pixels * dst.BytesPerPixel;
      // The size is stored in 32 bits: 30,000 x 30,000 pixels at 4 bytes make 3,600,000,000 and
      // are refused.
      if (size > INT32_MAX)
        throw EImagingError("Converted image would exceed the size range");
      auto bits = std::make_shared<uint8_t[]>(size_t(size));
      std::shared_ptr<TColor32Rec[]> palette;
      if (dst.PaletteSize > 0)
        palette = std::make_shared<TColor32Rec[]>(size_t(dst.PaletteSize));
      ConvertPixels(pixels, image.Bits.get(), bits.get(), src, dst, image.Palette.get(), palette.get());
      // The image is updated only once the pixels are converted, so an exception before this point
      // leaves it whole. For a format without a palette the new pointer is null, which drops the
      // old one.
      image.Format = dst.Format;
      image.Bits = std::move(bits);
      image.Size = int32_t(size);
      image.Palette = std::move(palette);
    }
    KARVONA_IMAGING_ASSERT(image.Format != before);
    return true;
  }
  catch (...)
  {
    RaiseImagingError("Error while converting image to format \"%s\". %s",
                      {ImageFormatName(format), DescribeImageData(image)});
  }
}

bool FlipImageVertically(TImageData& image)
{
  if (!IsImageDataValid(image))
    return false;
  try
  {
    // The row size and the bits are looked up inside the lambda, because ThroughDefaultFormat
    // changes both before running it.
    auto flip = [&] {
      const size_t row = size_t(image.Width) * size_t(InfoOf(image).BytesPerPixel);
      std::vector<uint8_t> temp(row);
      uint8_t* bits = image.Bits.get();
      // Stops at the middle: with 5 rows, 0 and 4 then 1 and 3 trade places, and row 2 stays.
      for (int32_t y = 0; y < image.Height / 2; ++y)
      {
        uint8_t* top = bits + size_t(y) * row;
        uint8_t* bottom = bits + size_t(image.Height - 1 - y) * row;
        std::memcpy(temp.data(), top, row);
        std::memcpy(top, bottom, row);
        std::memcpy(bottom, temp.data(), row);
      }
      return true;
    };
    return InfoOf(image).IsCompressed ? ThroughDefaultFormat(image, flip) : flip();
  }
  catch (...)
  {
    RaiseImagingError("Error while flipping image. %s", {DescribeImageData(image)});
  }
}

// Stretches into a new image of the same format, which then replaces the old one. False can also
// mean that the size was already right, not just that the image was invalid.
bool ResizeImageData(TImageData& image, int32_t newWidth, int32_t newHeight, int32_t filter)
{
  KARVONA_IMAGING_ASSERT(newWidth >= 1 && newHeight >= 1);
  if (!IsImageDataValid(image) || (image.Width == newWidth && image.Height == newHeight))
    return false;
  try
  {
    TImageData resized;
    CreateImageData(newWidth, newHeight, image.Format, resized);
    StretchImageRect(image, 0, 0, image.Width, image.Height, resized, 0, 0, resized.Width, resized.Height, filter);
    // Indexed pixels are copied as indices, which mean the same colours only with the old palette.
    // The block is shared, not copied.
    if (image.Palette)
      resized.Palette = image.Palette;
    image = std::move(resized);
    return true;
  }
  catch (...)
  {
    RaiseImagingError("Error while resizing image.  %s", {DescribeImageData(image)});
  }
}

// Channels are numbered 0 blue, 1 green, 2 red, 3 alpha. The branches go by pixel layout, and the
// last one takes what the others leave, by way of 16-bit channels.
bool SwapImageChannels(TImageData& image, int32_t first, int32_t second)
{
  KARVONA_IMAGING_ASSERT(first >= 0 && first <= 3 && second >= 0 && second <= 3);
  if (!IsImageDataValid(image) || first == second)
    return false;
  try
  {
    const TImageFormatInfo& info = InfoOf(image);
    const int64_t pixels = int64_t(image.Width) * image.Height;
    uint8_t* bits = image.Bits.get();
    const int32_t bpp = info.BytesPerPixel;
    // Here colour channel n is byte n of a pixel, so bytes trade places without decoding.
    if (info.Format == ImageFormat::R8G8B8 || (info.Format == ImageFormat::A8R8G8B8 && first != 3 && second != 3))
    {
      for (int64_t i = 0; i < pixels; ++i, bits += bpp)
        std::swap(bits[first], bits[second]);
    }
    else if (info.IsIndexed)
      SwapPaletteChannels(image.Palette.get(), info.PaletteSize, first, second);
    else if (info.IsCompressed)
      return ThroughDefaultFormat(image, [&] { return SwapImageChannels(image, first, second); });
    else if (info.IsFloat)
    {
      for (int64_t i = 0; i < pixels; ++i, bits += bpp)
      {
        TColorFPRec c = info.ReadPixelFloat(bits, info, nullptr);
        std::swap(c.Channel(first), c.Channel(second));
        info.WritePixelFloat(bits, info, nullptr, c);
      }
    }
    else if (info.IsGray && info.HasAlpha && (first == 3 || second == 3))
    {
      for (int64_t i = 0; i < pixels; ++i, bits += bpp)
      {
        uint64_t gray;
        uint16_t alpha;
        ReadGrayPixel(bits, info, gray, alpha);
        // Gray spans 64 bits and alpha 16, so only gray's top 16 bits take part: gray
        // 0x8000000000000000 becomes alpha 0x8000, and alpha 0xFFFF becomes gray
        // 0xFFFF000000000000.
        WriteGrayPixel(bits, info, uint64_t(alpha) << 48, uint16_t(gray >> 48));
      }
    }
    else
    {
      for (int64_t i = 0; i < pixels; ++i, bits += bpp)
      {
        TColorWordRec c = ReadChannelPixel(bits, info);
        // The order of the pointers turns a channel number into its field.
        uint16_t* channels[4] = {&c.B, &c.G, &c.R, &c.A};
        std::swap(*channels[first], *channels[second]);
        WriteChannelPixel(bits, info, c);
      }
    }
    return true;
  }
  catch (...)
  {
    RaiseImagingError("Error while swapping channels of image. %s", {DescribeImageData(image)});
  }
}

namespace
{
// Prepares a copy into dst: a compressed destination is decoded for the
// copy, and a source of another format is converted to the destination's.
template <class TWork>
bool WithCompatibleImages(const TImageData& src, TImageData& dst, TWork work)
{
  // A source in the destination's pixels (the same image, or one sharing
  // its blocks) is read from a copy, so rows written are never read again.
  TImageData converted;
  // The copy has to be made before dst is decoded: when both are one image, that conversion would
  // change the source as well.
  const TImageData* from = &src;
  if (&src == &dst || ImagePixelsOverlap(src, dst.Bits.get(), dst.Size))
  {
    CloneImageData(src, converted);
    from = &converted;
  }
  const TImageFormat dstFormat = dst.Format;
  const bool compressed = InfoOf(dst).IsCompressed;
  if (compressed)
    ConvertImageData(dst, ImageFormat::A8R8G8B8);
  // Compared with the format dst has now. For two images of the same compressed format dst is
  // already A8R8G8B8 here, so the source gets decoded too.
  if (from->Format != dst.Format)
  {
    // Conversion works in place, so the const source is cloned first unless a copy was made above.
    if (from == &src)
      CloneImageData(src, converted);
    ConvertImageData(converted, dst.Format);
    from = &converted;
  }
  work(*from);
  if (compressed)
    ConvertImageData(dst, dstFormat);
  return true;
}
} // namespace

// Copies the part of the rectangle that lies within both images, converting to the destination's
// format where needed. False means an invalid image or nothing left after clipping.
bool CopyImageRect(const TImageData& src, int32_t srcX, int32_t srcY, int32_t width, int32_t height, TImageData& dst,
                   int32_t dstX, int32_t dstY)
{
  if (!IsImageDataValid(src) || !IsImageDataValid(dst))
    return false;
  try
  {
    ClipCopyRect(srcX, srcY, width, height, dstX, dstY, src.Width, src.Height, {0, 0, dst.Width, dst.Height});
    if (width < 1 || height < 1)
      return false;
    return WithCompatibleImages(src, dst, [&](const TImageData& from) {
      // Taken from dst as it is now, after any decoding. With a width of 100 and 4 bytes per
      // pixel, column 10 of row 2 starts at byte 840.
      const size_t bpp = size_t(InfoOf(dst).BytesPerPixel);
      for (int32_t i = 0; i < height; ++i)
        std::memmove(dst.Bits.get() + ((int64_t(dstY) + i) * dst.Width + dstX) * bpp,
                     from.Bits.get() + ((int64_t(srcY) + i) * from.Width + srcX) * bpp, size_t(width) * bpp);
    });
  }
  catch (...)
  {
    RaiseImagingError("Error while copying rect from image %s to image %s.",
                      {DescribeImageData(src), DescribeImageData(dst)});
  }
}

bool StretchImageRect(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                      TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                      int32_t filter)
{
  if (!IsImageDataValid(src) || !IsImageDataValid(dst))
    return false;
  try
  {
    ClipStretchRect(srcX, srcY, srcWidth, srcHeight, src.Width, src.Height, dstX, dstY, dstWidth, dstHeight,
                    {0, 0, dst.Width, dst.Height});
    // Tested after clipping, and before the empty check because CopyImageRect makes its own.
    if (srcWidth == dstWidth && srcHeight == dstHeight)
      return CopyImageRect(src, srcX, srcY, srcWidth, srcHeight, dst, dstX, dstY);
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
      return false;
    return WithCompatibleImages(src, dst, [&](const TImageData& from) {
      // Indices can't be blended: halfway between entries 10 and 20 lies entry 15, an unrelated
      // colour. Filter 0 takes the nearest pixel, 1 is triangle and other values are Catmull-Rom.
      const int32_t chosen = InfoOf(dst).IsIndexed ? 0 : filter;
      if (chosen == 0)
        ScaleNearest(from, srcX, srcY, srcWidth, srcHeight, dst, dstX, dstY, dstWidth, dstHeight);
      else
        ScaleFiltered(from, srcX, srcY, srcWidth, srcHeight, dst, dstX, dstY, dstWidth, dstHeight,
                      chosen == 1 ? TSamplingFilter::Triangle : TSamplingFilter::CatmullRom, false);
    });
  }
  catch (...)
  {
    RaiseImagingError("Error while stretching rect from image %s to image %s.",
                      {DescribeImageData(src), DescribeImageData(dst)});
  }
}
