/*
 * Exercises the TGA reader and writer on files built byte by byte and on images saved and read
 * back. Header and Concat assemble a file, Save runs the writer through a stream with the caller's
 * settings, and Load runs a fresh reader over memory. The tests go from the run-length encoder to
 * written headers, then to the reader's choices of format, row order and palette, then to round
 * trips, and end with damaged files whose error text is matched.
 */
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"
#include "lib/imaging/Karvona.Imaging.TGA.h"

#include "platform/rtl/MemoryStream.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace F = ImageFormat;

namespace
{
// Builds the 18-byte header with an empty image ID, a colour map starting at entry 0 and the
// origin at zero. Two-byte fields go low byte first: a height of 40000 (0x9C40) becomes 0x40,
// 0x9C. The default descriptor 0x20 means the top row is stored first, so tests that ignore row
// order can list pixels as they appear.
std::vector<uint8_t> Header(uint8_t type, int width, int height, uint8_t pixelSize, uint8_t descriptor = 0x20,
                            uint8_t mapType = 0, int mapLength = 0, uint8_t entrySize = 0)
{
  return {0,
          mapType,
          type,
          0,
          0,
          uint8_t(mapLength),
          uint8_t(mapLength >> 8),
          entrySize,
          0,
          0,
          0,
          0,
          uint8_t(width),
          uint8_t(width >> 8),
          uint8_t(height),
          uint8_t(height >> 8),
          pixelSize,
          descriptor};
}

// Takes the first part by value and appends to that copy, so calls can be nested and the caller's
// header stays reusable.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Uses the caller's writer rather than one of its own, so a UseRLE set beforehand takes effect.
std::vector<uint8_t> Save(TTargaFileFormat& tga, const TImageData& image)
{
  TMemoryStream stream;
  EXPECT_TRUE(tga.SaveToStream(stream, {image}));
  const uint8_t* p = static_cast<const uint8_t*>(stream.Memory());
  // The two pointers select the vector's range constructor, which copies the bytes before the
  // stream and its memory go away.
  return {p, p + stream.Size()};
}

// EXPECT_TRUE records a failed load but lets the test go on, hence the check for an empty array
// before the first image is taken.
TImageData Load(const std::vector<uint8_t>& file)
{
  TTargaFileFormat tga;
  TDynImageDataArray images;
  EXPECT_TRUE(tga.LoadFromMemory(file.data(), int32_t(file.size()), images));
  return images.empty() ? TImageData() : images[0];
}
} // namespace

TEST(TgaRle, PacketsFollowTheRuns)
{
  struct Case
  {
    std::vector<uint8_t> Row, Packed;
  };
  std::vector<uint8_t> long130(130, 7);
  // The high bit of a packet byte marks a run, and the low seven bits hold the pixel count less
  // one. Thus 0x83 is a run of 4, 0x03 a raw packet of 4, and 130 equal pixels need 0xFF (128)
  // plus 0x81 (2). In 1, 2, 2, 3 the raw packet stops before the equal pair.
  for (const Case& c : {Case{{5, 5, 5, 5}, {0x83, 5}}, Case{{1, 2, 3, 4}, {0x03, 1, 2, 3, 4}},
                        Case{long130, {0xFF, 7, 0x81, 7}}, Case{{1, 2, 2, 3}, {0x00, 1, 0x81, 2, 0x00, 3}}})
    EXPECT_EQ(TTargaFileFormat::EncodeRLE(c.Row.data(), int32_t(c.Row.size()), 1, 1), c.Packed);
  // A packet never spans two rows.
  const std::vector<uint8_t> rows = {9, 9, 9, 9};
  // Four equal pixels in two rows of two give two runs of 2, not one 0x83 run of 4.
  EXPECT_EQ(TTargaFileFormat::EncodeRLE(rows.data(), 2, 2, 1), (std::vector<uint8_t>{0x81, 9, 0x81, 9}));
}

TEST(TgaSave, HeadersByFormat)
{
  TTargaFileFormat tga;
  std::vector<uint8_t> file = Save(tga, MakeImage(2, 1, F::A8R8G8B8, {1, 2, 3, 4, 5, 6, 7, 8}));
  // Descriptor 0x28 joins 0x20, top row first, with a count of 8 alpha bits.
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 18), Header(2, 2, 1, 32, 0x28));
  EXPECT_EQ(file.size(), 18u + 8);
  tga.UseRLE = -1;
  file = Save(tga, MakeImage(2, 1, F::A8R8G8B8));
  // Run-length coding turns type 2 into 10. The two zero pixels become one packet: 0x81 and a
  // single four-byte pixel.
  EXPECT_EQ(file[2], 10);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 18, file.end()), (std::vector<uint8_t>{0x81, 0, 0, 0, 0}));
  tga.UseRLE = 0;
  file = Save(tga, MakeImage(1, 1, F::R5G6B5, {0x00, 0xF8}));
  EXPECT_EQ(file[16], 16);
  // One alpha bit plus the top-down flag. The pixel is full red, 31 << 10 = 0x7C00, with the alpha
  // bit 0x8000 added: 0xFC00, whose high byte is at offset 19.
  EXPECT_EQ(file[17], 0x21);
  EXPECT_EQ(file[19], 0xFC) << "R5G6B5 red saved as A1R5G5B5";
  file = Save(tga, MakeImage(1, 1, F::Gray16, {0x00, 0x80}));
  // Type 3 is greyscale; the word 0x8000 is reduced to its high byte, 0x80.
  EXPECT_EQ(file[2], 3);
  EXPECT_EQ(file[18], 0x80);
  TImageData indexed = MakeImage(1, 1, F::Index8, {1});
  indexed.Palette[1] = {10, 20, 30, 40};
  file = Save(tga, indexed);
  EXPECT_EQ(file[1], 1);
  EXPECT_EQ(file[2], 1);
  EXPECT_EQ(file[5] | file[6] << 8, 256);
  EXPECT_EQ(file[7], 24);
  // The file is the header, 256 map entries of three bytes and one index. Entry 1 therefore starts
  // at 18 + 3 = 21, and its fourth byte, 40, is not stored.
  ASSERT_EQ(file.size(), 18u + 768 + 1);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 21, file.begin() + 24), (std::vector<uint8_t>{10, 20, 30}));
}

TEST(TgaSave, RefusesSizesTheHeaderCannotHold)
{
  TTargaFileFormat tga;
  TMemoryStream stream;
  // A header side has 16 bits, so 65536 would be stored as 0; the writer has to throw instead.
  EXPECT_NE(MessageOf([&] { tga.SaveToStream(stream, {MakeImage(65536, 1, F::Gray8)}); })
                .find("TGA cannot store an image of 65536 x 1 pixels"),
            std::string::npos);
}

TEST(TgaLoad, DescriptorDecidesTheRowOrder)
{
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6};
  struct Case
  {
    uint8_t Descriptor;
    uint8_t FirstByte;
  };
  // The image is one pixel wide and two high, so the first byte is 1 when the stored order is kept
  // and 4 when the rows are flipped. Descriptor 8 carries only alpha bits and still flips.
  // Descriptor 31 has bit 0x20 clear and is nevertheless expected to keep the stored order, so
  // that bit alone does not settle it.
  for (const Case& c : {Case{0, 4}, Case{8, 4}, Case{0x20, 1}, Case{31, 1}})
    EXPECT_EQ(Load(Concat(Header(2, 1, 2, 24, c.Descriptor), rows)).Bits[0], c.FirstByte) << int(c.Descriptor);
}

TEST(TgaLoad, SixteenBitPixelsWithoutAlphaBits)
{
  // Bit 15 decides the format and one pixel with it set is enough: here both words have it clear,
  // while in the next case only the second word, 0x8000, has it. A 15-bit pixel still takes two
  // bytes.
  EXPECT_EQ(Load(Concat(Header(2, 2, 1, 16), {0xFF, 0x7F, 0x00, 0x00})).Format, F::X1R5G5B5);
  EXPECT_EQ(Load(Concat(Header(2, 2, 1, 16), {0xFF, 0x7F, 0x00, 0x80})).Format, F::A1R5G5B5);
  EXPECT_EQ(Load(Concat(Header(2, 1, 1, 15), {0xFF, 0x7F})).Format, F::X1R5G5B5);
}

TEST(TgaLoad, PixelSizeDecidesWhereTheTypeLeavesNoFormat)
{
  struct Case
  {
    uint8_t Type, PixelSize;
    std::vector<uint8_t> Data;
    TImageFormat Format;
    std::vector<uint8_t> Pixels; // of the 2 x 1 image
  };
  // Type 0 files carry no pixel data, so the format can come only from the pixel size and the
  // pixels are zero. The last two rows are true-colour types, raw and run-length, whose 8-bit
  // pixels are read as grey.
  const std::vector<Case> cases = {
      {0, 8, {}, F::Gray8, {0, 0}},
      {0, 15, {}, F::X1R5G5B5, std::vector<uint8_t>(4, 0)},
      {0, 16, {}, F::X1R5G5B5, std::vector<uint8_t>(4, 0)}, // no alpha bit set
      {0, 24, {}, F::R8G8B8, std::vector<uint8_t>(6, 0)},
      {0, 32, {}, F::A8R8G8B8, std::vector<uint8_t>(8, 0)},
      {2, 8, {7, 9}, F::Gray8, {7, 9}},
      {10, 8, {0x81, 5}, F::Gray8, {5, 5}},
  };
  for (const Case& c : cases)
  {
    const TImageData image = Load(Concat(Header(c.Type, 2, 1, c.PixelSize), c.Data));
    EXPECT_EQ(image.Format, c.Format) << int(c.Type) << "/" << int(c.PixelSize);
    EXPECT_EQ(BytesOf(image), c.Pixels) << int(c.Type) << "/" << int(c.PixelSize);
  }
}

TEST(TgaLoad, ExtensionAreaAndFooterAreConsumed)
{
  std::vector<uint8_t> file = Concat(Header(3, 1, 1, 8), {42});
  std::vector<uint8_t> extension(495, 0);
  // The extension area opens with its own length, low byte first: 0xEF + 0x01 * 256 = 495, the
  // size of the vector.
  extension[0] = 0xEF;
  extension[1] = 0x01;
  file = Concat(file, extension);
  std::vector<uint8_t> footer(26, 0);
  // The signature follows two four-byte offsets. These stay zero, so the footer gives no position
  // for the extension area.
  std::memcpy(footer.data() + 8, "TRUEVISION-XFILE", 16);
  file = Concat(file, footer);
  // This byte belongs to whatever follows the image in the stream; the reader must stop in front
  // of it.
  file.push_back(0xAB);
  TMemoryStream stream;
  stream.Write(file.data(), int64_t(file.size()));
  // Writing leaves the position at the end, so it has to go back to the start before loading.
  stream.SetPosition(0);
  TTargaFileFormat tga;
  TDynImageDataArray images;
  ASSERT_TRUE(tga.LoadFromStream(stream, images));
  EXPECT_EQ(images[0].Bits[0], 42);
  EXPECT_EQ(stream.Position(), int64_t(file.size()) - 1);
}

TEST(TgaLoad, ColourMapsKeepTheFirst256Entries)
{
  std::vector<uint8_t> map;
  for (int i = 0; i < 300; ++i)
    map.insert(map.end(), {uint8_t(i), uint8_t(i >> 8), 7});
  const TImageData image = Load(Concat(Concat(Header(1, 1, 1, 8, 0x20, 1, 300, 24), map), {255}));
  EXPECT_EQ(image.Format, F::Index8);
  // Entry 255 is built as 255, 0, 7; a 24-bit entry has no alpha of its own and gets 255.
  EXPECT_EQ(image.Palette[255], (TColor32Rec{255, 0, 7, 255}));
  // This also shows that all 900 map bytes are passed over. Had reading stopped after 256 entries,
  // the pixel would be the first byte of entry 256, which is 0.
  EXPECT_EQ(image.Bits[0], 255);
  // 16-bit entries: five bits a channel; bit 15 gives alpha 255.
  const TImageData sixteen = Load(Concat(Header(1, 1, 1, 8, 0x20, 1, 1, 16), {0x1F, 0x80, 0}));
  // The entry is the word 0x801F: its low five bits, 31, are shifted up by three to give 0xF8.
  EXPECT_EQ(sixteen.Palette[0], (TColor32Rec{0xF8, 0, 0, 255}));
  // A colour-mapped image whose map type is not 1 has no map: its palette stays zero.
  const TImageData unmapped = Load(Concat(Header(1, 1, 1, 8, 0x20, 0x60, 4, 24), {0}));
  // The header still announces 4 entries of 24 bits, but the file holds just one pixel byte, so
  // the reader must not look for 12 map bytes.
  EXPECT_EQ(unmapped.Palette[0], TColor32Rec{});
  // A map in a true-colour file is skipped, not taken for pixels.
  const TImageData skipped = Load(Concat(Header(2, 1, 1, 24, 0x20, 1, 1, 24), {9, 9, 9, 1, 2, 3}));
  EXPECT_EQ(BytesOf(skipped), (std::vector<uint8_t>{1, 2, 3}));
}

// The encoder ends its packets at each row, so a file like this one has to be put together by
// hand.
TEST(TgaLoad, RunLengthPacketsMayCrossScanLines)
{
  // 3 x 2 grey: one run of 4, then a raw packet of 2.
  const TImageData image = Load(Concat(Header(11, 3, 2, 8, 0x20), {0x83, 5, 0x01, 6, 7}));
  EXPECT_EQ(BytesOf(image), (std::vector<uint8_t>{5, 5, 5, 5, 6, 7}));
  // Image type 0 holds no pixels.
  EXPECT_EQ(BytesOf(Load(Header(0, 2, 1, 8))), (std::vector<uint8_t>{0, 0}));
}

// Every format the writer stores, raw and run-length, at sizes whose rows
// hold one pixel, one row or many: pixels come in pairs of equal ones
// between three that differ, so the writer makes both kinds of packet.
TEST(TgaRoundTrip, RawAndRunLengthSavesLoadBack)
{
  const struct
  {
    int32_t Width, Height;
  } sizes[] = {{1, 1}, {1, 9}, {7, 1}, {13, 11}, {7, 5}};
  for (TImageFormat format : {F::A8R8G8B8, F::R8G8B8, F::Gray8, F::A1R5G5B5, F::Index8})
    for (const auto& size : sizes)
    {
      TImageData image = MakeImage(size.Width, size.Height, format);
      const int32_t b = FindImageFormatInfo(format)->BytesPerPixel;
      for (int32_t i = 0; i < image.Size; ++i)
      {
        const int32_t pixel = i / b;
        // Pixels 0 and 1 of each group of five share a seed and the other three keep their own:
        // pixel 6 uses seed 5, pixel 7 uses 7.
        const int32_t seed = pixel % 5 < 2 ? pixel / 5 * 5 : pixel;
        // For A1R5G5B5 the OR sets bit 15 of each pixel. Without that bit in at least one pixel
        // the file would read back as X1R5G5B5 and the format check would fail.
        image.Bits[size_t(i)] = uint8_t((seed * 37 + i % b * 11) % 256 | (format == F::A1R5G5B5 ? 0x80 : 0));
      }
      for (int32_t rle : {0, -1})
      {
        SCOPED_TRACE(std::string(ImageFormatName(format)) + " " + std::to_string(size.Width) + " x " +
                     std::to_string(size.Height) + (rle != 0 ? " run-length" : " raw"));
        TTargaFileFormat tga;
        tga.UseRLE = rle;
        const TImageData back = Load(Save(tga, image));
        EXPECT_EQ(back.Format, format);
        EXPECT_EQ(BytesOf(back), BytesOf(image));
      }
    }
}

// The header's sides are unsigned: every side the writer stores reads back,
// those above 32767 too. Pixels repeat in runs of three between single
// ones, so run-length files hold both kinds of packet.
TEST(TgaRoundTrip, SidesAbove32767ReadBack)
{
  const struct
  {
    int32_t Width, Height;
    TImageFormat Format;
    // The smallest side here, 32768, is the first that turns negative when the two header bytes
    // are taken as a signed 16-bit number.
    int32_t RLE;
  } cases[] = {
      {32768, 1, F::Gray8, 0},     {32768, 1, F::Gray8, -1},     {32768, 1, F::A8R8G8B8, 0},
      {32768, 1, F::A8R8G8B8, -1}, {1, 40000, F::Gray8, 0},      {1, 40000, F::Gray8, -1},
      {1, 40000, F::A8R8G8B8, 0},  {1, 40000, F::A8R8G8B8, -1},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(ImageFormatName(c.Format)) + " " + std::to_string(c.Width) + " x " +
                 std::to_string(c.Height) + (c.RLE != 0 ? " run-length" : " raw"));
    TImageData image = MakeImage(c.Width, c.Height, c.Format);
    const int32_t b = FindImageFormatInfo(c.Format)->BytesPerPixel;
    for (int32_t i = 0; i < image.Size; ++i)
    {
      const int32_t pixel = i / b;
      // In each group of four, the first three pixels share the value pixel / 4 and the fourth
      // uses its own number: pixels 4, 5 and 6 give 1, pixel 7 gives 7.
      image.Bits[size_t(i)] = uint8_t((pixel % 4 == 3 ? pixel : pixel / 4) * 7 + i % b);
    }
    TTargaFileFormat tga;
    tga.UseRLE = c.RLE;
    const TImageData back = Load(Save(tga, image));
    EXPECT_EQ(back.Width, c.Width);
    EXPECT_EQ(back.Height, c.Height);
    EXPECT_TRUE(BytesOf(back) == BytesOf(image)); // no dump of 160,000 bytes
  }
}

TEST(TgaMalformed, EveryBadFileFailsCleanly)
{
  struct Case
  {
    const char* Name;
    std::vector<uint8_t> File;
    const char* Cause;
  };
  const std::vector<uint8_t> header = Header(2, 1, 1, 24);
  // Sizes behind the expected texts: 32768 rows of 3 bytes are 98304, and 32767 * 32767 * 4 =
  // 4294705156 does not fit a signed 32-bit integer. Packet 0x82 is a run of 3 for an image of 2
  // pixels. In the short run-length file the second packet promises two pixels but holds one, so
  // just the first two count. 4097 x 4096 is one column over the limit for files without data,
  // where no byte count can bound the size.
  const std::vector<Case> cases = {
      {"header cut short", std::vector<uint8_t>(header.begin(), header.begin() + 10),
       "does not contain valid image"},
      {"zero width", Concat(Header(2, 0, 1, 24), {1, 2, 3}), "TGA image size 0 x 1 is invalid"},
      {"height 32768 on a small file", Concat(Header(2, 1, 0x8000, 24), {1, 2, 3}),
       "TGA data ends inside the pixel data (3 of at least 98304 bytes)"},
      {"huge size on a small file", Concat(Header(2, 32767, 32767, 32), std::vector<uint8_t>(110, 0)),
       "TGA data ends inside the pixel data (110 of at least 4294705156 bytes)"},
      {"raw data one byte short", Concat(Header(2, 2, 1, 24), {1, 2, 3, 4, 5}),
       "TGA data ends inside the pixel data (5 of at least 6 bytes)"},
      {"RLE packet past the last pixel", Concat(Header(11, 2, 1, 8), {0x82, 1}),
       "TGA run-length packet at offset 0 runs past the last pixel"},
      {"RLE data ending early", Concat(Header(11, 4, 1, 8), {0x01, 1, 2, 0x01, 3}),
       "TGA run-length data ends after 2 of 4 pixels"},
      {"pixel size 16 with type 3", Concat(Header(3, 1, 1, 16), {1, 2}), "TGA pixel size 16 does not fit image type 3"},
      {"pixel size 16 with type 1", Concat(Header(1, 1, 1, 16), {1, 2}), "TGA pixel size 16 does not fit image type 1"},
      {"pixel size 1 with type 2", Concat(Header(2, 8, 1, 1), {1}), "TGA pixel size 1 is not supported"},
      {"colour map cut short", Concat(Header(1, 1, 1, 8, 0x20, 1, 4, 24), {1, 2, 3}),
       "TGA data ends inside the colour map"},
      {"unknown image type", Concat(Header(4, 1, 1, 8), {1}), "does not contain valid image"},
      {"image without data beyond 4096 x 4096", Header(0, 4097, 4096, 32),
       "TGA image without data of 4097 x 4096 is larger than 16777216 pixels"},
  };
  // One reader serves all the cases, so a failed load must leave it fit for the next one.
  TTargaFileFormat tga;
  for (const Case& c : cases)
  {
    // The array starts with an image in it, so finding it empty afterwards proves that a failed
    // load clears it.
    TDynImageDataArray images = {MakeImage(1, 1, F::Gray8)};
    const std::string message = MessageOf([&] { tga.LoadFromMemory(c.File.data(), int32_t(c.File.size()), images); });
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(message.rfind("Error while loading images from memory ", 0), 0u) << c.Name;
    EXPECT_NE(message.find(c.Cause), std::string::npos) << c.Name << ": " << message;
    EXPECT_TRUE(images.empty()) << c.Name;
  }
}
