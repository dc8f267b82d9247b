// BMP, GIF and TIFF decoding. BMPs are assembled byte by byte here; GIFs and
// TIFFs are written by giflib and libtiff so that the decoder is checked
// against the libraries' own encoders.
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/MemoryStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <tiffio.h>

namespace {

using Pixels = std::vector<uint32_t>;  // 0xAARRGGBB, rows top to bottom

// Decodes the bytes and flattens the image into one list, row by row. A flat list hides the row
// length, so a test that cares whether six pixels are 3 x 2 or 2 x 3 asks for `width` too. If the
// bitmap cannot be mapped the list comes back empty and the caller's comparison fails.
Pixels Load(const TBytes& bytes, int* width = nullptr)
{
  TBytesStream stream(bytes);
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  if (width)
    *width = bitmap.Width();
  Pixels pixels;
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Read, data))
    return pixels;
  for (int y = 0; y < data.Height; ++y)
    for (int x = 0; x < data.Width; ++x)
      pixels.push_back(data.GetPixel(x, y));
  bitmap.Unmap(data);
  return pixels;
}

// Returns the message of the loading failure, or a fixed text when the load succeeds. That text
// holds none of the reasons the tables look for, so a file that loads by mistake fails its row. An
// exception of another type is not caught and fails the test itself.
std::string LoadError(const TBytes& bytes)
{
  TBytesStream stream(bytes);
  TBitmap bitmap(1, 1);
  try
  {
    bitmap.LoadFromStream(stream);
  }
  catch (const EBitmapLoadingFailed& e)
  {
    return e.Message();
  }
  return "no exception";
}

// Overwrites two bytes in little-endian order, so `b` must already reach past `at + 1`. Bits above
// the low 16 are dropped, which Put32 relies on when it passes its whole value.
void Put16(TBytes& b, size_t at, uint32_t v)
{
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// The low half goes first: 0x7FFFFFFF is stored as FF FF FF 7F.
void Put32(TBytes& b, size_t at, uint32_t v)
{
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// File and info header (40 bytes unless told; a shorter one ends after the
// fields it holds), then `extra` (palette or masks), then rows.
TBytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const TBytes& extra,
           const TBytes& rows, uint32_t paletteCount = 0, uint32_t headerSize = 40)
{
  // The file header takes 14 bytes, so an info header field at offset n lies at byte 14 + n.
  // Fields not written below stay zero.
  TBytes b(14 + headerSize);
  b[0] = 'B';
  b[1] = 'M';
  // Pixel data starts after the headers and `extra`: 14 + 40 + 8 = 62 with a palette of two
  // colours.
  Put32(b, 10, uint32_t(b.size() + extra.size()));
  Put32(b, 14, headerSize);
  Put32(b, 18, uint32_t(width));
  // A negative height marks rows stored top to bottom; the cast keeps its bit pattern, so -1
  // becomes FF FF FF FF.
  Put32(b, 22, uint32_t(height));
  Put16(b, 26, 1);
  Put16(b, 28, bits);
  // A 16-byte header ends at byte 30, just after the bit depth. Without this check and the next
  // one, the fields would be written over the palette's place or past the end of the buffer.
  if (headerSize >= 20)
    Put32(b, 30, compression);
  if (headerSize >= 36)
    Put32(b, 46, paletteCount);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), rows.begin(), rows.end());
  // The file size can only be filled in once the palette and rows have been appended.
  Put32(b, 2, uint32_t(b.size()));
  return b;
}

// Palette entries are blue, green, red and an unused byte, so index 0 is red and index 1 is blue.
const TBytes kPalette = {0, 0, 255, 0, /* red */ 255, 0, 0, 0 /* blue */};

TEST(BitmapOlderFormats, BmpLayoutsDecode)
{
  // Stored rows are padded to a multiple of 4 bytes: two 24-bit pixels take 6 bytes and 2 of
  // padding. Indices narrower than a byte are packed from the high bits down, so 0xA0 begins 1, 0,
  // 1 (blue, red, blue) and the ninth pixel is the top bit of the next byte. In 555 the word
  // 0x7C00 has just the five red bits set, which must widen to a full 0xFF.
  const struct
  {
    const char* name;
    TBytes file;
    Pixels expected;
  } cases[] = {
      // bottom-up: the first stored row is the bottom one
      {"24 bit", Bmp(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 10, 20, 30, 40, 50, 60, 0, 0}),
       {0xFF1E140A, 0xFF3C3228, 0xFF030201, 0xFF060504}},
      {"8 bit palette top-down", Bmp(3, -1, 8, 0, kPalette, {1, 0, 1, 0}, 2),
       {0xFF0000FF, 0xFFFF0000, 0xFF0000FF}},
      {"4 bit", Bmp(3, 1, 4, 0, kPalette, {0x01, 0x10, 0, 0}, 2), {0xFFFF0000, 0xFF0000FF, 0xFF0000FF}},
      {"1 bit", Bmp(9, 1, 1, 0, kPalette, {0xA0, 0x80, 0, 0}, 2),
       {0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000,
        0xFFFF0000, 0xFF0000FF}},
      {"16 bit 555", Bmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), {0xFFFF0000, 0xFF0000FF}},
      {"16 bit 565 fields", Bmp(1, 1, 16, 3, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, {0xE0, 0x07, 0, 0}),
       {0xFF00FF00}},
      // a zero fourth byte everywhere means "no alpha", not transparent
      {"32 bit zero alpha", Bmp(1, 1, 32, 0, {}, {1, 2, 3, 0}), {0xFF030201}},
      {"32 bit with alpha", Bmp(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0x80}), {0x00030201, 0x80060504}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.file), c.expected);
  }
}

TEST(BitmapOlderFormats, SavedBmpLoadsBack)
{
  TBitmap original(3, 2);
  original.Clear(0x80102030);
  const std::string path = testing::TempDir() + "older_formats_round_trip.bmp";
  original.SaveToFile(path);
  TBitmap loaded;
  loaded.LoadFromFile(path);
  ASSERT_EQ(loaded.Width(), 3);
  ASSERT_EQ(loaded.Height(), 2);
  TBitmapData data;
  ASSERT_TRUE(loaded.Map(TMapAccess::Read, data));
  // Checks the last pixel of the last row. Its alpha of 0x80 shows that transparency survives the
  // file as well as colour.
  EXPECT_EQ(data.GetPixel(2, 1), 0x80102030u);
  loaded.Unmap(data);
  std::remove(path.c_str());
}

TEST(BitmapOlderFormats, MalformedBmpFailsWithAClearReason)
{
  TBytes offsetPastEnd = Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  // The file is only 58 bytes long: 54 of headers and 4 of pixels.
  Put32(offsetPastEnd, 10, 1000);
  // The header promises two rows of 8 bytes, but only one is supplied.
  TBytes truncated = Bmp(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0});
  TBytes hugeRows = Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  // Overwrites the height field. The expected reason is the size limit, so the height has to be
  // refused before the missing rows are noticed.
  Put32(hugeRows, 22, 0x7FFFFFFF);
  const struct
  {
    const char* name;
    TBytes file;
    // A part of the message is enough, so wording around it may change without breaking the row.
    const char* reason;
  } cases[] = {
      {"header cut", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, "BMP: truncated header"},
      {"pixel offset past the end", offsetPastEnd, "BMP: pixel data outside the file"},
      {"rows missing", truncated, "BMP: pixel data outside the file"},
      {"height beyond the limit", hugeRows, "exceeds the limit"},
      {"zero width", Bmp(0, 1, 24, 0, {}, {}), "invalid image size 0 x 1"},
      {"bit depth 7", Bmp(1, 1, 7, 0, {}, {0, 0, 0, 0}), "BMP: unsupported bit depth 7"},
      {"unknown compression", Bmp(1, 1, 8, 7, kPalette, {0, 0, 0, 0}, 2), "BMP: unsupported compression 7"},
      {"header of 68 bytes", Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0}, 0, 68), "BMP: unsupported header size 68"},
      {"palette larger than the depth", Bmp(1, 1, 1, 0, kPalette, {0, 0, 0, 0}, 3),
       "BMP: palette of 3 colours for 1 bits per pixel"},
      {"palette cut", Bmp(1, 1, 8, 0, {0, 0, 255, 0}, {}, 200), "BMP: truncated palette"},
      {"index outside the palette", Bmp(1, 1, 8, 0, kPalette, {5, 0, 0, 0}, 2),
       "BMP: colour index 5 outside the palette"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_NE(LoadError(c.file).find(c.reason), std::string::npos) << LoadError(c.file);
  }
}

// Red, blue, green.
const TBytes kPalette3 = {0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0};
// The colours of kPalette3 as the decoder should return them: opaque, because the fourth byte of a
// palette entry is not alpha.
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

TEST(BitmapOlderFormats, RunLengthAndOs2BmpsDecode)
{
  // Run-length data is a series of byte pairs. A count and a value make a run; after a zero, 0
  // ends the row, 1 ends the bitmap, 2 is a jump followed by its x and y steps, and 3 or more is a
  // literal of that many pixels, padded to an even number of bytes. In the first case 3, 1, 1, 0
  // gives three blue and one red, the bottom row, which is why those four come last in the
  // expected pixels.
  const struct
  {
    const char* name;
    TBytes file;
    Pixels expected;
  } cases[] = {
      // Stored bottom row first: a run and a one-pixel run; a padded literal
      // and a run; a jump past two pixels, which stay transparent.
      {"8 bit runs, literal, jump",
       Bmp(4, 3, 8, 1, kPalette3,
           {3, 1, 1, 0, 0, 0,  //
            0, 3, 2, 0, 2, 0, 1, 1, 0, 0,  //
            0, 2, 2, 0, 2, 2, 0, 1},
           3),
       {0, 0, kGreen, kGreen, kGreen, kRed, kGreen, kBlue, kBlue, kBlue, kBlue, kRed}},
      {"8 bit top-down", Bmp(2, -2, 8, 1, kPalette3, {2, 0, 0, 0, 2, 1, 0, 1}, 3),
       {kRed, kRed, kBlue, kBlue}},
      // A run alternates its two nibbles; a literal of 3 fills 2 bytes.
      {"4 bit run and even literal", Bmp(6, 1, 4, 2, kPalette3, {3, 0x12, 0, 3, 0x02, 0x10, 0, 1}, 3),
       {kBlue, kGreen, kBlue, kRed, kGreen, kBlue}},
      // A literal of 5 fills 3 bytes and a pad byte.
      {"4 bit odd literal", Bmp(6, 1, 4, 2, kPalette3, {0, 5, 0x01, 0x20, 0x10, 0, 1, 0x20, 0, 1}, 3),
       {kRed, kBlue, kGreen, kRed, kBlue, kGreen}},
      {"OS/2 header of 64 bytes, run-length", Bmp(2, 1, 8, 1, kPalette3, {1, 2, 1, 1, 0, 1}, 3, 64),
       {kGreen, kBlue}},
      {"OS/2 header of 64 bytes, plain", Bmp(3, 1, 4, 0, kPalette, {0x01, 0x10, 0, 0}, 2, 64),
       {kRed, kBlue, kBlue}},
      // Without the colour count the palette has all 2 colours of 1 bit.
      {"OS/2 header of 16 bytes", Bmp(2, 1, 1, 0, kPalette, {0x40, 0, 0, 0}, 0, 16), {kRed, kBlue}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.file), c.expected);
  }
}

TEST(BitmapOlderFormats, MalformedRunLengthBmpFailsWithAClearReason)
{
  // Expected when a code would place or move to pixels beyond the declared size, such as a run of
  // 3 in a row of 2, or a jump of 3 in a 2 x 2 image.
  const char* pastImage = "BMP: run-length data runs past the image";
  // Expected when the bytes stop before the end-of-bitmap code 0, 1. This covers a code with one
  // of its two bytes, a jump with only its x step, and a literal that promises five indices but
  // holds two.
  const char* cutShort = "BMP: run-length data ends before the end of the bitmap";
  const struct
  {
    const char* name;
    TBytes file;
    const char* reason;
  } cases[] = {
      {"run past the row", Bmp(2, 1, 8, 1, kPalette, {3, 0, 0, 1}, 2), pastImage},
      {"literal past the row", Bmp(2, 1, 4, 2, kPalette, {0, 3, 0, 0, 0, 1}, 2), pastImage},
      {"line past the last row", Bmp(1, 1, 8, 1, kPalette, {0, 0, 0, 0, 0, 1}, 2), pastImage},
      {"run after the last row", Bmp(1, 1, 8, 1, kPalette, {1, 0, 0, 0, 1, 0, 0, 1}, 2), pastImage},
      {"jump past the row", Bmp(2, 2, 8, 1, kPalette, {0, 2, 3, 0, 0, 1}, 2), pastImage},
      {"jump past the last row", Bmp(2, 2, 8, 1, kPalette, {0, 2, 0, 3, 0, 1}, 2), pastImage},
      {"no end of bitmap", Bmp(2, 1, 8, 1, kPalette, {2, 0}, 2), cutShort},
      {"code cut in half", Bmp(2, 1, 8, 1, kPalette, {2, 0, 0}, 2), cutShort},
      {"jump cut", Bmp(2, 1, 8, 1, kPalette, {0, 2, 1}, 2), cutShort},
      {"literal cut", Bmp(8, 1, 8, 1, kPalette, {0, 5, 0, 0}, 2), cutShort},
      {"index outside the palette", Bmp(1, 1, 8, 1, kPalette, {1, 7, 0, 1}, 2),
       "BMP: colour index 7 outside the palette"},
      {"8-bit coding of 4-bit pixels", Bmp(1, 1, 4, 1, kPalette, {0, 1}, 2),
       "BMP: run-length compression 1 with 4 bits per pixel"},
      {"4-bit coding of 8-bit pixels", Bmp(1, 1, 8, 2, kPalette, {0, 1}, 2),
       "BMP: run-length compression 2 with 8 bits per pixel"},
      // In OS/2 headers 3 is Huffman coding, not bit fields.
      {"OS/2 compression 3", Bmp(1, 1, 16, 3, {}, {0, 0, 0, 0}, 0, 64), "BMP: unsupported compression 3"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_NE(LoadError(c.file).find(c.reason), std::string::npos) << LoadError(c.file);
  }
}

// ---- GIF -----------------------------------------------------------------

int AppendGifBytes(GifFileType* gif, const GifByteType* bytes, int count)
{
  // UserData is the pointer given to EGifOpen, here the byte array that Gif returns.
  auto* out = static_cast<TBytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  // giflib takes any count other than the one it asked for as a failed write.
  return count;
}

// One image inside a GIF screen. Its position is relative to the screen's top left corner, and
// `indices` must hold width * height entries.
struct GifFrame
{
  int left, top, width, height;
  bool interlace;
  std::vector<GifPixelType> indices;  // rows top to bottom
};

// Red, green, blue, white; index 3 is transparent when `transparent`.
TBytes Gif(int screenWidth, int screenHeight, const GifFrame& frame, bool transparent)
{
  // giflib writes through this address until the file is closed, so the array must outlive `gif`.
  // The calls below follow the order of the blocks in the file: screen, optional control block,
  // image, lines.
  TBytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGifBytes, &error);
  const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Selects the 89a format, the one that defines the graphics control block used for transparency.
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, screenWidth, screenHeight, 2, 0, map), GIF_OK);
  if (transparent)
  {
    // The first byte sets the transparency flag, the next two are a zero delay, and the last is
    // the transparent index. The block applies to the image that follows, so it has to be written
    // before the image descriptor.
    const GifByteType control[4] = {1, 0, 0, 3};
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
  }
  // With no colour map of its own, the frame uses the screen's.
  EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace,
                             nullptr),
            GIF_OK);
  // giflib writes lines in the order given; an interlaced frame is given pass by pass.
  std::vector<int> rows;
  if (frame.interlace)
  {
    // The four passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2. For a height of 9
    // the order is 0, 8, 4, 2, 6, 1, 3, 5, 7.
    for (int start : {0, 4, 2, 1})
      for (int y = start; y < frame.height; y += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2)
        rows.push_back(y);
  }
  else
    for (int y = 0; y < frame.height; ++y)
      rows.push_back(y);
  for (int y : rows)
    EXPECT_EQ(EGifPutLine(gif, const_cast<GifPixelType*>(&frame.indices[size_t(y * frame.width)]),
                          frame.width),
              GIF_OK);
  // Closing writes the trailer and frees `gif`, so `out` is complete only from here on. The colour
  // map was made separately and is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(BitmapOlderFormats, GifFramesDecodeOntoTheirScreen)
{
  // 2 x 2 frame at (1, 1) on a 3 x 3 screen; index 3 transparent.
  EXPECT_EQ(Load(Gif(3, 3, {1, 1, 2, 2, false, {0, 1, 2, 3}}, true)),
            (Pixels{0, 0, 0, 0, 0xFFFF0000, 0xFF00FF00, 0, 0xFF0000FF, 0}));
  // Without transparency index 3 is white.
  EXPECT_EQ(Load(Gif(2, 1, {0, 0, 2, 1, false, {3, 0}}, false)), (Pixels{0xFFFFFFFF, 0xFFFF0000}));

  // Interlaced rows land where they belong.
  std::vector<GifPixelType> column;
  Pixels expected;
  for (int y = 0; y < 9; ++y)
  {
    // Neighbouring rows differ in colour, so a misplaced row shows. The file stores rows 0, 8, 4
    // first, which are red, blue, green, while the upright image starts red, green, blue.
    column.push_back(GifPixelType(y % 3));
    expected.push_back(y % 3 == 0 ? 0xFFFF0000 : y % 3 == 1 ? 0xFF00FF00 : 0xFF0000FF);
  }
  EXPECT_EQ(Load(Gif(1, 9, {0, 0, 1, 9, true, column}, false)), expected);
}

TEST(BitmapOlderFormats, MalformedGifFailsWithAClearReason)
{
  TBytes good = Gif(2, 2, {0, 0, 2, 2, false, {0, 1, 2, 3}}, false);
  const TBytes cut(good.begin(), good.end() - 8);
  // The two handwritten files go from a screen with no colour table straight to the trailer `;`.
  // The cut file is matched by its prefix only, as the rest of the message is not pinned down.
  const struct
  {
    const char* name;
    TBytes file;
    const char* reason;
  } cases[] = {
      {"frame outside the screen", Gif(2, 2, {1, 1, 2, 2, false, {0, 0, 0, 0}}, false),
       "GIF: frame 2 x 2 at 1, 1 outside the 2 x 2 screen"},
      {"no image", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}, "GIF: no image"},
      {"zero screen", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 1, 0, 0, 0, 0, ';'}, "invalid image size 0 x 1"},
      {"data cut", cut, "GIF: "},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_NE(LoadError(c.file).find(c.reason), std::string::npos) << LoadError(c.file);
  }
}

// ---- TIFF ----------------------------------------------------------------

TBytes Tiff(int width, int height, int samples, const std::vector<uint8_t>& pixels,
            uint16_t orientation = ORIENTATION_TOPLEFT)
{
  // Every test runs in a process of its own, several at once: the file name
  // carries the process id so that two tests never write one file.
  const std::string path = testing::TempDir() + "older_formats_fixture_" + std::to_string(::getpid()) + ".tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr)
  {
    // A function that returns a value cannot use ASSERT. This records the failure, and the empty
    // result makes the caller's check fail as well.
    ADD_FAILURE() << "cannot write " << path;
    return {};
  }
  // TIFFSetField takes variable arguments and reads each by the type its tag calls for, so the
  // casts here and below are needed for the values to be read correctly.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  if (samples == 4)
  {
    // Marks the fourth sample as straight alpha, meaning the colours are not multiplied by it.
    // Without the tag it would be an extra sample of no stated meaning.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
  }
  // Rows are written in ascending order, as compressed strips require. Row y starts at sample y *
  // width * samples.
  for (int y = 0; y < height; ++y)
    TIFFWriteScanline(tif, const_cast<uint8_t*>(&pixels[size_t(y * width * samples)]), uint32_t(y), 0);
  // Closing flushes the last strip and the directory, so the file can be read back only after
  // this.
  TIFFClose(tif);
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses stop the line from being parsed as a function declaration.
  TBytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

TEST(BitmapOlderFormats, TiffLayoutsDecode)
{
  EXPECT_EQ(Load(Tiff(2, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30})),
            (Pixels{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0A141E}));
  // A single grey sample fills all three colour channels: 200 is 0xC8.
  EXPECT_EQ(Load(Tiff(2, 1, 1, {0, 200})), (Pixels{0xFF000000, 0xFFC8C8C8}));
  // Straight alpha comes back straight, within rounding.
  const Pixels alpha = Load(Tiff(1, 1, 4, {200, 100, 50, 128}));
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0] >> 24, 128u);
  // Multiplying a colour by its alpha and dividing it out again loses precision: 50 at alpha 128
  // becomes 25, which comes back as 49.8. The margin of 2 allows for that.
  EXPECT_NEAR(int((alpha[0] >> 16) & 0xFF), 200, 2);
  EXPECT_NEAR(int((alpha[0] >> 8) & 0xFF), 100, 2);
  EXPECT_NEAR(int(alpha[0] & 0xFF), 50, 2);
}

TEST(BitmapOlderFormats, TiffOrientationsTurnTheImageUpright)
{
  // Stored 3 x 2 grey image, rows "a b c" and "d e f".
  const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6};
  // An orientation names the sides where the stored first row and first column belong. With
  // RIGHTTOP the first row becomes the right column, read downwards, so "1 2 3" over "4 5 6" is
  // seen as 4 1, 5 2, 6 3. The last four orientations swap width and height.
  const struct
  {
    uint16_t orientation;
    int width;
    std::vector<uint8_t> seen;  // rows top to bottom
  } cases[] = {
      {ORIENTATION_TOPLEFT, 3, {1, 2, 3, 4, 5, 6}},  {ORIENTATION_TOPRIGHT, 3, {3, 2, 1, 6, 5, 4}},
      {ORIENTATION_BOTRIGHT, 3, {6, 5, 4, 3, 2, 1}}, {ORIENTATION_BOTLEFT, 3, {4, 5, 6, 1, 2, 3}},
      {ORIENTATION_LEFTTOP, 2, {1, 4, 2, 5, 3, 6}},  {ORIENTATION_RIGHTTOP, 2, {4, 1, 5, 2, 6, 3}},
      {ORIENTATION_RIGHTBOT, 2, {6, 3, 5, 2, 4, 1}}, {ORIENTATION_LEFTBOT, 2, {3, 6, 2, 5, 1, 4}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.orientation);
    Pixels expected;
    // Spreads the grey value over the three colour channels, so 5 becomes 0xFF050505.
    for (uint8_t v : c.seen)
      expected.push_back(0xFF000000u | v * 0x010101u);
    int width = 0;
    EXPECT_EQ(Load(Tiff(3, 2, 1, stored, c.orientation), &width), expected);
    EXPECT_EQ(width, c.width);
  }
}

TEST(BitmapOlderFormats, MalformedTiffFailsWithAClearReason)
{
  const TBytes good = Tiff(4, 4, 3, std::vector<uint8_t>(48, 7));
  // Keeps the 8-byte header and 4 bytes more, so the directory that the header points to is gone.
  const TBytes cut(good.begin(), good.begin() + 12);
  // The first file is a bare little-endian header whose directory offset, 0xFFFF, lies far beyond
  // its 8 bytes.
  const struct
  {
    const char* name;
    TBytes file;
    const char* reason;
  } cases[] = {
      {"directory past the end", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, "TIFF: "},
      {"cut after the header", cut, "TIFF: "},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_NE(LoadError(c.file).find(c.reason), std::string::npos) << LoadError(c.file);
  }
}

}  // namespace
