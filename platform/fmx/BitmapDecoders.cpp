#include "platform/fmx/BitmapDecoders.h"

#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <tiffio.h>

namespace {

[[noreturn]] void Fail(const std::string& name, const std::string& reason)
{
  throw EBitmapLoadingFailed(name, reason);
}

TBitmapStorePtr NewStore(int width, int height)
{
  TBitmapStorePtr store(TCanvas::InitializeBitmap(width, height, 1.0f, TPixelFormat::BGRA));
  std::memset(store->Pixels.get(), 0, size_t(store->ByteSize()));
  return store;
}

uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t LE32(const uint8_t* p) { return LE16(p) | LE16(p + 2) << 16; }

// ---- BMP -----------------------------------------------------------------

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3, kBiAlphaBitfields = 6;

// One colour channel described by a bit mask, scaled to 8 bits.
struct MaskChannel
{
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit MaskChannel(uint32_t m = 0) : mask(m)
  {
    if (!mask)
      return;
    while (!((mask >> shift) & 1))
      ++shift;
    max = mask >> shift;
  }
  uint8_t Of(uint32_t pixel, uint8_t absent) const
  {
    if (!mask)
      return absent;
    return uint8_t(((pixel & mask) >> shift) * 255u / max);
  }
};

}  // namespace

TBitmapStorePtr DecodeBmp(const uint8_t* data, size_t size, const std::string& name)
{
  if (size < 14 + 12)
    Fail(name, "BMP: truncated header");
  const uint64_t pixelOffset = LE32(data + 10);
  const uint32_t headerSize = LE32(data + 14);
  const bool core = headerSize == 12;
  if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
      headerSize != 124)
    Fail(name, "BMP: unsupported header size " + std::to_string(headerSize));
  if (14 + uint64_t(headerSize) > size)
    Fail(name, "BMP: truncated header");
  const uint8_t* h = data + 14;
  int64_t width, height;
  uint32_t planes, bits, compression = kBiRgb, paletteCount = 0;
  if (core)
  {
    width = LE16(h + 4);
    height = int16_t(LE16(h + 6));
    planes = LE16(h + 8);
    bits = LE16(h + 10);
  }
  else
  {
    width = int32_t(LE32(h + 4));
    height = int32_t(LE32(h + 8));
    planes = LE16(h + 12);
    bits = LE16(h + 14);
    compression = LE32(h + 16);
    paletteCount = LE32(h + 32);
  }
  const bool topDown = height < 0;
  if (topDown)
    height = -height;
  if (planes != 1)
    Fail(name, "BMP: invalid plane count " + std::to_string(planes));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Fail(name, "BMP: unsupported bit depth " + std::to_string(bits));
  if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields)
    Fail(name, "BMP: unsupported compression " + std::to_string(compression));
  if (compression != kBiRgb && bits != 16 && bits != 32)
    Fail(name, "BMP: bit fields need 16 or 32 bits per pixel");
  CheckDecodedImageSize(width, height, name);

  // Bit masks: in the header from V2 on, else right after the 40-byte header.
  MaskChannel red, green, blue, alpha;
  if (compression != kBiRgb)
  {
    const uint64_t maskEnd = 14 + 40 + (compression == kBiAlphaBitfields ? 16 : 12);
    if (maskEnd > size)
      Fail(name, "BMP: truncated bit masks");
    const uint8_t* m = data + 14 + 40;
    red = MaskChannel(LE32(m));
    green = MaskChannel(LE32(m + 4));
    blue = MaskChannel(LE32(m + 8));
    if (compression == kBiAlphaBitfields || headerSize >= 56)
      alpha = MaskChannel(LE32(m + 12));
  }
  else if (bits == 16)
  {
    red = MaskChannel(0x7C00);
    green = MaskChannel(0x03E0);
    blue = MaskChannel(0x001F);
  }

  // Palette: after the header (and the masks of a plain 40-byte header).
  std::vector<uint32_t> palette;
  if (bits <= 8)
  {
    const uint32_t maxColours = 1u << bits;
    if (paletteCount == 0)
      paletteCount = maxColours;
    if (paletteCount > maxColours)
      Fail(name, "BMP: palette of " + std::to_string(paletteCount) + " colours for " +
                     std::to_string(bits) + " bits per pixel");
    const uint32_t entrySize = core ? 3 : 4;
    const uint64_t start = 14 + uint64_t(headerSize);
    if (start + uint64_t(paletteCount) * entrySize > size)
      Fail(name, "BMP: truncated palette");
    for (uint32_t i = 0; i < paletteCount; ++i)
    {
      const uint8_t* e = data + start + uint64_t(i) * entrySize;
      palette.push_back(0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0]);
    }
  }

  const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
  if (pixelOffset < 14 + uint64_t(headerSize) || pixelOffset > size ||
      stride * uint64_t(height) > size - pixelOffset)
    Fail(name, "BMP: pixel data outside the file");

  TBitmapStorePtr store = NewStore(int(width), int(height));
  bool anyAlpha = false;
  for (int64_t row = 0; row < height; ++row)
  {
    const uint8_t* src = data + pixelOffset + uint64_t(row) * stride;
    const int64_t y = topDown ? row : height - 1 - row;
    uint8_t* dst = store->Pixels.get() + size_t(y) * size_t(store->Pitch());
    for (int64_t x = 0; x < width; ++x, dst += 4)
    {
      uint32_t bgra;
      if (bits <= 8)
      {
        const uint64_t bit = uint64_t(x) * bits;
        const uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette.size())
          Fail(name, "BMP: colour index " + std::to_string(index) + " outside the palette");
        bgra = palette[index];
      }
      else if (bits == 24)
        bgra = 0xFF000000u | uint32_t(src[x * 3 + 2]) << 16 | uint32_t(src[x * 3 + 1]) << 8 |
               src[x * 3];
      else
      {
        const uint32_t pixel = bits == 16 ? LE16(src + x * 2) : LE32(src + x * 4);
        if (bits == 32 && compression == kBiRgb)
          bgra = pixel;  // B, G, R and a byte that is alpha when any pixel sets it
        else
          bgra = uint32_t(alpha.Of(pixel, 255)) << 24 | uint32_t(red.Of(pixel, 0)) << 16 |
                 uint32_t(green.Of(pixel, 0)) << 8 | blue.Of(pixel, 0);
      }
      anyAlpha = anyAlpha || (bgra >> 24) != 0;
      dst[0] = uint8_t(bgra);
      dst[1] = uint8_t(bgra >> 8);
      dst[2] = uint8_t(bgra >> 16);
      dst[3] = uint8_t(bgra >> 24);
    }
  }
  // Most 32-bit writers leave the fourth byte zero; such images are opaque.
  if (bits == 32 && compression == kBiRgb && !anyAlpha)
    for (int64_t i = 0; i < store->ByteSize(); i += 4)
      store->Pixels[size_t(i) + 3] = 255;
  return store;
}

// ---- GIF -----------------------------------------------------------------
// Records are read one by one so that every frame is checked against the
// logical screen before giflib allocates its rows.

namespace {

struct MemoryInput
{
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int count)
{
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min(size_t(count < 0 ? 0 : count), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
  return int(n);
}

struct GifCloser
{
  GifFileType* gif;
  ~GifCloser()
  {
    int error = 0;
    if (gif)
      DGifCloseFile(gif, &error);
  }
};

[[noreturn]] void FailGif(const std::string& name, int error)
{
  const char* text = GifErrorString(error);
  Fail(name, std::string("GIF: ") + (text ? text : "read error"));
}

}  // namespace

TBitmapStorePtr DecodeGif(const uint8_t* data, size_t size, const std::string& name)
{
  MemoryInput input{data, size, 0};
  int error = 0;
  GifCloser closer{DGifOpen(&input, ReadGifBytes, &error)};
  GifFileType* gif = closer.gif;
  if (!gif)
    FailGif(name, error);
  CheckDecodedImageSize(gif->SWidth, gif->SHeight, name);
  const int width = gif->SWidth, height = gif->SHeight;

  int transparent = -1;
  for (;;)
  {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR)
      FailGif(name, gif->Error);
    if (record == TERMINATE_RECORD_TYPE)
      Fail(name, "GIF: no image");
    if (record == EXTENSION_RECORD_TYPE)
    {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        FailGif(name, gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
          FailGif(name, gif->Error);
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE)
      continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR)
      FailGif(name, gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
      int64_t(frame.Left) + frame.Width > width || int64_t(frame.Top) + frame.Height > height)
    Fail(name, "GIF: frame " + std::to_string(frame.Width) + " x " + std::to_string(frame.Height) +
                   " at " + std::to_string(frame.Left) + ", " + std::to_string(frame.Top) +
                   " outside the " + std::to_string(width) + " x " + std::to_string(height) +
                   " screen");
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors)
    Fail(name, "GIF: no colour map");

  TBitmapStorePtr store = NewStore(width, height);
  std::vector<GifPixelType> line(size_t(frame.Width));
  // Interlaced frames store rows in four passes.
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (int y = frame.Interlace ? kStart[pass] : 0; y < frame.Height;
         y += frame.Interlace ? kStep[pass] : 1)
    {
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
        FailGif(name, gif->Error);
      uint8_t* dst = store->Pixels.get() + size_t(frame.Top + y) * size_t(store->Pitch()) +
                     size_t(frame.Left) * 4;
      for (int x = 0; x < frame.Width; ++x, dst += 4)
      {
        const int index = line[size_t(x)];
        if (index == transparent)
          continue;
        if (index >= map->ColorCount)
          Fail(name, "GIF: colour index " + std::to_string(index) + " outside the colour map");
        const GifColorType& c = map->Colors[index];
        dst[0] = c.Blue;
        dst[1] = c.Green;
        dst[2] = c.Red;
        dst[3] = 255;
      }
    }
  return store;
}

// ---- TIFF ----------------------------------------------------------------
// libtiff reports through handlers given at open time; the first error is
// kept for the exception and warnings are dropped.

namespace {

struct TiffInput
{
  MemoryInput in;
  std::string error;
};

tmsize_t TiffRead(thandle_t h, void* out, tmsize_t count)
{
  auto& in = static_cast<TiffInput*>(h)->in;
  const size_t n = std::min(size_t(count < 0 ? 0 : count), in.size - in.pos);
  std::memcpy(out, in.data + in.pos, n);
  in.pos += n;
  return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t TiffSeek(thandle_t h, toff_t offset, int whence)
{
  auto& in = static_cast<TiffInput*>(h)->in;
  uint64_t base = whence == SEEK_CUR ? in.pos : whence == SEEK_END ? in.size : 0;
  if (offset > in.size || base + offset > in.size)
    return toff_t(-1);
  in.pos = size_t(base + offset);
  return in.pos;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffInput*>(h)->in.size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
  auto* input = static_cast<TiffInput*>(user);
  if (input->error.empty())
  {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    input->error = std::string(module ? module : "") + (module ? ": " : "") + text;
  }
  return 1;
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptionsGuard
{
  TIFFOpenOptions* options;
  ~TiffOptionsGuard() { TIFFOpenOptionsFree(options); }
};

struct TiffCloser
{
  TIFF* tif;
  ~TiffCloser()
  {
    if (tif)
      TIFFClose(tif);
  }
};

}  // namespace

TBitmapStorePtr DecodeTiff(const uint8_t* data, size_t size, const std::string& name)
{
  TiffInput input{{data, size, 0}, {}};
  TiffOptionsGuard options{TIFFOpenOptionsAlloc()};
  TIFFOpenOptionsSetErrorHandlerExtR(options.options, TiffError, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.options, TiffWarning, &input);
  TiffCloser closer{TIFFClientOpenExt(name.c_str(), "rm", &input, TiffRead, TiffWrite, TiffSeek,
                                      TiffClose, TiffSize, TiffMap, TiffUnmap, options.options)};
  auto fail = [&](const char* fallback) {
    Fail(name, "TIFF: " + (input.error.empty() ? std::string(fallback) : input.error));
  };
  if (!closer.tif)
    fail("cannot open");
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(closer.tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(closer.tif, TIFFTAG_IMAGELENGTH, &height))
    fail("no image size");
  CheckDecodedImageSize(width, height, name);
  std::vector<uint32_t> rgba(size_t(width) * height);
  if (!TIFFReadRGBAImageOriented(closer.tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0))
    fail("cannot read the image");
  TBitmapStorePtr store = NewStore(int(width), int(height));
  uint8_t* dst = store->Pixels.get();
  for (uint32_t p : rgba)
  {
    const uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
    // The RGBA reader gives premultiplied colour; bitmaps hold straight alpha.
    auto straight = [a](uint32_t c) { return uint8_t(a == 0 ? 0 : a == 255 ? c : std::min(255u, (c * 255 + a / 2) / a)); };
    dst[0] = straight(b);
    dst[1] = straight(g);
    dst[2] = straight(r);
    dst[3] = uint8_t(a);
    dst += 4;
  }
  return store;
}
