/*
 * Builds image records from the format table and checks them against it. The table record supplies
 * the size and dimension functions: creation stores the size they give, and validation computes it
 * again and compares. Failures inside the guarded blocks end in RaiseImagingError, which picks up
 * the exception being handled and adds its message to the new one. The lock is only handed out
 * here; these functions do not take it themselves.
 */
#include "lib/imaging/Karvona.Imaging.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

namespace
{
// The object whose monitor is the imaging lock.
const char ImagingLockObject = 0;

// Returns a pointer into path, not a copy, so it lives only as long as path does.
const char* BaseName(const char* path)
{
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\')
      name = p + 1;
  return name;
}

// The message of the exception being handled, or nothing outside a handler.
bool CurrentCauseMessage(std::string& message)
{
  std::exception_ptr current = std::current_exception();
  if (!current)
    return false;
  try
  {
    // Rethrowing lets the handlers below sort the exception by type. std::bad_alloc must stand
    // before std::exception, its base, or its fixed text would never be used.
    std::rethrow_exception(current);
  }
  catch (const Exception& e)
  {
    message = e.Message();
  }
  catch (const std::bad_alloc&)
  {
    message = "Out of memory";
  }
  catch (const std::exception& e)
  {
    message = e.what();
  }
  catch (...)
  {
    message = "Unknown exception";
  }
  return true;
}
} // namespace

const void* ImagingLock()
{
  // Only the address matters, as the identity of the monitor.
  return &ImagingLockObject;
}

int32_t& ImagingColorReductionMask()
{
  // Handed out by reference, so an assignment through the result changes the mask for all later
  // callers. A mask of 240, for example, turns a channel value of 55 into 48.
  static int32_t mask = 255;
  return mask;
}

void RaiseImagingAssertion(const char* file, int line)
{
  throw EAssertionFailed(Format("Assertion fehlgeschlagen (%s, line %d)", {BaseName(file), line}));
}

void RaiseImagingError(std::string_view format, std::initializer_list<TFormatArg> args)
{
  std::string message = Format(format, args);
  std::string cause;
  // Outside a handler there is no cause and the formatted text stands alone.
  if (CurrentCauseMessage(cause))
    message += " Exception Message: " + cause;
  throw EImagingError(message);
}

void ClearImageData(TImageData& image)
{
  image = TImageData();
}

bool IsImageDataValid(const TImageData& image)
{
  const TImageFormatInfo* info = FindImageFormatInfo(image.Format);
  // A record without the blocks its format needs is not an image either.
  if (!info || !info->DataSize || image.Width < 1 || image.Height < 1 || !image.Bits ||
      (info->PaletteSize > 0 && !image.Palette))
    return false;
  // The match must be exact, so changing Width, Height or Format by hand without a fitting block
  // and Size normally makes the record invalid.
  return info->DataSize(image.Format, image.Width, image.Height) == image.Size;
}

bool ImagePixelsOverlap(const TImageData& image, const void* data, int64_t size)
{
  if (!image.Bits || image.Size <= 0 || data == nullptr || size <= 0)
    return false;
  // Compared as integers, because ordering pointers into unrelated blocks is unspecified.
  const auto start = reinterpret_cast<uintptr_t>(image.Bits.get());
  const auto other = reinterpret_cast<uintptr_t>(data);
  // Both ranges exclude their end, so blocks that merely touch do not overlap: 50 bytes at 100 and
  // a block at 150 give false.
  return start < other + uint64_t(size) && other < start + uint64_t(image.Size);
}

bool CreateImageData(int32_t width, int32_t height, TImageFormat format, TImageData& image)
{
  // Stands before the release and outside the try block, so a failed precondition leaves image
  // untouched and reaches the caller as EAssertionFailed, not EImagingError.
  KARVONA_IMAGING_ASSERT(width >= 1 && height >= 1 && ImageFormatExists(format));
  // The old blocks are given up before the new ones are allocated, so a later failure does not
  // bring the old image back. Width, height and format are passed by value, so a caller may pass
  // this record's own fields.
  FreeImageData(image);
  try
  {
    image.Width = width;
    image.Height = height;
    image.Format = format == ImageFormat::Default ? ImageFormat::A8R8G8B8 : format;
    const TImageFormatInfo* info = FindImageFormatInfo(image.Format);
    // May change both sides through its reference parameters. The size has to be computed
    // afterwards, from the stored values, because IsImageDataValid repeats the calculation with
    // those.
    info->AdjustDimensions(image.Format, image.Width, image.Height);
    const int64_t size = info->DataSize(image.Format, image.Width, image.Height);
    // The record's size field is 32-bit: refuse rather than wrap.
    if (size > std::numeric_limits<int32_t>::max())
      throw EImagingError(Format("Image of %d bytes is too large", {size}));
    // An empty size is reported by false and a cleared record, not by an exception.
    if (size <= 0)
    {
      ClearImageData(image);
      return false;
    }
    image.Size = int32_t(size);
    // make_shared value-initialises the array, so the pixels start as zero bytes; palette entries
    // likewise start with all channels 0, alpha included.
    image.Bits = std::make_shared<uint8_t[]>(size_t(size));
    if (info->PaletteSize > 0)
      image.Palette = std::make_shared<TColor32Rec[]>(size_t(info->PaletteSize));
    return IsImageDataValid(image);
  }
  catch (...)
  {
    // Drops a half-built record, such as one with pixels but no palette. The message then names
    // the requested sides, not the adjusted ones.
    ClearImageData(image);
    RaiseImagingError("Error while creating image data with params: Width=%d Height=%d Format=%s.",
                      {width, height, ImageFormatName(format)});
  }
}

void FreeImageData(TImageData& image)
{
  ClearImageData(image);
}

void FreeImageDataArray(TDynImageDataArray& images)
{
  for (TImageData& image : images)
    FreeImageData(image);
  images.clear();
}

bool AreImagesValid(const TDynImageDataArray& images)
{
  // An empty list counts as invalid, so callers that get true can rely on a first image.
  if (images.empty())
    return false;
  for (const TImageData& image : images)
    if (!IsImageDataValid(image))
      return false;
  return true;
}

bool LookupImageFormatInfo(TImageFormat format, TImageFormatInfo& info)
{
  const TImageFormatInfo* found = FindImageFormatInfo(format);
  info = found ? *found : TImageFormatInfo();
  return found != nullptr;
}

std::string ImageFormatName(TImageFormat format)
{
  const TImageFormatInfo* info = FindImageFormatInfo(format);
  // The fallback text lets error messages name any id without a check first.
  return info ? info->Name : "Unknown and unsupported format";
}

std::string DescribeImageData(const TImageData& image)
{
  if (!IsImageDataValid(image))
    return Format("Access violation encountered when getting info on image at address %p.", {&image});
  // 8192 bytes are still shown as bytes. Above that the division drops the remainder, so 10000
  // bytes read as 9 KiB.
  const bool inKiB = image.Size > 8192;
  const double shown = inKiB ? double(image.Size / 1024) : double(image.Size);
  return Format("Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.",
                {&image, image.Width, image.Height, ImageFormatName(image.Format), shown, inKiB ? "KiB" : "B",
                 static_cast<const void*>(image.Bits.get()), static_cast<const void*>(image.Palette.get())});
}

int32_t FindPaletteColor(const TColor32Rec* palette, int32_t entries, TColor32Rec color)
{
  try
  {
    KARVONA_IMAGING_ASSERT(palette != nullptr);
    // An exact match wins at once, and among duplicates the lowest index is returned.
    for (int32_t i = 0; i < entries; ++i)
      if (palette[i] == color)
        return i;
    int32_t found = -1;
    // 1020 is 4 x 255, the largest possible sum of channel differences. Only a smaller distance is
    // accepted, so ties keep the earlier entry, and -1 is returned when nothing qualifies, as with
    // zero entries.
    int32_t best = 1020;
    for (int32_t i = 0; i < entries; ++i)
    {
      const TColor32Rec& entry = palette[i];
      int32_t distance = std::abs(int32_t(entry.R) - color.R);
      // The sum can only grow, so an entry is dropped as soon as it reaches the best so far.
      // Differences of 10, 10, 5 and 0 give a distance of 25.
      if (distance >= best)
        continue;
      distance += std::abs(int32_t(entry.G) - color.G);
      if (distance >= best)
        continue;
      distance += std::abs(int32_t(entry.B) - color.B);
      if (distance >= best)
        continue;
      distance += std::abs(int32_t(entry.A) - color.A);
      if (distance < best)
      {
        best = distance;
        found = i;
      }
    }
    return found;
  }
  catch (...)
  {
    RaiseImagingError("Error while finding color in palette @%p with %d entries.",
                      {static_cast<const void*>(palette), entries});
  }
}

void FillGrayPalette(TColor32Rec* palette, int32_t entries)
{
  try
  {
    KARVONA_IMAGING_ASSERT(palette != nullptr);
    // The index is cut to 8 bits, so entry 128 is mid grey and the ramp would start again from
    // black at entry 256. Alpha is opaque throughout.
    for (int32_t i = 0; i < entries; ++i)
      palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 255};
  }
  catch (...)
  {
    RaiseImagingError("Error while filling grayscale palette @%p with %d entries.",
                      {static_cast<const void*>(palette), entries});
  }
}

void SwapPaletteChannels(TColor32Rec* palette, int32_t entries, int32_t first, int32_t second)
{
  try
  {
    // Channel() indexes from B without a check, so numbers outside 0 to 3 must be stopped here. As
    // this is inside the try block, the caller sees EImagingError with the assertion as its cause.
    KARVONA_IMAGING_ASSERT(palette != nullptr && first >= 0 && first <= 3 && second >= 0 && second <= 3);
    // Swapping 0 and 2 turns B, G, R, A of 10, 20, 30, 40 into 30, 20, 10, 40; equal channel
    // numbers change nothing.
    for (int32_t i = 0; i < entries; ++i)
      std::swap(palette[i].Channel(first), palette[i].Channel(second));
  }
  catch (...)
  {
    RaiseImagingError("Error while swapping channels of palette @%p with %d entries.",
                      {static_cast<const void*>(palette), entries});
  }
}
