/*
 * Exercises the whole-image operations: level counts, conversion, flipping, rectangle copy,
 * stretching, resizing, channel swaps and descriptions. The images are a few pixels in size, built
 * by MakeImage and read back by BytesOf, so the expected bytes can be worked out by hand.
 * Operations that change an image do so in place, and several tests feed the result of one step
 * into the next, so their order matters. Refusals come in two kinds: a false result, or an
 * exception.
 */
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"
#include "lib/imaging/Karvona.Imaging.Utility.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace F = ImageFormat;

TEST(ImagingOperations, LevelAndSliceCounts)
{
  // The longer side decides: 256 halves down to 1 in 9 levels. A volume's slices halve per level
  // but stay at least one, so 4 slices over 3 levels give 4 + 2 + 1 = 7, and 1 slice over 4 levels
  // gives 4.
  EXPECT_EQ(MipLevelCount(256, 64), 9);
  EXPECT_EQ(MipLevelCount(1, 1), 1);
  EXPECT_EQ(MipLevelCount(0, 5), 0);
  EXPECT_EQ(VolumeSliceCount(4, 3), 7);
  EXPECT_EQ(VolumeSliceCount(1, 4), 4);
}

TEST(ImagingOperations, ConvertBetweenSwappedLayoutsOnlyExchangesRedAndBlue)
{
  TImageData image = MakeImage(1, 1, F::A16R16G16B16, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(ConvertImageData(image, F::A16B16G16R16));
  EXPECT_EQ(image.Format, F::A16B16G16R16);
  // The channels are 16 bits wide, so byte pairs move: 5, 6 trades places with 1, 2, while green
  // and alpha stay.
  EXPECT_EQ(BytesOf(image), (std::vector<uint8_t>{5, 6, 3, 4, 1, 2, 7, 8}));
  const auto bits = image.Bits;
  EXPECT_TRUE(ConvertImageData(image, F::A16B16G16R16));
  // Converting to the format the image already has succeeds and keeps the same buffer, not an
  // equal copy.
  EXPECT_EQ(image.Bits, bits);
  TImageData invalid;
  EXPECT_FALSE(ConvertImageData(invalid, F::Gray8));
}

TEST(ImagingOperations, CompressedConversionsGoThroughTheDecodedFormat)
{
  TImageData image = MakeImage(5, 5, F::A8R8G8B8, std::vector<uint8_t>(100, 255));
  ASSERT_TRUE(ConvertImageData(image, F::DXT1));
  // 5 x 5 grows to whole 4 x 4 blocks, so 8 x 8: four DXT1 blocks of 8 bytes make 32. The image
  // keeps the larger size when decoded again, hence 64 gray bytes below.
  EXPECT_EQ(image.Width, 8);
  EXPECT_EQ(image.Size, 32);
  ASSERT_TRUE(ConvertImageData(image, F::DXT5));
  ASSERT_TRUE(ConvertImageData(image, F::Gray8));
  EXPECT_EQ(BytesOf(image), std::vector<uint8_t>(64, 255));
}

TEST(ImagingOperations, FlipReversesRows)
{
  TImageData image = MakeImage(1, 3, F::Gray8, {1, 2, 3});
  ASSERT_TRUE(FlipImageVertically(image));
  EXPECT_EQ(BytesOf(image), (std::vector<uint8_t>{3, 2, 1}));
  TImageData single = MakeImage(2, 1, F::Gray8, {1, 2});
  ASSERT_TRUE(FlipImageVertically(single));
  EXPECT_EQ(BytesOf(single), (std::vector<uint8_t>{1, 2}));
}

TEST(ImagingOperations, CopyRectClipsAtNegativeDestination)
{
  const TImageData src = MakeImage(4, 1, F::Gray8, {1, 2, 3, 4});
  TImageData dst = MakeImage(4, 1, F::Gray8, {9, 9, 9, 9});
  ASSERT_TRUE(CopyImageRect(src, 0, 0, 4, 1, dst, -2, 0));
  // The two source pixels that would land at -2 and -1 are cut off, so 3 and 4 arrive at 0 and 1.
  // A rectangle wholly outside, as at x = 4 below, gives false.
  EXPECT_EQ(BytesOf(dst), (std::vector<uint8_t>{3, 4, 9, 9}));
  EXPECT_FALSE(CopyImageRect(src, 0, 0, 4, 1, dst, 4, 0));
  // Another format is converted for the copy.
  const TImageData argb = MakeImage(1, 1, F::A8R8G8B8, {0, 0, 255, 255});
  ASSERT_TRUE(CopyImageRect(argb, 0, 0, 1, 1, dst, 3, 0));
  // Pure red becomes its luma: 0.299 x 255 = 76.2, stored as 76.
  EXPECT_EQ(dst.Bits[3], 76);
}

TEST(ImagingOperations, StretchIntoIndexedIsNearestAndResizeKeepsThePalette)
{
  TImageData image = MakeImage(2, 1, F::Index8, {0, 1});
  image.Palette[1] = {1, 2, 3, 4};
  const auto palette = image.Palette;
  TImageData wide = MakeImage(4, 1, F::Index8);
  // Filter 2 is asked for, yet the indices are repeated, not blended: a mean of two palette
  // indices would name an unrelated colour.
  ASSERT_TRUE(StretchImageRect(image, 0, 0, 2, 1, wide, 0, 0, 4, 1, 2));
  EXPECT_EQ(BytesOf(wide), (std::vector<uint8_t>{0, 0, 1, 1}));
  ASSERT_TRUE(ResizeImageData(image, 4, 1, 1));
  EXPECT_EQ(image.Palette, palette);
  EXPECT_EQ(BytesOf(image), (std::vector<uint8_t>{0, 0, 1, 1}));
  // The image is already 4 x 1, and a resize that changes nothing reports false.
  EXPECT_FALSE(ResizeImageData(image, 4, 1, 1));
}

TEST(ImagingOperations, SwapChannelsByFormat)
{
  TImageData argb = MakeImage(1, 1, F::A8R8G8B8, {1, 2, 3, 4});
  // Channels are numbered as in memory: 0 blue, 1 green, 2 red, 3 alpha. Swapping one with itself
  // reports false, and a number past 3 raises.
  EXPECT_FALSE(SwapImageChannels(argb, 1, 1));
  ASSERT_TRUE(SwapImageChannels(argb, 2, 0));
  EXPECT_EQ(BytesOf(argb), (std::vector<uint8_t>{3, 2, 1, 4}));
  // Alpha goes through 16-bit channels: bytes x 257 and back.
  ASSERT_TRUE(SwapImageChannels(argb, 3, 0));
  EXPECT_EQ(BytesOf(argb), (std::vector<uint8_t>{4, 2, 1, 3}));
  TImageData grayAlpha = MakeImage(1, 1, F::A8Gray8, {10, 200});
  ASSERT_TRUE(SwapImageChannels(grayAlpha, 0, 3));
  EXPECT_EQ(BytesOf(grayAlpha), (std::vector<uint8_t>{200, 10}));
  EXPECT_THROW(SwapImageChannels(argb, 0, 4), EAssertionFailed);
}

TEST(ImagingOperations, DescriptionsAndFailureTexts)
{
  const TImageData exact = MakeImage(2048, 1, F::A8R8G8B8);
  // 8,192 bytes is the last size written out in bytes; one more and the text changes to KiB, as
  // the next image shows.
  EXPECT_NE(DescribeImageData(exact).find("Size = 8,192 B,"), std::string::npos) << DescribeImageData(exact);
  const TImageData more = MakeImage(8193, 1, F::Gray8);
  EXPECT_NE(DescribeImageData(more).find("Size = 8 KiB,"), std::string::npos);
  EXPECT_EQ(DescribeImageData(TImageData{}).rfind("Access violation encountered when getting info on image at address ", 0),
            0u);
  TImageData image = MakeImage(2, 2, F::Gray8);
  // 65536 x 65536 is 2^32 pixels, more than 32 bits can count, so creating the target fails and
  // the resize wraps that message in its own.
  const std::string message = MessageOf([&] { ResizeImageData(image, 65536, 65536, 0); });
  EXPECT_EQ(message.rfind("Error while resizing image.  Image @", 0), 0u) << message;
  EXPECT_NE(message.find(" Exception Message: Error while creating image data"), std::string::npos);
}
