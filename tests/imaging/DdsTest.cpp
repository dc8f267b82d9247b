/*
 * Checks the DDS reader and writer down to single bytes, with headers built by hand at fixed
 * offsets and data whose values tell where each byte came from. Header makes the 128 bytes that
 * precede the data, a test patches fields with Put and appends data, and Load or Save runs the
 * result through a TDDSFileFormat. MipChain keeps each level's bytes beside the file it builds, so
 * that ExpectLevels can compare what was loaded with what was laid down. The last test feeds in
 * damaged files and checks the error message and the emptied image array.
 */
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.DDS.h"
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include "platform/rtl/MemoryStream.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace F = ImageFormat;

namespace
{
// Reads four bytes in the machine's own order, which agrees with the file's on a little-endian
// host. memcpy allows any alignment; the caller must keep at + 4 within the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Overwrites four bytes in place and never grows the vector, so the field must already exist.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  std::memcpy(b.data() + at, &v, 4);
}

// A header of the given size and pixel format; data bytes follow.
std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint32_t pfFlags, uint32_t bits, uint32_t r, uint32_t g,
                            uint32_t b, uint32_t a, uint32_t fourCC = 0)
{
  // Whatever is not set below stays zero: the pitch at 20, the depth at 24, the mip count at 28
  // and the cube and volume bits at 112. A test that needs one of them patches it afterwards,
  // usually together with the flags at 8.
  std::vector<uint8_t> h(128, 0);
  std::memcpy(h.data(), "DDS ", 4);
  Put(h, 4, 124);
  Put(h, 8, 0x1007);
  Put(h, 12, height);
  Put(h, 16, width);
  Put(h, 76, 32);
  Put(h, 80, pfFlags);
  Put(h, 84, fourCC);
  Put(h, 88, bits);
  Put(h, 92, r);
  Put(h, 96, g);
  Put(h, 100, b);
  Put(h, 104, a);
  Put(h, 108, 0x1000);
  return h;
}

std::vector<uint8_t> Dxt1Header(uint32_t size)
{
  return Header(size, size, 0x4, 0, 0, 0, 0, 0, 0x31545844);
}

// Hands back a copy, because the stream and its memory end with this call. EXPECT_TRUE is used
// since an ASSERT macro cannot stand in a function that returns a value.
std::vector<uint8_t> Save(TDDSFileFormat& dds, const TDynImageDataArray& images)
{
  TMemoryStream stream;
  EXPECT_TRUE(dds.SaveToStream(stream, images));
  const uint8_t* p = static_cast<const uint8_t*>(stream.Memory());
  return {p, p + stream.Size()};
}

TDynImageDataArray Load(TDDSFileFormat& dds, const std::vector<uint8_t>& file)
{
  TDynImageDataArray images;
  EXPECT_TRUE(dds.LoadFromMemory(file.data(), int32_t(file.size()), images));
  return images;
}
} // namespace

TEST(DdsSave, PlainImageHeaderAndData)
{
  TDDSFileFormat dds;
  std::vector<uint8_t> pixels(32);
  for (size_t i = 0; i < 32; ++i)
    pixels[i] = uint8_t(i);
  const std::vector<uint8_t> file = Save(dds, {MakeImage(4, 2, F::A8R8G8B8, pixels)});
  // 4 x 2 pixels of 4 bytes are 32 data bytes behind the 128 of the header.
  ASSERT_EQ(file.size(), 160u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "DDS ");
  EXPECT_EQ(U32(file, 4), 124u);
  // This is the 0x1007 of Header plus 0x80000, which goes with the value at 20: the size of the
  // whole data, 32 bytes, where a single row would be 16.
  EXPECT_EQ(U32(file, 8), 0x81007u);
  EXPECT_EQ(U32(file, 12), 2u);
  EXPECT_EQ(U32(file, 16), 4u);
  EXPECT_EQ(U32(file, 20), 32u);
  // A single image is written with a mip count of 0, not 1.
  EXPECT_EQ(U32(file, 28), 0u);
  EXPECT_EQ(U32(file, 76), 32u);
  EXPECT_EQ(U32(file, 80), 0x41u);
  EXPECT_EQ(U32(file, 88), 32u);
  EXPECT_EQ(U32(file, 92), 0xFF0000u);
  EXPECT_EQ(U32(file, 96), 0xFF00u);
  EXPECT_EQ(U32(file, 100), 0xFFu);
  EXPECT_EQ(U32(file, 104), 0xFF000000u);
  EXPECT_EQ(U32(file, 108), 0x1000u);
  EXPECT_EQ(U32(file, 112), 0u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.end()), pixels);
}

TEST(DdsSave, ConvertsWhatItCannotStore)
{
  TDDSFileFormat dds;
  std::vector<uint8_t> file = Save(dds, {MakeImage(1, 1, F::A16R16G16B16F)});
  // The floating-point image is described by a code at 84 instead of by channel masks.
  EXPECT_EQ(U32(file, 80), 0x4u);
  EXPECT_EQ(U32(file, 84), 113u);
  TImageData indexed = MakeImage(1, 1, F::Index8, {3});
  indexed.Palette[3] = {1, 2, 3, 4};
  file = Save(dds, {indexed});
  // The indexed image is expanded through its palette: its one pixel, index 3, becomes the four
  // bytes of entry 3, and those are all the data in the file.
  EXPECT_EQ(U32(file, 80), 0x41u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
  file = Save(dds, {MakeImage(1, 1, F::R5G6B5, {0x1F, 0xF8})});
  EXPECT_EQ(U32(file, 80), 0x40u);
  EXPECT_EQ(U32(file, 92), 0xF800u);
}

TEST(DdsLoad, MipChainOfDxt1)
{
  std::vector<uint8_t> file = Dxt1Header(256);
  // The added 0x20000 accompanies a mip count at 28; the two are patched together.
  Put(file, 8, 0x21007);
  Put(file, 28, 9);
  int64_t bytes = 0;
  // Blocks are 4 x 4 pixels of 8 bytes, and a level never has less than one. The levels take
  // 32768, 8192, 2048, 512, 128, 32, 8, 8 and 8 bytes, 43704 in all; without the max the last two
  // would count as 0.
  for (int level = 0; level < 9; ++level)
    bytes += std::max(1, (256 >> level) / 4) * std::max(1, (256 >> level) / 4) * 8;
  file.resize(size_t(128 + bytes), 0x55);
  TDDSFileFormat dds;
  const TDynImageDataArray images = Load(dds, file);
  // Load only records a failure, so this assertion is what ends the test before images[8] is read.
  ASSERT_EQ(images.size(), 9u);
  EXPECT_EQ(dds.LoadedMipMapCount(), 9);
  EXPECT_EQ(GetImagingOption(ImagingOption::DDSLoadedMipMapCount), 9);
  EXPECT_EQ(images[0].Width, 256);
  EXPECT_EQ(images[6].Width, 4);
  EXPECT_EQ(images[8].Width, 4) << "1 x 1 level held as one block";
}

TEST(DdsLoad, CubeMapsAndVolumesInFileOrder)
{
  TDDSFileFormat dds;
  // Six faces of 4 x 4 Gray8, three levels each; every image filled with its index.
  std::vector<uint8_t> cube = Header(4, 4, 0x20000, 8, 0xFF, 0, 0, 0);
  Put(cube, 8, 0x21007);
  Put(cube, 28, 3);
  // 0x200 marks the cube map and 0xFC00 holds one bit for each of the six faces.
  Put(cube, 112, 0x200 | 0xFC00);
  for (int i = 0; i < 18; ++i)
  {
    // The remainder is the mip level, so each face brings its whole chain of 16 + 4 + 1 bytes
    // before the next face starts.
    const int size = 4 >> (i % 3);
    cube.insert(cube.end(), size_t(size * size), uint8_t(i));
  }
  const TDynImageDataArray faces = Load(dds, cube);
  ASSERT_EQ(faces.size(), 18u);
  // The loaded flags report true as -1, and for a cube map the depth is the number of faces.
  EXPECT_EQ(dds.LoadedCubeMap(), -1);
  EXPECT_EQ(dds.LoadedDepth(), 6);
  for (size_t i = 0; i < 18; ++i)
  {
    EXPECT_EQ(faces[i].Width, 4 >> (i % 3)) << i;
    EXPECT_EQ(faces[i].Bits[0], i) << i;
  }

  std::vector<uint8_t> volume = Header(4, 4, 0x20000, 8, 0xFF, 0, 0, 0);
  Put(volume, 8, 0x821007);
  Put(volume, 24, 4);
  Put(volume, 28, 3);
  Put(volume, 112, 0x200000);
  // A volume is stored level by level, and its depth halves along with its sides: four slices of 4
  // x 4, two of 2 x 2 and one of 1 x 1, seven images in all.
  for (int size : {4, 4, 4, 4, 2, 2, 1})
    volume.insert(volume.end(), size_t(size * size), uint8_t(size));
  const TDynImageDataArray slices = Load(dds, volume);
  ASSERT_EQ(slices.size(), 7u);
  EXPECT_EQ(dds.LoadedVolume(), -1);
  EXPECT_EQ(dds.LoadedDepth(), 4);
  EXPECT_EQ(slices[3].Width, 4);
  EXPECT_EQ(slices[4].Width, 2);
  EXPECT_EQ(slices[6].Width, 1);
}

TEST(DdsLoad, PixelFormatsFromTheHeader)
{
  TDDSFileFormat dds;
  // Red and blue masks are exchanged here, so the file bytes 1, 2, 3 are red, green, blue. The
  // loaded format keeps blue first, which turns them into 3, 2, 1.
  std::vector<uint8_t> swapped = Header(1, 1, 0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0);
  swapped.insert(swapped.end(), {1, 2, 3, 4});
  TDynImageDataArray images = Load(dds, swapped);
  EXPECT_EQ(images[0].Format, F::X8R8G8B8);
  EXPECT_EQ(BytesOf(images[0]), (std::vector<uint8_t>{3, 2, 1, 255})) << "the unused byte is rewritten";

  std::vector<uint8_t> padded = Header(5, 2, 0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0);
  Put(padded, 8, 0x100F); // pitch given
  // A row holds 5 * 3 = 15 bytes and the pitch is 16, so one 0xEE follows each row. The loader has
  // to drop it: the image keeps 30 bytes, and byte 15 is 100, the first of the second row.
  Put(padded, 20, 16);
  for (int row = 0; row < 2; ++row)
  {
    for (int i = 0; i < 15; ++i)
      padded.push_back(uint8_t(row * 100 + i));
    padded.push_back(0xEE);
  }
  images = Load(dds, padded);
  EXPECT_EQ(images[0].Format, F::R8G8B8);
  ASSERT_EQ(images[0].Size, 30);
  EXPECT_EQ(images[0].Bits[15], 100);
  EXPECT_EQ(images[0].Bits[29], 114);

  struct Case
  {
    std::vector<uint8_t> Header;
    TImageFormat Format;
  };
  const std::vector<Case> cases = {
      {Header(1, 1, 0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000), F::A4R4G4B4},
      {Header(1, 1, 0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000), F::A1R5G5B5},
      {Header(1, 1, 0x40, 16, 0xF800, 0x07E0, 0x001F, 0), F::R5G6B5},
      {Header(1, 1, 0x40, 8, 0xE0, 0x1C, 0x03, 0), F::R3G3B2},
      {Header(1, 1, 0x20001, 16, 0xFF, 0, 0, 0xFF00), F::A8Gray8},
      {Header(1, 1, 0x20000, 16, 0xFFFF, 0, 0, 0), F::Gray16},
      {Header(1, 1, 0x4, 0, 0, 0, 0, 0, 111), F::R16F},
      {Header(1, 1, 0x4, 0, 0, 0, 0, 0, 0x32495441), F::ATI2N},
  };
  for (const Case& c : cases)
  {
    std::vector<uint8_t> file = c.Header;
    // Sixteen bytes cover the largest case, the one 16-byte block of ATI2N. The other cases carry
    // bytes left over at the end, which the loader accepts.
    file.resize(128 + 16, 0);
    images = Load(dds, file);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Format, c.Format) << ImageFormatName(c.Format);
  }
}

namespace
{
// A mip chain of size x size whose levels hold their bytes back to back,
// each level's bytes counting up from the level's number.
struct Chain
{
  std::vector<uint8_t> File;
  std::vector<std::vector<uint8_t>> Levels;
};

// Sets the mip count at 28 but not the flags at 8, which the caller's header must already carry.
// The first level starts at offset 128 of File. levelBytes gets the side of the level, never below
// 1, and is a plain function pointer, so only lambdas without captures fit.
Chain MipChain(std::vector<uint8_t> header, int32_t size, int32_t levels, int32_t (*levelBytes)(int32_t))
{
  Put(header, 28, uint32_t(levels));
  Chain chain{header, {}};
  for (int32_t level = 0; level < levels; ++level)
  {
    std::vector<uint8_t> bytes(size_t(levelBytes(std::max(1, size >> level))));
    // The level number shifts the pattern, so a level read from the wrong place does not match.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = uint8_t(level + i * 13);
    chain.File.insert(chain.File.end(), bytes.begin(), bytes.end());
    chain.Levels.push_back(bytes);
  }
  return chain;
}

void ExpectLevels(const TDynImageDataArray& images, const Chain& chain, const char* name)
{
  // Equal counts are needed before Levels is indexed by the image's number. A failure here leaves
  // only this helper, not the test that called it.
  ASSERT_EQ(images.size(), chain.Levels.size()) << name;
  for (size_t level = 0; level < images.size(); ++level)
    EXPECT_EQ(BytesOf(images[level]), chain.Levels[level]) << name << " level " << level;
}
} // namespace

TEST(DdsLoad, CompactMipChainsDecodeEveryLevel)
{
  // Pitch given for rows of exactly the image's bytes; the smaller levels
  // follow without padding, so 2 x 2 and 1 x 1 hold fewer bytes than rows
  // padded to 4 would.
  auto withPitch = [](std::vector<uint8_t> h, uint32_t pitch) {
    Put(h, 8, 0x2100F);
    Put(h, 20, pitch);
    return h;
  };
  struct Case
  {
    const char* Name;
    std::vector<uint8_t> Header;
    int32_t (*LevelBytes)(int32_t);
    TImageFormat Format;
  };
  const std::vector<Case> cases = {
      {"R8G8B8", withPitch(Header(64, 64, 0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), 192),
       [](int32_t s) { return s * s * 3; }, F::R8G8B8},
      {"R5G6B5", withPitch(Header(64, 64, 0x40, 16, 0xF800, 0x07E0, 0x001F, 0), 128),
       [](int32_t s) { return s * s * 2; }, F::R5G6B5},
  };
  TDDSFileFormat dds;
  for (const Case& c : cases)
  {
    const Chain chain = MipChain(c.Header, 64, 7, c.LevelBytes);
    const TDynImageDataArray images = Load(dds, chain.File);
    ExpectLevels(images, chain, c.Name);
    EXPECT_EQ(images.back().Format, c.Format) << c.Name;
    EXPECT_EQ(images.back().Width, 1) << c.Name;

    // Cut inside the first level: still refused.
    const std::vector<uint8_t> cut(chain.File.begin(), chain.File.begin() + 128 + 100);
    TDynImageDataArray none;
    const std::string message = MessageOf([&] { dds.LoadFromMemory(cut.data(), int32_t(cut.size()), none); });
    EXPECT_NE(message.find("DDS data of 100 bytes is shorter than the "), std::string::npos) << c.Name << ": " << message;
    EXPECT_TRUE(none.empty()) << c.Name;
  }

  // A file that does hold the padded rows keeps them out of the smaller levels.
  std::vector<uint8_t> padded = withPitch(Header(5, 1, 0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), 16);
  Put(padded, 28, 2);
  for (int i = 0; i < 15; ++i)
    padded.push_back(uint8_t(i));
  padded.push_back(0xEE);
  // The second level is 2 x 1, a row of 6 bytes padded to 8. Its two 0xEE must not reach the
  // image, and the 0xEE ending the first level must not shift it.
  padded.insert(padded.end(), {50, 51, 52, 53, 54, 55, 0xEE, 0xEE});
  TDynImageDataArray images = Load(dds, padded);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(BytesOf(images[1]), (std::vector<uint8_t>{50, 51, 52, 53, 54, 55}));

  // A pitch below the row cannot hold it: the rows are taken whole.
  std::vector<uint8_t> narrow = withPitch(Header(3, 2, 0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0), 9);
  Put(narrow, 28, 1);
  std::vector<uint8_t> pixels(24);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = uint8_t(i % 4 == 3 ? 255 : i);
  narrow.insert(narrow.end(), pixels.begin(), pixels.end());
  images = Load(dds, narrow);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(BytesOf(images[0]), pixels);
}

TEST(DdsLoad, LinearSizeIsAnUpperBound)
{
  auto blocks = [](int32_t s) { return std::max(1, s / 4) * std::max(1, s / 4) * 8; };
  std::vector<uint8_t> header = Header(64, 64, 0x4, 0, 0, 0, 0, 0, 0x31495441); // "ATI1"
  Put(header, 8, 0xA1007);
  Put(header, 20, 4096); // twice the 2,048 bytes of the first level
  TDDSFileFormat dds;
  // The seven levels take 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 2744 bytes, less than the 4096
  // declared for the first level alone. Taking the declared size as exact would refuse the file.
  const Chain chain = MipChain(header, 64, 7, blocks);
  const TDynImageDataArray images = Load(dds, chain.File);
  ExpectLevels(images, chain, "ATI1 without the excess");
  EXPECT_EQ(images[0].Format, F::ATI1N);

  // When the file does hold the excess, the next level starts behind it.
  Chain spaced = MipChain(header, 64, 2, blocks);
  // Only File receives the filler, while Levels stays as it was. The second level now begins at
  // 128 + 4096, and reading it straight after the first 2048 bytes would yield 0xEE.
  spaced.File.insert(spaced.File.begin() + 128 + 2048, 2048, 0xEE);
  ExpectLevels(Load(dds, spaced.File), spaced, "ATI1 with the excess");
}

TEST(DdsRoundTrip, Dxt1ChainSavesByteIdentical)
{
  TImageData base = MakeImage(16, 16, F::A8R8G8B8);
  for (int32_t i = 0; i < base.Size; ++i)
    base.Bits[size_t(i)] = uint8_t(i * 7 % 251);
  TDynImageDataArray chain;
  for (int size = 16; size >= 1; size /= 2)
  {
    // Each level is scaled from the 16 x 16 base rather than from the level before it, giving
    // sides 16, 8, 4, 2 and 1.
    TImageData level;
    CloneImageData(base, level);
    ResizeImageData(level, size, size, 0);
    ConvertImageData(level, F::DXT1);
    chain.push_back(level);
  }
  TDDSFileFormat dds;
  const std::vector<uint8_t> first = Save(dds, chain);
  EXPECT_EQ(U32(first, 28), 5u);
  const TDynImageDataArray loaded = Load(dds, first);
  ASSERT_EQ(loaded.size(), 5u);
  // DXT1 loses detail, so equal bytes mean that loading and saving again left the stored blocks as
  // they were.
  EXPECT_EQ(Save(dds, loaded), first);
}

TEST(DdsSave, CubeAndVolumeOptions)
{
  TDDSFileFormat dds;
  TDynImageDataArray faces;
  for (int i = 0; i < 6; ++i)
    faces.push_back(MakeImage(2, 2, F::A8R8G8B8, std::vector<uint8_t>(16, uint8_t(i))));
  dds.SaveCubeMap = -1;
  dds.SaveVolume = -1;
  dds.SaveDepth = 6;
  std::vector<uint8_t> file = Save(dds, faces);
  // Saving writes back to the options: SaveVolume was -1 before the call.
  EXPECT_EQ(dds.SaveVolume, 0) << "a cube map wins over a volume";
  // This is 0x200 for the cube map plus 0xFC00 for its six faces.
  EXPECT_EQ(U32(file, 112), 0xFE00u);
  EXPECT_EQ(file.size(), 128u + 6 * 16);
  const TDynImageDataArray loaded = Load(dds, file);
  ASSERT_EQ(loaded.size(), 6u);
  EXPECT_EQ(loaded[5].Bits[0], 5);
  // Too few images for the cube: a plain chain.
  faces.resize(4);
  file = Save(dds, faces);
  EXPECT_EQ(U32(file, 112), 0u);
  EXPECT_EQ(U32(file, 28), 2u);
  EXPECT_EQ(file.size(), 128u + 16 + 4);
}

TEST(DdsMalformed, EveryBadHeaderFailsCleanly)
{
  struct Case
  {
    const char* Name;
    std::vector<uint8_t> File;
    const char* Cause; // null: the load returns false
  };
  // Takes the file by value and returns the patched copy, so calls can be nested and complete
  // stays intact for the next case.
  auto with = [](std::vector<uint8_t> file, size_t at, uint32_t value) {
    Put(file, at, value);
    return file;
  };
  const std::vector<uint8_t> argb = Header(2, 2, 0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  std::vector<uint8_t> complete = argb;
  // The 2 x 2 image needs exactly these 16 bytes, so each case below differs from a loadable file
  // only in what it patches or cuts.
  complete.resize(128 + 16, 0);
  std::vector<uint8_t> dx10 = Header(1, 1, 0x4, 0, 0, 0, 0, 0, 0x30315844);
  dx10.resize(200);
  const std::vector<Case> cases = {
      {"header cut short", std::vector<uint8_t>(argb.begin(), argb.begin() + 100), "does not contain valid image"},
      {"zero width", with(complete, 16, 0), "DDS image size 0 x 2 is invalid"},
      {"huge size on a small file", with(with(complete, 12, 65535), 16, 65535),
       "is shorter than the 17179344900 bytes its header declares"},
      {"rows of sizes beyond 64 bits", with(with(with(complete, 8, 0x100F), 12, 0x7FFFFFFF), 16, 0x7FFFFFFF),
       "is shorter than the 9223372036854775807 bytes"},
      {"mip count 40", with(with(complete, 8, 0x21007), 28, 40), "DDS mip-map count 40 exceeds the 2 levels"},
      {"cube with volume", with(with(with(complete, 8, 0x801007), 24, 2), 112, 0x200 | 0x400 | 0x200000),
       "both a cube map and a volume"},
      {"cube without faces", with(complete, 112, 0x200), "DDS cube map has no faces"},
      {"data one byte short", std::vector<uint8_t>(complete.begin(), complete.end() - 1),
       "DDS data of 15 bytes is shorter than the 16 bytes"},
      {"volume of 83,886,080 slices", with(with(with(complete, 8, 0x801007), 24, 0x5000000), 112, 0x200000),
       "DDS declares 83886080 images, more than its 16 bytes of data can hold"},
      {"volume of depth 0", with(with(complete, 8, 0x801007), 112, 0x200000), "DDS volume depth 0 is invalid"},
      {"unknown four-character code", dx10, nullptr},
  };
  TDDSFileFormat dds;
  for (const Case& c : cases)
  {
    // The array starts with a valid image, so finding it empty proves that a failed load clears
    // what the caller passed in, whether it throws or returns false.
    TDynImageDataArray images = {MakeImage(1, 1, F::Gray8)};
    if (!c.Cause)
    {
      EXPECT_FALSE(dds.LoadFromMemory(c.File.data(), int32_t(c.File.size()), images)) << c.Name;
      EXPECT_TRUE(images.empty()) << c.Name;
      continue;
    }
    const std::string message =
        MessageOf([&] { dds.LoadFromMemory(c.File.data(), int32_t(c.File.size()), images); });
    // rfind with position 0 matches only at the start. The general sentence must come first and
    // the cause after it.
    EXPECT_EQ(message.rfind("Error while loading images from memory ", 0), 0u) << c.Name;
    EXPECT_NE(message.find(c.Cause), std::string::npos) << c.Name << ": " << message;
    EXPECT_TRUE(images.empty()) << c.Name;
  }
}
