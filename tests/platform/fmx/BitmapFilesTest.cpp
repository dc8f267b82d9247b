// Loading and saving image files. Every fixture is made here: PNGs are put
// together chunk by chunk, JPEGs come from libjpeg or from TBitmap itself.
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/MemoryStream.h"

#include <jpeglib.h>
#include <zlib.h>

namespace {

// The running test's name keeps files of different tests apart. The suffix is appended as it is,
// so an extension in it ends the path.
std::string TempPath(const std::string& suffix)
{
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + "bitmap_" + test->name() + suffix;
}

// The stream closes on return, so the data is complete on disk before a caller loads it.
void WriteFile(const std::string& path, const TBytes& bytes)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty result, not an error.
TBytes ReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Copies whole rows by Pitch, so any padding would be included; expected values in this file
// assume four bytes per pixel with none. The copy is made before Unmap ends the access.
std::vector<uint8_t> PixelBytes(TBitmap& bitmap)
{
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Read, data))
    return {};
  std::vector<uint8_t> bytes(data.Data, data.Data + size_t(data.Pitch) * size_t(data.Height));
  bitmap.Unmap(data);
  return bytes;
}

// ---- PNG fixtures ----------------------------------------------------------

void PutBE32(TBytes& out, uint32_t v)
{
  // Most significant byte first, as PNG requires: 13 becomes 0, 0, 0, 13.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}

// The length counts only the data, while the CRC covers type and data but not the length. That is
// why the two are joined in body first.
void PutChunk(TBytes& out, const char* type, const TBytes& data)
{
  PutBE32(out, uint32_t(data.size()));
  TBytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBE32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

struct PngChunk
{
  const char* type;
  TBytes data;
};

// A PNG with the given header whose image data is `rows`, each row already
// prefixed with its filter byte.
TBytes MakePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
               const TBytes& rows, const std::vector<PngChunk>& extra = {})
{
  TBytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  TBytes ihdr;
  PutBE32(ihdr, width);
  PutBE32(ihdr, height);
  // After depth and colour type come compression, filter and interlace method, all 0.
  ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
  PutChunk(png, "IHDR", ihdr);
  // Extra chunks must stand before IDAT, and they are written in the order given, so a caller
  // lists PLTE ahead of tRNS.
  for (const PngChunk& chunk : extra)
    PutChunk(png, chunk.type, chunk.data);
  // compressBound gives the worst case; compress then sets size to the real length and the resize
  // drops the rest. The rows are not checked against the header, which lets a test claim a huge
  // image with a single byte of data.
  uLongf size = compressBound(uLong(rows.size()));
  TBytes idat(size);
  compress(idat.data(), &size, rows.data(), uLong(rows.size()));
  idat.resize(size);
  PutChunk(png, "IDAT", idat);
  PutChunk(png, "IEND", {});
  return png;
}

// ---- JPEG fixtures ---------------------------------------------------------

TBytes CompressJpeg(int width, int height, int components, J_COLOR_SPACE space,
                    const std::vector<uint8_t>& samples, bool adobeMarker = true)
{
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The standard handler ends the process on a fatal error, so a bad fixture would stop the whole
  // test run.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // With a null buffer the library allocates the output with malloc and grows it as needed, so it
  // has to be released with free.
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // The defaults depend on the input colour space, so that is set first. They also choose the
  // marker flag, so the override has to come after them.
  jpeg_set_defaults(&cinfo);
  cinfo.write_Adobe_marker = adobeMarker;
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height)
  {
    // The library only reads the row when compressing; the cast is there because JSAMPROW is not
    // const. Writing a line advances next_scanline, which ends the loop.
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) +
                   size_t(cinfo.next_scanline) * size_t(width * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The pointer and size are final only after jpeg_finish_compress, so the copy is taken here.
  TBytes bytes(out, out + outSize);
  std::free(out);
  return bytes;
}

// The size check comes first so the loop cannot index past the end. The asserts stop at the first
// differing byte and leave this helper only, not the calling test.
void ExpectNear(TBitmap& bitmap, const std::vector<uint8_t>& expected, int tolerance)
{
  const std::vector<uint8_t> actual = PixelBytes(bitmap);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], tolerance) << "byte " << i;
}

// A bitmap of four flat 16 x 16 quadrants, friendly to JPEG's 8 x 8 blocks.
std::vector<uint8_t> Quadrants(TBitmap& bitmap)
{
  const TAlphaColor colours[4] = {0xFFE02010, 0xFF10C040, 0xFF2040E0, 0xFF808080};
  bitmap.SetSize(32, 32);
  TBitmapData data;
  bitmap.Map(TMapAccess::Write, data);
  // The index counts quadrants row by row: x 20, y 5 gives 0 * 2 + 1, the second colour, and x 3,
  // y 20 gives the third.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      data.SetPixel(x, y, colours[(y / 16) * 2 + x / 16]);
  bitmap.Unmap(data);
  return PixelBytes(bitmap);
}

}  // namespace

TEST(BitmapFiles, PngRoundTripIsByteExact)
{
  // With alpha 0x80, multiplying the colours by alpha anywhere on the way would show: 0x80FF0000
  // would come back with about half its red.
  const std::vector<TAlphaColor> pixels = {0x80FF0000, 0x8000FF00, 0x800000FF,
                                           0x80123456, 0x80FFFFFF, 0x80000000};
  TBitmap original(3, 2);
  {
    TBitmapData data;
    ASSERT_TRUE(original.Map(TMapAccess::Write, data));
    for (int i = 0; i < 6; ++i)
      data.SetPixel(i % 3, i / 3, pixels[size_t(i)]);
    original.Unmap(data);
  }

  TBytesStream stream;
  original.SaveToStream(stream);
  // Loading starts at the current position, so the stream is rewound.
  stream.SetPosition(0);
  TBitmap fromStream;
  fromStream.LoadFromStream(stream);
  EXPECT_EQ(fromStream.Width(), 3);
  EXPECT_EQ(fromStream.Height(), 2);
  EXPECT_EQ(PixelBytes(fromStream), PixelBytes(original));

  // The upper-case extension must select PNG as well.
  const std::string path = TempPath(".PNG");
  original.SaveToFile(path);
  EXPECT_EQ(ReadFile(path), stream.Bytes());  // the same PNG either way
  TBitmap fromFile;
  fromFile.LoadFromFile(path);
  EXPECT_EQ(PixelBytes(fromFile), PixelBytes(original));
  std::remove(path.c_str());
}

TEST(BitmapFiles, PngLayoutsLoadAsBgra)
{
  auto plte = [](std::initializer_list<uint8_t> rgb) { return PngChunk{"PLTE", TBytes(rgb)}; };
  auto trns = [](std::initializer_list<uint8_t> v) { return PngChunk{"tRNS", TBytes(v)}; };
  struct Case
  {
    const char* name;
    uint8_t depth, colourType;
    TBytes rows;  // two pixels in one row, filter byte first
    std::vector<PngChunk> extra;
    std::vector<uint8_t> bgra;
  };
  // Pixels are packed from the high bits down: 0x40 at depth 1 is 0 then 1, black then white, and
  // 0x01 at depth 4 is index 0 then 1. For grey and RGB, tRNS names one colour as 16-bit samples
  // that becomes fully transparent, so 0, 7 hides grey 7. For a palette it lists alphas by index,
  // and entries beyond the list stay opaque.
  const Case cases[] = {
      {"grey 8", 8, 0, {0, 0x00, 0xC8}, {}, {0, 0, 0, 255, 0xC8, 0xC8, 0xC8, 255}},
      {"grey 1", 1, 0, {0, 0x40}, {}, {0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey 8 + tRNS", 8, 0, {0, 7, 9}, {trns({0, 7})}, {7, 7, 7, 0, 9, 9, 9, 255}},
      {"grey 16", 16, 0, {0, 0x12, 0x34, 0xFF, 0xFF}, {}, {0x12, 0x12, 0x12, 255, 255, 255, 255, 255}},
      {"grey + alpha", 8, 4, {0, 0x30, 0x80, 0x90, 0xFF}, {}, {0x30, 0x30, 0x30, 0x80, 0x90, 0x90, 0x90, 0xFF}},
      {"palette", 8, 3, {0, 1, 0}, {plte({10, 20, 30, 40, 50, 60})}, {60, 50, 40, 255, 30, 20, 10, 255}},
      {"palette 4 + tRNS", 4, 3, {0, 0x01}, {plte({10, 20, 30, 40, 50, 60}), trns({0x40})},
       {30, 20, 10, 0x40, 60, 50, 40, 255}},
      {"RGB 8", 8, 2, {0, 1, 2, 3, 4, 5, 6}, {}, {3, 2, 1, 255, 6, 5, 4, 255}},
      {"RGB 8 + tRNS", 8, 2, {0, 1, 2, 3, 4, 5, 6}, {trns({0, 1, 0, 2, 0, 3})}, {3, 2, 1, 0, 6, 5, 4, 255}},
      {"RGBA 16", 16, 6, {0, 0x10, 0, 0x20, 0, 0x30, 0, 0x80, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF},
       {}, {0x30, 0x20, 0x10, 0x80, 0, 0, 255, 255}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TBytesStream stream(MakePng(2, 1, c.depth, c.colourType, c.rows, c.extra));
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::BGRA);
    ExpectNear(bitmap, c.bgra, 1);  // 16-bit samples round to the nearest byte
  }
}

TEST(BitmapFiles, GeneratedJpegLoadsWithinTolerance)
{
  for (const char* ext : {".jpg", ".JPEG"})
  {
    SCOPED_TRACE(ext);
    TBitmap original;
    const std::vector<uint8_t> expected = Quadrants(original);
    const std::string path = TempPath(ext);
    original.SaveToFile(path);
    const TBytes file = ReadFile(path);
    ASSERT_GE(file.size(), 3u);
    // FF D8 opens a JPEG stream, so this shows that the extension really chose the format.
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    TBitmap loaded;
    loaded.LoadFromFile(path);
    ASSERT_EQ(loaded.Width(), 32);
    ASSERT_EQ(loaded.Height(), 32);
    // Chroma subsampling blurs the quadrant edges; their insides are flat.
    const std::vector<uint8_t> actual = PixelBytes(loaded);
    // The condition on the inner loop skips pixels within two of a quadrant's edge: only positions
    // 2 to 13 of each 16 are compared.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        for (int c = 0; c < 4 && x % 16 >= 2 && x % 16 < 14 && y % 16 >= 2 && y % 16 < 14; ++c)
        {
          const size_t i = size_t(y * 32 + x) * 4 + size_t(c);
          ASSERT_NEAR(actual[i], expected[i], 6) << "x " << x << " y " << y << " c " << c;
        }
    std::remove(path.c_str());
  }
}

TEST(BitmapFiles, JpegIsSavedAtQuality90)
{
  TBitmap bitmap;
  Quadrants(bitmap);
  const std::string path = TempPath(".jpg");
  bitmap.SaveToFile(path);
  const TBytes file = ReadFile(path);
  // Removed before the asserts, so a failing one leaves no file behind.
  std::remove(path.c_str());
  // The first quantisation table is the standard luminance table scaled by
  // quality 90 (20 %): its first entry 16 becomes 3 and its second 11 becomes 2.
  const uint8_t dqt[] = {0xFF, 0xDB};
  // After the marker's two bytes come two of segment length, then one for precision and table
  // number, then the entries. By libjpeg's scaling, (16 * 20 + 50) / 100 is 3 and (11 * 20 + 50) /
  // 100 is 2 in whole numbers.
  auto at = std::search(file.begin(), file.end(), std::begin(dqt), std::end(dqt));
  ASSERT_LT(at + 6, file.end());
  EXPECT_EQ(at[4], 0x00);  // 8-bit table 0
  EXPECT_EQ(at[5], 3);
  EXPECT_EQ(at[6], 2);
}

TEST(BitmapFiles, GreyAndCmykJpegsLoadAsBgra)
{
  // 16 x 16 flat images; CMYK as ink amounts, or inverted as Adobe writes it.
  auto flat = [](std::vector<uint8_t> sample) {
    std::vector<uint8_t> samples;
    // One sample for each of the 16 * 16 pixels.
    for (int i = 0; i < 256; ++i)
      samples.insert(samples.end(), sample.begin(), sample.end());
    return samples;
  };
  struct Case
  {
    const char* name;
    TBytes jpeg;
    std::vector<uint8_t> bgra;
  };
  // The Adobe marker decides how the samples are read. Inverted, 255, 0, 0, 255 means no cyan,
  // full magenta and yellow and no black, which is red. Without the marker 255, 0, 0, 0 is full
  // cyan ink alone. An inverted black of 128 leaves about half the light, hence grey 128.
  const Case cases[] = {
      {"grey", CompressJpeg(16, 16, 1, JCS_GRAYSCALE, flat({0x40})), {0x40, 0x40, 0x40, 255}},
      {"CMYK Adobe red", CompressJpeg(16, 16, 4, JCS_CMYK, flat({255, 0, 0, 255}), true),
       {0, 0, 255, 255}},
      {"CMYK Adobe half black", CompressJpeg(16, 16, 4, JCS_CMYK, flat({255, 255, 255, 128}), true),
       {128, 128, 128, 255}},
      {"CMYK plain cyan", CompressJpeg(16, 16, 4, JCS_CMYK, flat({255, 0, 0, 0}), false),
       {255, 255, 0, 255}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TBytesStream stream(c.jpeg);
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    ASSERT_EQ(bitmap.Width(), 16);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 256; ++i)
      expected.insert(expected.end(), c.bgra.begin(), c.bgra.end());
    ExpectNear(bitmap, expected, 3);
  }
}

TEST(BitmapFiles, BmpIsUncompressed32BitBottomUp)
{
  TBitmap bitmap(2, 2);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
  // Every byte differs from the others, so a swapped channel, column or row changes the result.
  data.SetPixel(0, 0, 0x11223344);
  data.SetPixel(1, 0, 0x55667788);
  data.SetPixel(0, 1, 0x99AABBCC);
  data.SetPixel(1, 1, 0xDDEEFF00);
  bitmap.Unmap(data);
  const std::string path = TempPath(".bmp");
  bitmap.SaveToFile(path);
  const TBytes file = ReadFile(path);
  std::remove(path.c_str());
  // The size 70 is 14 bytes of file header, 40 of info header and 2 * 2 * 4 of pixels, which
  // therefore start at 54. A positive height means bottom-up rows, and each pixel is stored as
  // blue, green, red, alpha.
  const TBytes expected = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0,  // size, w, h, planes, bpp, BI_RGB
      16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD,  // bottom row first
      0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(file, expected);
}

TEST(BitmapFiles, TruncatedFilesRaiseNamingTheFile)
{
  std::vector<uint8_t> noise(64 * 64 * 4);
  uint32_t seed = 12345;
  // A fixed seed gives the same noise on each run, and the unsigned product wraps by definition.
  // Noise hardly compresses, so cutting a file part way through lands in its image data.
  for (uint8_t& b : noise)
    b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  TBitmap source(64, 64);
  {
    TBitmapData data;
    source.Map(TMapAccess::Write, data);
    // Copies all rows in one go, which relies on a pitch of 64 * 4 bytes.
    std::memcpy(data.Data, noise.data(), noise.size());
    source.Unmap(data);
  }
  TBytesStream png;
  source.SaveToStream(png);
  const std::string jpegPath = TempPath("_source.jpg");
  source.SaveToFile(jpegPath);
  const TBytes jpeg = ReadFile(jpegPath);
  std::remove(jpegPath.c_str());

  struct Case
  {
    const char* name;
    TBytes bytes;
    const char* reason;
  };
  // Twenty bytes of PNG hold the signature, the length and type of IHDR and just its width. Forty
  // bytes of JPEG end before any image data.
  const Case cases[] = {
      {"png in the image data", TBytes(png.Bytes().begin(), png.Bytes().begin() + long(png.Bytes().size() / 2)), "PNG: "},
      {"png in the header", TBytes(png.Bytes().begin(), png.Bytes().begin() + 20), "PNG: "},
      {"jpeg in the image data", TBytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 6 / 10)),
       "JPEG: Premature end of JPEG file"},
      {"jpeg in the header", TBytes(jpeg.begin(), jpeg.begin() + 40), "JPEG: "},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The extension names no image format, so the loader has to recognise the data by its content.
    const std::string path = TempPath(".img");
    WriteFile(path, c.bytes);
    TBitmap bitmap(1, 1);
    // A known pixel, so the checks after the failed load can tell that size and content were both
    // kept.
    bitmap.Clear(0xFF010203);
    try
    {
      bitmap.LoadFromFile(path);
      ADD_FAILURE() << "no exception";
    }
    catch (const EBitmapLoadingFailed& e)
    {
      // The message has to carry the full path in quotes as well as the decoder's reason.
      EXPECT_NE(std::string(e.what()).find("\"" + path + "\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(bitmap.Width(), 1);  // a failed load changes nothing
    EXPECT_EQ(PixelBytes(bitmap), (std::vector<uint8_t>{3, 2, 1, 0xFF}));
    std::remove(path.c_str());
  }
}

TEST(BitmapFiles, OversizedImagesAreRefusedBeforeAllocation)
{
  // Only the header matters: the pixels would be refused before decoding.
  TBytes jpeg = CompressJpeg(8, 8, 1, JCS_GRAYSCALE, std::vector<uint8_t>(64, 0));
  const uint8_t sof0[] = {0xFF, 0xC0};
  const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(sof0), std::end(sof0));
  ASSERT_NE(sof, jpeg.end());
  // Counted from the marker: two bytes of marker, two of length, one of precision, then height and
  // width, high byte first. So 0x40, 0x01 is 16385.
  sof[5] = 0x00, sof[6] = 0x08;  // height 8
  sof[7] = 0x40, sof[8] = 0x01;  // width 16385
  struct Case
  {
    const char* name;
    TBytes bytes;
  };
  // The sizes sit one above the limit on either side, plus one far beyond it. The single byte of
  // image data is enough because the header alone must cause the refusal.
  const Case cases[] = {
      {"png 100000 x 100000", MakePng(100000, 100000, 8, 6, {0})},
      {"png 16385 x 1", MakePng(16385, 1, 8, 0, {0})},
      {"png 1 x 16385", MakePng(1, 16385, 8, 0, {0})},
      {"jpeg 16385 x 8", jpeg},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TBytesStream stream(c.bytes);
    TBitmap bitmap(2, 1);
    try
    {
      bitmap.LoadFromStream(stream);
      ADD_FAILURE() << "no exception";
    }
    catch (const EBitmapLoadingFailed& e)
    {
      EXPECT_NE(std::string(e.what()).find("exceeds the limit"), std::string::npos) << e.what();
    }
    EXPECT_EQ(bitmap.Width(), 2);
  }

  // The largest side itself is fine.
  TBytesStream widest(MakePng(16384, 1, 8, 0, TBytes(16385, 0)));
  TBitmap bitmap;
  // The 16385 zero bytes are one filter byte and 16384 grey pixels, so this image is complete and
  // has to decode.
  bitmap.LoadFromStream(widest);
  EXPECT_EQ(bitmap.Width(), 16384);
}

TEST(BitmapFiles, UnknownOrMissingDataRaises)
{
  const struct
  {
    const char* name;
    TBytes bytes;
    const char* reason;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}, "unknown image format"},
      {"empty", {}, "no data"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TBytesStream stream(c.bytes);
    TBitmap bitmap;
    try
    {
      bitmap.LoadFromStream(stream);
      ADD_FAILURE() << "no exception";
    }
    catch (const EBitmapLoadingFailed& e)
    {
      // Compared as a whole: a stream has no name, so none may appear in the message.
      EXPECT_EQ(e.Message(), std::string("Loading bitmap failed: ") + c.reason);
    }
  }
  TBitmap bitmap;
  // A file that cannot be opened raises the stream's own error, not the bitmap's.
  EXPECT_THROW(bitmap.LoadFromFile(TempPath(".missing.png")), EFOpenError);
}

TEST(BitmapFiles, LoadFromStreamStartsAtThePosition)
{
  TBitmap original(1, 1);
  original.Clear(0x7F405060);
  TBytesStream stream({'x', 'y', 'z'});
  // Moves past the three letters so that the PNG is appended behind them.
  stream.Seek(0, TSeekOrigin::soEnd);
  original.SaveToStream(stream);
  // Position 3 is the first byte of the PNG; starting from 0 the loader would meet the letters
  // instead of a signature.
  stream.SetPosition(3);
  TBitmap loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(PixelBytes(loaded), (std::vector<uint8_t>{0x60, 0x50, 0x40, 0x7F}));
}

TEST(BitmapFiles, SavingNeedsAKnownExtensionAndPixels)
{
  TBitmap bitmap(1, 1);
  // In the last name the dot belongs to the directory, so the file itself has no extension.
  for (const char* name : {"image.gif", "image", "dir.png/image"})
    EXPECT_THROW(bitmap.SaveToFile(TempPath(name)), EArgumentException) << name;
  TBitmap empty;
  // The extension is valid here, so the missing pixels are what raises, with a different exception
  // type.
  EXPECT_THROW(empty.SaveToFile(TempPath(".png")), EInvalidOperation);
  TBytesStream stream;
  EXPECT_THROW(empty.SaveToStream(stream), EInvalidOperation);
  // The refusal must come before anything is written.
  EXPECT_TRUE(stream.Bytes().empty());
}
