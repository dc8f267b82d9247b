/*
 * Reads and writes Targa images, raw or run-length packed. Reading parses the header, picks a
 * pixel format and checks the size against the bytes left before allocating; then it loads palette
 * and pixels, skips trailing blocks and brings the rows into top-first order. Writing converts the
 * image to a storable format and puts out header, palette and pixels in that order. Both use the
 * I/O set that is current when they start. Packing is switched by an option that points at a
 * format object's UseRLE field, so the objects have to keep that pointer valid.
 */
#include "lib/imaging/Karvona.Imaging.TGA.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"
#include "lib/imaging/Karvona.Imaging.h"

#include <algorithm>
#include <cstring>

namespace
{
namespace F = ImageFormat;

constexpr int32_t HeaderBytes = 18;
constexpr int32_t FooterBytes = 26;
constexpr int32_t ExtensionAreaBytes = 495;

// Filled by ParseHeader from fixed byte offsets, not by copying the bytes over it: alignment would
// move the fields away from the 18-byte layout.
struct TTargaHeader
{
  uint8_t IDLength = 0;
  uint8_t ColorMapType = 0;
  uint8_t ImageType = 0;
  uint16_t ColorMapOffset = 0;
  uint16_t ColorMapLength = 0;
  uint8_t ColorEntrySize = 0;
  int16_t XOrigin = 0;
  int16_t YOrigin = 0;
  // Unsigned, as the writer stores them: sides up to 65,535 read back.
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t PixelSize = 0;
  uint8_t Descriptor = 0;
};

// Low byte first on any host: 0x80 0x02 gives 640.
uint16_t Word(const uint8_t* p)
{
  return uint16_t(p[0] | p[1] << 8);
}

// Drops the bits above the 16th; WriteImages refuses sides over 65,535 before it gets here.
void PutWord(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

TTargaHeader ParseHeader(const uint8_t* b)
{
  TTargaHeader h;
  h.IDLength = b[0];
  h.ColorMapType = b[1];
  h.ImageType = b[2];
  h.ColorMapOffset = Word(b + 3);
  h.ColorMapLength = Word(b + 5);
  h.ColorEntrySize = b[7];
  h.XOrigin = int16_t(Word(b + 8));
  h.YOrigin = int16_t(Word(b + 10));
  h.Width = Word(b + 12);
  h.Height = Word(b + 14);
  h.PixelSize = b[16];
  h.Descriptor = b[17];
  return h;
}

// A count of 0 passes without a read, as with an empty colour map.
void ReadExactly(const TImageIOFunctions& io, TImagingHandle handle, void* buffer, int64_t count, const char* what)
{
  if (count > 0 && io.Read(handle, buffer, int32_t(count)) != count)
    throw EImagingError(Format("TGA data ends inside the %s", {what}));
}

TImageFormat FormatBySize(uint8_t pixelSize)
{
  switch (pixelSize)
  {
  case 8: return F::Gray8;
  // 15 and 16 bits both take two bytes. At 16 the top bit is first taken as alpha, and ReadImages
  // relabels the image if no pixel sets it.
  case 15: return F::X1R5G5B5;
  case 16: return F::A1R5G5B5;
  case 24: return F::R8G8B8;
  case 32: return F::A8R8G8B8;
  default: return F::Unknown;
  }
}

// The format of the image type and pixel size. Colour-mapped and grey types
// give their format from one byte per pixel, so another pixel size there is
// refused rather than read as bytes; every other type (true colour, no data)
// leaves the choice to the pixel size alone.
TImageFormat FormatOfHeader(const TTargaHeader& h)
{
  switch (h.ImageType)
  {
  case 1:
  case 9:
  case 3:
  case 11:
    if (h.PixelSize != 8)
      throw EImagingError(
          Format("TGA pixel size %d does not fit image type %d", {int(h.PixelSize), int(h.ImageType)}));
    return h.ImageType == 1 || h.ImageType == 9 ? F::Index8 : F::Gray8;
  default:
    return FormatBySize(h.PixelSize);
  }
}

// Decodes packets from data into n pixels of b bytes; returns the bytes
// consumed. A packet past the last pixel or data ending early fails.
int64_t DecodeRLE(const uint8_t* data, int64_t available, uint8_t* out, int64_t n, int32_t b)
{
  int64_t pos = 0, pixel = 0;
  while (pixel < n)
  {
    if (pos >= available)
      throw EImagingError(Format("TGA run-length data ends after %d of %d pixels", {pixel, n}));
    const int64_t packetAt = pos;
    const uint8_t p = data[pos++];
    // A lead byte under 128 announces that many plus one separate pixels, a higher one a single
    // pixel to repeat: 2 means three pixels follow, 130 means one pixel three times.
    const int64_t count = p < 128 ? p + 1 : p - 127;
    if (pixel + count > n)
      throw EImagingError(
          Format("TGA run-length packet at offset %d runs past the last pixel", {packetAt}));
    const int64_t needed = p < 128 ? count * b : b;
    if (pos + needed > available)
      throw EImagingError(Format("TGA run-length data ends after %d of %d pixels", {pixel, n}));
    if (p < 128)
      std::memcpy(out + pixel * b, data + pos, size_t(needed));
    else
      for (int64_t k = 0; k < count; ++k)
        std::memcpy(out + (pixel + k) * b, data + pos, size_t(b));
    pos += needed;
    pixel += count;
  }
  // ReadImages uses this count to give back what it read beyond the last packet.
  return pos;
}

bool EqualPixels(const uint8_t* a, const uint8_t* b, int32_t bytes)
{
  return std::memcmp(a, b, size_t(bytes)) == 0;
}
} // namespace

TTargaFileFormat::TTargaFileFormat()
{
  FName = "Truevision Targa Image";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = false;
  SetMasks("*.tga");
  // These are the formats the writer stores; loading can also yield X1R5G5B5.
  for (TImageFormat id : {F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8})
    FSupportedFormats.set(id);
  BindOptions();
}

// The option may still point to this object's UseRLE. It is then moved to the registered format
// object, or removed if there is none or it is this one, so it isn't left pointing into freed
// memory. If another object holds the option, nothing changes.
TTargaFileFormat::~TTargaFileFormat()
{
  if (ImagingOptionVariable(ImagingOption::TargaRLE) == &UseRLE)
  {
    TTargaFileFormat* registered = RegisteredImageFileFormat<TTargaFileFormat>();
    if (registered && registered != this)
      registered->BindOptions();
    else
      UnbindImagingOptions(&UseRLE);
  }
}

void TTargaFileFormat::BindOptions()
{
  RegisterImagingOption(ImagingOption::TargaRLE, &UseRLE);
}

bool TTargaFileFormat::TestFormat(TImagingHandle handle)
{
  if (!handle)
    return false;
  const TImageIOFunctions io = CurrentIO();
  uint8_t bytes[HeaderBytes];
  const int32_t read = io.Read(handle, bytes, HeaderBytes);
  // Goes back by what was really read, so the position is restored after a short read too and
  // ReadImages can start at the header.
  io.Seek(handle, -read, 1);
  if (read < HeaderBytes)
    return false;
  const TTargaHeader h = ParseHeader(bytes);
  auto oneOf = [](int value, std::initializer_list<int> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
  };
  // The header is read without any signature to look for, so three of its fields are checked for
  // plausible values.
  return oneOf(h.ImageType, {0, 1, 2, 3, 9, 10, 11}) && oneOf(h.PixelSize, {1, 8, 15, 16, 24, 32}) &&
         oneOf(h.ColorEntrySize, {0, 16, 24, 32});
}

bool TTargaFileFormat::ReadImages(TImagingHandle handle, TDynImageDataArray& images, bool)
{
  const TImageIOFunctions io = CurrentIO();
  uint8_t headerBytes[HeaderBytes];
  ReadExactly(io, handle, headerBytes, HeaderBytes, "header");
  const TTargaHeader h = ParseHeader(headerBytes);
  if (h.IDLength)
    io.Seek(handle, h.IDLength, 1);
  const TImageFormat format = FormatOfHeader(h);
  if (format == F::Unknown)
    throw EImagingError(Format("TGA pixel size %d is not supported", {int(h.PixelSize)}));
  if (h.Width == 0 || h.Height == 0)
    throw EImagingError(Format("TGA image size %d x %d is invalid", {int(h.Width), int(h.Height)}));

  // The colour map is consumed whenever one is present, so the pixels are
  // always taken from behind it.
  std::vector<uint8_t> map;
  if (h.ColorMapType == 1)
  {
    map.resize(size_t(h.ColorMapLength) * (h.ColorEntrySize / 8));
    ReadExactly(io, handle, map.data(), int64_t(map.size()), "colour map");
  }

  // Nothing is allocated for pixels the source cannot hold: raw data needs
  // every byte, run-length data at least one packet per 128 pixels.
  const int32_t b = FindImageFormatInfo(format)->BytesPerPixel;
  const int64_t n = int64_t(h.Width) * h.Height;
  const int32_t here = io.Tell(handle);
  const int64_t remaining = int64_t(io.Seek(handle, 0, 2)) - here;
  io.Seek(handle, here, 0);
  // For 256 x 256 pixels of 3 bytes, raw data needs 196,608 bytes, while packed data needs at
  // least 512 packets of 4 bytes, or 2,048.
  const int64_t least = h.ImageType >= 9 ? (n + 127) / 128 * (1 + b) : h.ImageType >= 1 ? n * b : 0;
  if (remaining < least)
    throw EImagingError(Format("TGA data ends inside the pixel data (%d of at least %d bytes)", {remaining, least}));
  // A file without image data (type 0) only claims its size; cap what such a
  // claim can make us allocate instead of zeroing up to 2 GiB for 18 bytes.
  constexpr int64_t MaxPixelsWithoutData = int64_t(4096) * 4096;
  if (h.ImageType == 0 && n > MaxPixelsWithoutData)
    throw EImagingError(Format("TGA image without data of %d x %d is larger than %d pixels",
                               {int(h.Width), int(h.Height), MaxPixelsWithoutData}));

  images.assign(1, TImageData());
  TImageData& image = images[0];
  CreateImageData(h.Width, h.Height, format, image);
  if (image.Palette && h.ColorMapType == 1 && (h.ImageType == 1 || h.ImageType == 9))
  {
    // A map may list more entries than the 256 an 8-bit index can reach; the surplus was read but
    // isn't used.
    const int32_t entries = std::min<int32_t>(h.ColorMapLength, 256);
    const int32_t entryBytes = h.ColorEntrySize / 8;
    for (int32_t i = 0; i < entries; ++i)
    {
      const uint8_t* e = map.data() + size_t(i) * size_t(entryBytes);
      TColor32Rec& c = image.Palette[size_t(i)];
      switch (h.ColorEntrySize)
      {
      case 24: c = {e[0], e[1], e[2], 255}; break;
      case 32: c = {e[0], e[1], e[2], e[3]}; break;
      case 16:
      {
        const uint16_t v = Word(e);
        // Five-bit channels move to the top of the byte, so the highest value, 31, becomes 248 and
        // not 255. The top bit gives alpha 255 or 0.
        c = {uint8_t((v & 0x1F) << 3), uint8_t(((v >> 5) & 0x1F) << 3), uint8_t(((v >> 10) & 0x1F) << 3),
             uint8_t(v & 0x8000 ? 255 : 0)};
        break;
      }
      default: break;
      }
    }
  }

  if (h.ImageType >= 1 && h.ImageType <= 3)
    ReadExactly(io, handle, image.Bits.get(), image.Size, "pixel data");
  else if (h.ImageType >= 9)
  {
    // Decoding stops at the n-th pixel or where the source ends; the most
    // it can use is a packet for every pixel (how the writer, whose packets
    // end with each row, stores an image one pixel wide).
    const int64_t request = std::min(n * (1 + b), remaining);
    std::vector<uint8_t> packed(static_cast<size_t>(request));
    const int32_t read = io.Read(handle, packed.data(), int32_t(request));
    const int64_t used = DecodeRLE(packed.data(), std::max(0, read), image.Bits.get(), n, b);
    // Gives back what lies behind the last packet: after 1,000 bytes read and 940 used, the
    // position moves back by 60.
    io.Seek(handle, int32_t(used - read), 1);
  }

  // With no alpha bit set anywhere the image would be wholly transparent. Both formats share one
  // layout, so a new label is enough.
  if (format == F::A1R5G5B5 && !Has16BitAlphaBitSet(int64_t(image.Width) * image.Height, image.Bits.get()))
    image.Format = F::X1R5G5B5;

  // Skips extension areas and footers in whatever order they follow, until a round finds neither.
  // A probe that doesn't match is undone, so the position ends right behind the image's own data.
  for (bool found = true; found;)
  {
    found = false;
    uint8_t size[2];
    const int32_t sizeRead = io.Read(handle, size, 2);
    if (sizeRead == 2 && Word(size) == ExtensionAreaBytes)
    {
      io.Seek(handle, ExtensionAreaBytes - 2, 1);
      found = true;
    }
    else if (sizeRead > 0)
      io.Seek(handle, -sizeRead, 1); // a lone trailing byte is left where it was
    uint8_t footer[FooterBytes];
    const int32_t read = io.Read(handle, footer, FooterBytes);
    if (read == FooterBytes && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0)
      found = true;
    else if (read > 0)
      io.Seek(handle, -read, 1);
  }

  // Low values mean rows stored bottom first, while images in memory have the top row first.
  // WriteImages stores 0x20, 0x21 or 0x28, all above this limit, so its rows are not flipped.
  if (h.Descriptor < 31)
    FlipImageVertically(image);
  return true;
}

// Picks the closest format the writer stores. The order of the tests matters: gray with alpha has
// no format of its own here and becomes A8R8G8B8, and formats with channel masks go to A1R5G5B5
// only when they have no alpha to lose.
void TTargaFileFormat::ConvertForSaving(TImageData& image, const TImageFormatInfo& info) const
{
  TImageFormat target;
  if (info.IsGray)
    target = info.HasAlpha ? F::A8R8G8B8 : F::Gray8;
  else if (info.IsIndexed)
    target = F::Index8;
  else if (info.HasAlpha)
    target = F::A8R8G8B8;
  else if (info.HasChannelMasks)
    target = F::A1R5G5B5;
  else
    target = F::R8G8B8;
  ConvertImageData(image, target);
}

// Packs each row by itself, so packets don't cross row ends. The one-byte pixels 5 5 5 7 become
// 130 5 0 7: a run of three, then one separate pixel.
std::vector<uint8_t> TTargaFileFormat::EncodeRLE(const uint8_t* pixels, int32_t width, int32_t height,
                                                 int32_t bytesPerPixel)
{
  const int64_t raw = int64_t(width) * bytesPerPixel * height;
  std::vector<uint8_t> out;
  // A first guess, not a limit: an 8-bit image one pixel wide takes 2 bytes per pixel, and the
  // vector grows.
  out.reserve(size_t(raw + raw / 2 + 1));
  const int32_t b = bytesPerPixel;
  for (int32_t y = 0; y < height; ++y)
  {
    const uint8_t* row = pixels + int64_t(y) * width * b;
    int32_t x = 0;
    while (x < width)
    {
      // Pixels before the first one that equals its right neighbour.
      int32_t rawCount = 0;
      while (x + rawCount < width &&
             !(x + rawCount + 1 < width && EqualPixels(row + (x + rawCount) * b, row + (x + rawCount + 1) * b, b)))
        ++rawCount;
      // Used only when rawCount is 0; the pixel then equals its neighbour, so the run is at least
      // 2 long.
      int32_t run = 1;
      while (x + run < width && EqualPixels(row + x * b, row + (x + run) * b, b))
        ++run;
      // A packet holds 128 pixels at most and the outer loop picks up the rest: 200 equal pixels
      // give runs of 128 and 72.
      const int32_t c = std::min(rawCount, 128);
      if (c > 0)
      {
        out.push_back(uint8_t(c - 1));
        out.insert(out.end(), row + x * b, row + (x + c) * b);
        x += c;
        continue;
      }
      const int32_t d = std::min(run, 128);
      out.push_back(uint8_t(d - 1 + 128));
      out.insert(out.end(), row + x * b, row + (x + 1) * b);
      x += d;
    }
  }
  return out;
}

bool TTargaFileFormat::WriteImages(TImagingHandle handle, const TDynImageDataArray& images, int32_t index)
{
  const TImageIOFunctions io = CurrentIO();
  TImageData compatible;
  bool mustBeFreed = false;
  if (!MakeCompatible(images[size_t(index)], compatible, mustBeFreed))
    return false;
  // The header holds 16-bit sizes: a larger image cannot be stored.
  if (compatible.Width > 65535 || compatible.Height > 65535)
    throw EImagingError(Format("TGA cannot store an image of %d x %d pixels", {compatible.Width, compatible.Height}));
  // Looked up from the converted copy, whose format may differ from that of the caller's image.
  const TImageFormatInfo& info = *FindImageFormatInfo(compatible.Format);
  const bool rle = UseRLE != 0;
  uint8_t h[HeaderBytes] = {};
  const bool hasPalette = info.PaletteSize > 0;
  h[1] = hasPalette ? 1 : 0;
  h[2] = uint8_t(info.IsIndexed ? 1 : info.IsGray ? 3 : 2);
  // Types 1, 2 and 3 become 9, 10 and 11, their packed forms.
  if (rle)
    h[2] = uint8_t(h[2] + 8);
  PutWord(h + 5, hasPalette ? uint32_t(info.PaletteSize) : 0);
  h[7] = hasPalette ? 24 : 0;
  PutWord(h + 12, uint32_t(compatible.Width));
  PutWord(h + 14, uint32_t(compatible.Height));
  h[16] = uint8_t(info.BytesPerPixel * 8);
  // 0x20 marks the rows as top first; the low bits give the number of alpha bits, 8 or 1.
  h[17] = compatible.Format == F::A8R8G8B8 ? 0x28 : compatible.Format == F::A1R5G5B5 ? 0x21 : 0x20;
  WriteExactly(io, handle, h, HeaderBytes);
  if (hasPalette)
  {
    std::vector<uint8_t> map;
    for (int32_t i = 0; i < info.PaletteSize; ++i)
    {
      const TColor32Rec& c = compatible.Palette[size_t(i)];
      // Entries are stored as 24 bits, so palette alpha is lost and reads back as 255.
      map.insert(map.end(), {c.B, c.G, c.R});
    }
    WriteExactly(io, handle, map.data(), int64_t(map.size()));
  }
  if (rle)
  {
    const std::vector<uint8_t> packed =
        EncodeRLE(compatible.Bits.get(), compatible.Width, compatible.Height, info.BytesPerPixel);
    WriteExactly(io, handle, packed.data(), int64_t(packed.size()));
  }
  else
    WriteExactly(io, handle, compatible.Bits.get(), compatible.Size);
  return true;
}
