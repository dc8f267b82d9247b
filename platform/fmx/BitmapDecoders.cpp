/*
 * Turns BMP, GIF and TIFF bytes held in memory into a BGRA bitmap store. BMP is parsed by hand,
 * while giflib and libtiff pull their input through read callbacks over the same kind of bounded
 * cursor. The three decoders share one order of work: read the header, check the dimensions,
 * allocate a zeroed store, then write pixels into it. That order matters because the pixel loops
 * compute addresses from dimensions already checked, and because pixels left unwritten count as
 * transparent. Format errors end in one throwing helper, and small guard objects release the
 * library handles as the exception passes.
 */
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

// Being noreturn, this lets callers write each check as a plain guard: the code after it may rely
// on the condition having held.
[[noreturn]] void Fail(const std::string& name, const std::string& reason)
{
  throw EBitmapLoadingFailed(name, reason);
}

// The zero fill is part of the contract: run-length BMP jumps and GIF pixels outside the frame or
// of the transparent index are never written, and read as transparent black because of it.
TBitmapStorePtr NewStore(int width, int height)
{
  TBitmapStorePtr store(TCanvas::InitializeBitmap(width, height, 1.0f, TPixelFormat::BGRA));
  std::memset(store->Pixels.get(), 0, size_t(store->ByteSize()));
  return store;
}

// Bytes are combined one at a time, so neither the host's byte order nor the alignment of p
// matters. The caller must have checked that the bytes exist. The result is unsigned, so signed
// header fields need a cast at the call.
uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t LE32(const uint8_t* p) { return LE16(p) | LE16(p + 2) << 16; }

// ---- BMP -----------------------------------------------------------------

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// Takes 0xAARRGGBB and stores the lowest byte first, which gives B, G, R, A in memory on any host.
void PutBgra(uint8_t* dst, uint32_t bgra)
{
  dst[0] = uint8_t(bgra);
  dst[1] = uint8_t(bgra >> 8);
  dst[2] = uint8_t(bgra >> 16);
  dst[3] = uint8_t(bgra >> 24);
}

// A file may declare fewer colours than its bit depth can index, so each index is checked here.
// With a 10-entry palette at 4 bits, index 12 raises.
uint32_t PaletteColour(const std::vector<uint32_t>& palette, uint32_t index, const std::string& name)
{
  if (index >= palette.size())
    Fail(name, "BMP: colour index " + std::to_string(index) + " outside the palette");
  return palette[index];
}

// Run-length coded 4- or 8-bit indices: (count, index) runs and escapes for end
// of line, end of bitmap, a jump and literal runs. `y` counts stored rows.
// Pixels the stream jumps over stay transparent.
void DecodeBmpRunLength(const uint8_t* stream, size_t length, uint32_t bits,
                        const std::vector<uint32_t>& palette, bool topDown, TBitmapStore& store,
                        const std::string& name)
{
  // 64-bit copies, so that the position arithmetic below is done in one signed type.
  const int64_t width = store.Width, height = store.Height;
  size_t pos = 0;
  int64_t x = 0, y = 0;
  // Every control byte is fetched through this check. It also catches a position one past the end,
  // which the padding of a final literal run can produce.
  auto next = [&]() -> uint32_t {
    if (pos >= length)
      Fail(name, "BMP: run-length data ends before the end of the bitmap");
    return stream[pos++];
  };
  auto runsPastTheImage = [&] { Fail(name, "BMP: run-length data runs past the image"); };
  // Writes one pixel and advances x. Runs do not wrap to the next row: one that goes beyond the
  // width raises. The stored row is flipped here unless the image is top-down.
  auto put = [&](uint32_t index) {
    if (x >= width || y >= height)
      runsPastTheImage();
    const int64_t row = topDown ? y : height - 1 - y;
    PutBgra(store.Pixels.get() + size_t(row) * size_t(store.Pitch()) + size_t(x) * 4,
            PaletteColour(palette, index, name));
    ++x;
  };
  // The i-th index of a literal run, one (8 bits) or two (4 bits) to a byte.
  auto indexOf = [bits](const uint8_t* bytes, uint32_t i) -> uint32_t {
    return bits == 8 ? bytes[i] : (i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15u);
  };
  for (;;)
  {
    // The two declarators are evaluated left to right, so the count byte is read before the value
    // byte.
    const uint32_t count = next(), value = next();
    if (count > 0)
    {
      // A 4-bit run alternates the two halves of its byte, high half first: count 5 with value
      // 0x12 gives indices 1, 2, 1, 2, 1. At 8 bits both halves are the same index.
      const uint32_t first = bits == 8 ? value : value >> 4;
      const uint32_t second = bits == 8 ? value : value & 15u;
      for (uint32_t i = 0; i < count; ++i)
        put(i % 2 == 0 ? first : second);
      continue;
    }
    if (value == 0)  // end of line
    {
      // y may reach height, since a stream can end its last row before sending the end-of-bitmap
      // code. Only a pixel written there, or a further row, raises.
      x = 0;
      if (++y > height)
        runsPastTheImage();
    }
    else if (value == 1)  // end of bitmap
      return;
    else if (value == 2)  // jump ahead by columns and rows
    {
      // Both distances are unsigned, so a jump goes only right and onward in stored rows. Landing
      // exactly on the width or height is accepted, as no pixel is written yet.
      x += next();
      y += next();
      if (x > width || y > height)
        runsPastTheImage();
    }
    else  // literal run, padded to a 16-bit boundary
    {
      // Bytes holding the indices, without padding: 5 indices take 5 bytes at 8 bits and 3 bytes
      // at 4 bits. The whole run is checked here because the loop below reads the stream directly
      // instead of through next().
      const size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (bytes > length - pos)
        Fail(name, "BMP: run-length data ends before the end of the bitmap");
      for (uint32_t i = 0; i < value; ++i)
        put(indexOf(stream + pos, i));
      // Skips the pad byte after an odd byte count: 3 bytes advance the position by 4.
      pos += bytes + bytes % 2;
    }
  }
}

// One colour channel described by a bit mask, scaled to 8 bits.
struct MaskChannel
{
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  // A zero mask means the channel is absent. It must return before the loop below, which stops
  // only at a set bit.
  explicit MaskChannel(uint32_t m = 0) : mask(m)
  {
    if (!mask)
      return;
    // Finds the lowest set bit. For 0x7C00 the shift becomes 10 and max becomes 31.
    while (!((mask >> shift) & 1))
      ++shift;
    max = mask >> shift;
  }
  // `absent` is the value for a channel without a mask: the caller passes 255 for alpha, so such
  // images are opaque, and 0 for colours. With max 31, a field of 31 gives 255 and one of 16 gives
  // 131.
  uint8_t Of(uint32_t pixel, uint8_t absent) const
  {
    if (!mask)
      return absent;
    return uint8_t(((pixel & mask) >> shift) * 255u / max);
  }
};

}  // namespace

// Reads the header into common variables whatever its kind, validates the combination of depth and
// compression, then collects masks or palette. Only after the pixel data's place is checked does
// it allocate the store and decode, either as a run-length stream or row by row.
TBitmapStorePtr DecodeBmp(const uint8_t* data, size_t size, const std::string& name)
{
  // 14 bytes of file header plus the smallest info header, 12 bytes. This covers the offset and
  // header size read next.
  if (size < 14 + 12)
    Fail(name, "BMP: truncated header");
  const uint64_t pixelOffset = LE32(data + 10);
  const uint32_t headerSize = LE32(data + 14);
  const bool core = headerSize == 12;
  const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                       headerSize == 108 || headerSize == 124;
  // The second OS/2 header may stop after any field from the bit depth on.
  const bool os2 = !windows && headerSize >= 16 && headerSize <= 64;
  if (!core && !windows && !os2)
    Fail(name, "BMP: unsupported header size " + std::to_string(headerSize));
  // From here on, header fields may be read as long as they lie within headerSize.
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
    // A field beyond the declared header reads as 0, so a 16-byte header yields no compression and
    // a default palette count rather than bytes belonging to the palette.
    auto optional32 = [&](uint32_t at) { return at + 4 <= headerSize ? LE32(h + at) : 0u; };
    compression = optional32(16);
    paletteCount = optional32(32);
  }
  // A negative height marks rows stored top first. The variable is 64 bits wide, so negating even
  // the smallest 32-bit value cannot overflow.
  const bool topDown = height < 0;
  if (topDown)
    height = -height;
  if (planes != 1)
    Fail(name, "BMP: invalid plane count " + std::to_string(planes));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Fail(name, "BMP: unsupported bit depth " + std::to_string(bits));
  const bool runLength = compression == kBiRle8 || compression == kBiRle4;
  // The bit-field codes are taken only from Windows headers; OS/2 headers use code 3 for a
  // different compression.
  const bool bitFields = !os2 && (compression == kBiBitfields || compression == kBiAlphaBitfields);
  if (compression != kBiRgb && !runLength && !bitFields)
    Fail(name, "BMP: unsupported compression " + std::to_string(compression));
  if (bitFields && bits != 16 && bits != 32)
    Fail(name, "BMP: bit fields need 16 or 32 bits per pixel");
  if (runLength && bits != (compression == kBiRle8 ? 8u : 4u))
    Fail(name, "BMP: run-length compression " + std::to_string(compression) + " with " +
                   std::to_string(bits) + " bits per pixel");
  // Must come before the stride arithmetic and the allocation, which both rely on positive,
  // bounded dimensions.
  CheckDecodedImageSize(width, height, name);

  // Bit masks: in the header from V2 on, else right after the 40-byte header.
  MaskChannel red, green, blue, alpha;
  if (bitFields)
  {
    // The masks start at byte 54 in either layout, because the longer headers place them right
    // after their first 40 bytes. An alpha mask is read only when the compression code or a header
    // of at least 56 bytes provides one.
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
    // Default 16-bit layout: five bits per colour, with the top bit ignored and alpha left absent,
    // hence opaque.
    red = MaskChannel(0x7C00);
    green = MaskChannel(0x03E0);
    blue = MaskChannel(0x001F);
  }

  // Palette: after the header (and the masks of a plain 40-byte header).
  std::vector<uint32_t> palette;
  if (bits <= 8)
  {
    const uint32_t maxColours = 1u << bits;
    // Zero stands for the full palette, for example 16 colours at 4 bits.
    if (paletteCount == 0)
      paletteCount = maxColours;
    if (paletteCount > maxColours)
      Fail(name, "BMP: palette of " + std::to_string(paletteCount) + " colours for " +
                     std::to_string(bits) + " bits per pixel");
    // The 12-byte header has B, G, R triples; the others add a fourth byte. That byte is not used,
    // and each entry is made opaque.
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

  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which round up to 16
  // bytes.
  const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
  // The offset is compared with size before the subtraction, which would otherwise wrap.
  // Run-length data has no length known in advance, so its decoder checks bounds as it reads.
  if (pixelOffset < 14 + uint64_t(headerSize) || pixelOffset > size ||
      (!runLength && stride * uint64_t(height) > size - pixelOffset))
    Fail(name, "BMP: pixel data outside the file");

  TBitmapStorePtr store = NewStore(int(width), int(height));
  if (runLength)
  {
    DecodeBmpRunLength(data + pixelOffset, size - size_t(pixelOffset), bits, palette, topDown,
                       *store, name);
    return store;
  }
  // Can be judged only after the last pixel, and matters only for uncompressed 32-bit images,
  // where the fourth byte may be either alpha or filler.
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
        // Indices are packed from the high bit down. At 4 bits, x = 3 starts at bit 12, so it is
        // the low half of byte 1; at 1 bit, x = 10 is byte 1 shifted right by 5.
        const uint64_t bit = uint64_t(x) * bits;
        const uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        bgra = PaletteColour(palette, index, name);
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
      PutBgra(dst, bgra);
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

// Cursor over a buffer the caller owns. pos never exceeds size, so size - pos cannot wrap in the
// read callbacks.
struct MemoryInput
{
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Returns fewer bytes than asked at the end of the data, which giflib takes as a read failure.
// UserData is the pointer given to DGifOpen.
int ReadGifBytes(GifFileType* gif, GifByteType* out, int count)
{
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min(size_t(count < 0 ? 0 : count), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
  return int(n);
}

// Closes the handle on each way out, including exceptions; it stays null when opening failed.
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

// giflib has no text for some codes and returns null for them, hence the fallback.
[[noreturn]] void FailGif(const std::string& name, int error)
{
  const char* text = GifErrorString(error);
  Fail(name, std::string("GIF: ") + (text ? text : "read error"));
}

}  // namespace

// Walks the records up to the first image descriptor, remembering the transparent index on the
// way, then decodes that frame line by line into a store the size of the logical screen. Later
// frames are not read.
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

  // -1 matches no pixel, since indices run from 0 to 255.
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
      // block[0] is the length of the data after it, so at least 4 is needed to read block[4]. Bit
      // 0 of the flags says whether the index counts: the bytes 4, 1, 0, 0, 7 make index 7
      // transparent. A later control block replaces an earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      // The remaining sub-blocks must be consumed, or the next record type would be read from the
      // middle of the extension.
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
  // Keeps the row and column offsets used below inside the store. The sums are 64-bit so that they
  // cannot overflow.
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
      int64_t(frame.Left) + frame.Width > width || int64_t(frame.Top) + frame.Height > height)
    Fail(name, "GIF: frame " + std::to_string(frame.Width) + " x " + std::to_string(frame.Height) +
                   " at " + std::to_string(frame.Left) + ", " + std::to_string(frame.Top) +
                   " outside the " + std::to_string(width) + " x " + std::to_string(height) +
                   " screen");
  // A frame's own colour map takes precedence over the screen's. Both belong to the gif handle,
  // which stays open until the function returns.
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors)
    Fail(name, "GIF: no colour map");

  TBitmapStorePtr store = NewStore(width, height);
  std::vector<GifPixelType> line(size_t(frame.Width));
  // Interlaced frames store rows in four passes.
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  // For an interlaced frame of 10 rows the passes deliver rows 0, 8; then 4; then 2, 6; then 1, 3,
  // 5, 7, 9. Lines must be read in this order because the compressed data is sequential.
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
        // Tested before the range check, so a transparent index beyond the colour map is accepted.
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

// The client handle given to libtiff, serving both the I/O callbacks and the error handler.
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

// Checking offset alone first keeps base + offset from wrapping, as both are then at most size.
// Seeking to the very end is allowed; a failed seek leaves the position unchanged.
toff_t TiffSeek(thandle_t h, toff_t offset, int whence)
{
  auto& in = static_cast<TiffInput*>(h)->in;
  uint64_t base = whence == SEEK_CUR ? in.pos : whence == SEEK_END ? in.size : 0;
  if (offset > in.size || base + offset > in.size)
    return toff_t(-1);
  in.pos = size_t(base + offset);
  return in.pos;
}

// Nothing to release: the buffer belongs to the caller of DecodeTiff.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffInput*>(h)->in.size; }
// Zero reports that no mapping is available, so libtiff goes through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// Later errors are often consequences of the first, so only that one is kept, cut to fit the
// buffer. The nonzero result tells libtiff the message is handled and its global handler need not
// run.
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

// Opens the buffer through the callbacks, lets libtiff convert the first directory to a 32-bit
// raster, then moves each pixel to its upright place while converting it to straight alpha.
TBitmapStorePtr DecodeTiff(const uint8_t* data, size_t size, const std::string& name)
{
  // Declared first so that it is destroyed last: libtiff holds its address until TiffCloser has
  // closed the handle.
  TiffInput input{{data, size, 0}, {}};
  TiffOptionsGuard options{TIFFOpenOptionsAlloc()};
  TIFFOpenOptionsSetErrorHandlerExtR(options.options, TiffError, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.options, TiffWarning, &input);
  TiffCloser closer{TIFFClientOpenExt(name.c_str(), "rm", &input, TiffRead, TiffWrite, TiffSeek,
                                      TiffClose, TiffSize, TiffMap, TiffUnmap, options.options)};
  // Prefers the message recorded by TiffError; the fallback serves when libtiff failed without
  // reporting one.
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
  // The raster is read in stored order (asking for the file's own orientation
  // makes the reader flip nothing), then placed by the orientation tag here:
  // the reader cannot turn the images whose rows are columns (5 to 8).
  char message[1024] = "";
  TIFFRGBAImage image;
  // The two calls run in order, and either leaves its reason in message. The 0 asks the reader to
  // carry on past damaged data rather than stop at the first error.
  if (!TIFFRGBAImageOK(closer.tif, message) || !TIFFRGBAImageBegin(&image, closer.tif, 0, message))
    Fail(name, std::string("TIFF: ") + message);
  image.req_orientation = image.orientation;
  std::vector<uint32_t> rgba(size_t(width) * height);
  // The result is kept and tested only after TIFFRGBAImageEnd, so a failed read still releases the
  // reader's state.
  const int read = TIFFRGBAImageGet(&image, rgba.data(), width, height);
  const uint16_t orientation = image.orientation;
  TIFFRGBAImageEnd(&image);
  if (!read)
    fail("cannot read the image");

  // Orientations 5 to 8 exchange rows and columns, so the output's sides are swapped. A stored 3 x
  // 2 image with ORIENTATION_RIGHTTOP becomes 2 x 3: row 0, column 0 goes to x = 1, y = 0, and row
  // 1, column 2 goes to x = 0, y = 2.
  const bool transposed = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
  const uint32_t outWidth = transposed ? height : width, outHeight = transposed ? width : height;
  // Where stored row `row`, column `column` is seen.
  auto place = [&](uint32_t row, uint32_t column, uint32_t& x, uint32_t& y) {
    const uint32_t lastRow = height - 1, lastColumn = width - 1;
    switch (orientation)
    {
      case ORIENTATION_TOPRIGHT: x = lastColumn - column, y = row; break;
      case ORIENTATION_BOTRIGHT: x = lastColumn - column, y = lastRow - row; break;
      case ORIENTATION_BOTLEFT: x = column, y = lastRow - row; break;
      case ORIENTATION_LEFTTOP: x = row, y = column; break;
      case ORIENTATION_RIGHTTOP: x = lastRow - row, y = column; break;
      case ORIENTATION_RIGHTBOT: x = lastRow - row, y = lastColumn - column; break;
      case ORIENTATION_LEFTBOT: x = row, y = lastColumn - column; break;
      default: x = column, y = row; break;
    }
  };
  TBitmapStorePtr store = NewStore(int(outWidth), int(outHeight));
  for (uint32_t row = 0; row < height; ++row)
    for (uint32_t column = 0; column < width; ++column)
    {
      const uint32_t p = rgba[size_t(row) * width + column];
      // Undoing the premultiplication divides by alpha, rounding to nearest: colour 64 at alpha
      // 128 becomes (64 * 255 + 64) / 128 = 128. Alpha 0 is handled apart to avoid dividing by
      // zero, and the cap at 255 covers a colour larger than its alpha.
      const uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
      // The RGBA reader gives premultiplied colour; bitmaps hold straight alpha.
      auto straight = [a](uint32_t c) { return uint8_t(a == 0 ? 0 : a == 255 ? c : std::min(255u, (c * 255 + a / 2) / a)); };
      uint32_t x = 0, y = 0;
      place(row, column, x, y);
      PutBgra(store->Pixels.get() + (size_t(y) * outWidth + x) * 4,
              uint32_t(a) << 24 | uint32_t(straight(r)) << 16 | uint32_t(straight(g)) << 8 |
                  straight(b));
    }
  return store;
}
