/*
 * Checks how image records are created, validated, copied and freed, and the helpers around them
 * for palettes, colors, format names and error messages. A record is valid when its format is
 * known, its size matches what the format computes for its width and height, and its pixel block
 * and any needed palette are there. Failures arrive as exceptions whose text joins a general
 * sentence to the cause.
 */
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace F = ImageFormat;

TEST(ImagingImageData, CreateResolvesTheDefaultAndAdjustsBlockSizes)
{
  TImageData image;
  ASSERT_TRUE(CreateImageData(3, 2, F::Default, image));
  EXPECT_EQ(image.Format, F::A8R8G8B8);
  EXPECT_EQ(image.Size, 24);
  EXPECT_EQ(BytesOf(image), std::vector<uint8_t>(24, 0));
  EXPECT_EQ(image.Palette, nullptr);
  // 5 x 5 is rounded up to 8 x 8, which is four blocks of 8 bytes. The record now holds the
  // rounded sides, not the ones asked for.
  ASSERT_TRUE(CreateImageData(5, 5, F::DXT1, image));
  EXPECT_EQ(image.Width, 8);
  EXPECT_EQ(image.Height, 8);
  EXPECT_EQ(image.Size, 32);
  ASSERT_TRUE(CreateImageData(1, 1, F::Index8, image));
  ASSERT_NE(image.Palette, nullptr);
  // A new palette reaches up to entry 255 and starts out as zeros.
  EXPECT_EQ(image.Palette[255], TColor32Rec{});
}

TEST(ImagingImageData, CreateRefusesSizesBeyondTheSizeField)
{
  // Starts as a valid image, so the checks after the failure show that the old contents are
  // dropped and not kept.
  TImageData image = MakeImage(1, 1, F::Gray8, {5});
  EXPECT_EQ(MessageOf([&] { CreateImageData(65536, 65536, F::A8R8G8B8, image); }),
            "Error while creating image data with params: Width=65536 Height=65536 Format=A8R8G8B8. "
            "Exception Message: Image of 17179869184 bytes is too large");
  EXPECT_FALSE(IsImageDataValid(image));
  EXPECT_EQ(image.Bits, nullptr);
  // A zero side or an id without a record raises an assertion error, not the formatted message
  // above.
  EXPECT_THROW(CreateImageData(0, 1, F::A8R8G8B8, image), EAssertionFailed);
  EXPECT_THROW(CreateImageData(1, 1, 2, image), EAssertionFailed);
}

TEST(ImagingImageData, ValidityFollowsTheFormatsDataSize)
{
  TImageData image = MakeImage(4, 4, F::R8G8B8);
  EXPECT_TRUE(IsImageDataValid(image));
  // 4 * 4 * 3 is 48, so 47 is wrong by a single byte.
  image.Size = 47;
  EXPECT_FALSE(IsImageDataValid(image));
  image.Size = 48;
  image.Format = 2;
  EXPECT_FALSE(IsImageDataValid(image));
  EXPECT_FALSE(IsImageDataValid(TImageData{}));
  TImageData noBits = MakeImage(1, 1, F::Gray8);
  noBits.Bits.reset();
  EXPECT_FALSE(IsImageDataValid(noBits));
  TImageData noPalette = MakeImage(1, 1, F::Index8);
  noPalette.Palette.reset();
  EXPECT_FALSE(IsImageDataValid(noPalette));
  TDynImageDataArray images;
  // An empty array counts as invalid, and one bad image spoils the whole array.
  EXPECT_FALSE(AreImagesValid(images));
  images.push_back(MakeImage(1, 1, F::Gray8));
  EXPECT_TRUE(AreImagesValid(images));
  images.push_back(TImageData{});
  EXPECT_FALSE(AreImagesValid(images));
  FreeImageDataArray(images);
  EXPECT_TRUE(images.empty());
}

TEST(ImagingImageData, CopiesShareBlocksThatOutliveTheOriginal)
{
  TImageData original = MakeImage(2, 1, F::Gray8, {7, 8});
  const TImageData copy = original;
  // Freeing clears only this record; the copy keeps the pixel block alive.
  FreeImageData(original);
  EXPECT_EQ(original.Bits, nullptr);
  EXPECT_EQ(original.Width, 0);
  EXPECT_EQ(BytesOf(copy), (std::vector<uint8_t>{7, 8}));
  // An inconsistent record is only cleared.
  TImageData broken = copy;
  broken.Size = 99;
  FreeImageData(broken);
  EXPECT_EQ(broken.Bits, nullptr);
  EXPECT_EQ(BytesOf(copy), (std::vector<uint8_t>{7, 8}));
}

TEST(ImagingImageData, FormatLookups)
{
  TImageFormatInfo info;
  EXPECT_TRUE(LookupImageFormatInfo(F::DXT5, info));
  EXPECT_EQ(info.Name, "DXT5");
  EXPECT_FALSE(LookupImageFormatInfo(3, info));
  // info still held DXT5 from the call before, so a failed lookup must reset it.
  EXPECT_EQ(info.Format, 0u);
  EXPECT_EQ(ImageFormatName(F::X1R5G5B5), "X1R5G5B5");
  EXPECT_EQ(ImageFormatName(500), "Unknown and unsupported format");
}

TEST(ImagingImageData, ErrorMessagesAppendTheCauseAfterFormatting)
{
  EXPECT_EQ(MessageOf([] { RaiseImagingError("Plain %d.", {3}); }), "Plain 3.");
  const std::string message = MessageOf([] {
    try
    {
      // The cause contains a %d of its own. Were it appended before formatting, that %d would be
      // taken for a placeholder; the expected text keeps it as it is.
      throw EImagingError("cannot open 100%d.tga");
    }
    catch (...)
    {
      // Called inside the handler, where the exception in flight can still be reached and its text
      // added.
      RaiseImagingError("Error while loading %s.", {"x"});
    }
  });
  EXPECT_EQ(message, "Error while loading x. Exception Message: cannot open 100%d.tga");
}

TEST(ImagingImageData, FindPaletteColorPrefersTheFirstMatch)
{
  const TColor32Rec palette[] = {{1, 1, 1, 1}, {9, 9, 9, 9}, {9, 9, 9, 9}, {0, 0, 0, 0}, {2, 0, 0, 0}};
  EXPECT_EQ(FindPaletteColor(palette, 5, {9, 9, 9, 9}), 1);
  // Entry 0 differs by 1 in three channels, and entries 3 and 4 by 1 in only one. The earlier of
  // the two equals wins.
  EXPECT_EQ(FindPaletteColor(palette, 5, {1, 0, 0, 0}), 3); // entries 3 and 4 are both at distance 1
  const TColor32Rec black[] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  // Black against white is the greatest distance there is, 255 in all four channels, and it counts
  // as no match.
  EXPECT_EQ(FindPaletteColor(black, 2, {255, 255, 255, 255}), -1);
  // Compared only as a prefix, because the assertion text goes on after these words.
  EXPECT_EQ(MessageOf([] { FindPaletteColor(nullptr, 4, {}); }).rfind(
                "Error while finding color in palette @0000000000000000 with 4 entries. Exception Message: "
                "Assertion fehlgeschlagen",
                0),
            0u);
}

TEST(ImagingImageData, PaletteHelpers)
{
  TColor32Rec palette[3];
  FillGrayPalette(palette, 3);
  EXPECT_EQ(palette[2], (TColor32Rec{2, 2, 2, 255}));
  palette[1] = {1, 2, 3, 4};
  // Exchanges the first and last channel, so 1, 2, 3, 4 becomes 4, 2, 3, 1. Channels run from 0 to
  // 3, which is why 4 is refused below.
  SwapPaletteChannels(palette, 3, 0, 3);
  EXPECT_EQ(palette[1], (TColor32Rec{4, 2, 3, 1}));
  EXPECT_THROW(SwapPaletteChannels(palette, 3, 0, 4), EImagingError);
}

TEST(ImagingImageData, Color24RecIsTheBlueGreenRedPartOfAColor32Rec)
{
  TColor32Rec color = TColor32Rec::FromColor(0x80112233);
  // The color reads alpha, red, green, blue from its highest byte down, while the record lists
  // blue first: 0x33, 0x22, 0x11.
  EXPECT_EQ(color.Color24Rec(), (TColor24Rec{0x33, 0x22, 0x11}));
  color.SetColor24Rec({1, 2, 3});
  EXPECT_EQ(color.Color(), 0x80030201u) << "alpha stays";
}
