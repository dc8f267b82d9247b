/*
 * Converts small images with ImageDataToBitmap and checks the pixels, the size and the change
 * notification of the target bitmap. The sources come from MakeImage with hand-written bytes;
 * BitmapBytes maps the result for reading and returns four bytes per pixel, in the order blue,
 * green, red, alpha. The last test lets the bitmap's own handler free it or raise while the
 * conversion is still running.
 */
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.Import.h"

#include "platform/fmx/Bitmap.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace F = ImageFormat;

namespace
{
std::vector<uint8_t> BitmapBytes(TBitmap& bitmap)
{
  TBitmapData data;
  EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
  std::vector<uint8_t> bytes;
  // Row by row through GetScanline, so that padding between rows, if the mapping has it, stays out
  // of the result.
  for (int y = 0; y < data.Height; ++y)
    bytes.insert(bytes.end(), data.GetScanline(y), data.GetScanline(y) + data.Width * 4);
  bitmap.Unmap(data);
  return bytes;
}
} // namespace

TEST(ImagingBitmap, CompressedImagesAreDecodedIntoACopy)
{
  // One DXT5 block: alpha 200 everywhere, colour white.
  TImageData image = MakeImage(4, 4, F::DXT5, {200, 200, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  // Kept to show that decoding works on a copy: the caller's image must still be DXT5 with the
  // same bytes afterwards.
  const std::vector<uint8_t> before = BytesOf(image);
  TBitmap bitmap;
  ImageDataToBitmap(image, bitmap);
  EXPECT_EQ(bitmap.Width(), 4);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16; ++i)
    expected.insert(expected.end(), {255, 255, 255, 200});
  EXPECT_EQ(BitmapBytes(bitmap), expected);
  EXPECT_EQ(image.Format, F::DXT5);
  EXPECT_EQ(BytesOf(image), before);
}

TEST(ImagingBitmap, ShortPixelFormatsBecomeBgra)
{
  // One bitmap takes three images of different sizes; the length of the bytes read back shows that
  // it follows each of them.
  TBitmap bitmap;
  ImageDataToBitmap(MakeImage(2, 1, F::R8G8B8, {1, 2, 3, 4, 5, 6}), bitmap);
  EXPECT_EQ(BitmapBytes(bitmap), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  // The word 0x001F is full blue in 5 bits, which widens to 254, not 255; the missing alpha is
  // filled with 255.
  ImageDataToBitmap(MakeImage(1, 1, F::R5G6B5, {0x1F, 0x00}), bitmap);
  EXPECT_EQ(BitmapBytes(bitmap), (std::vector<uint8_t>{254, 0, 0, 255}));
  TImageData indexed = MakeImage(1, 2, F::Index8, {0, 1});
  // Entry 0 is left as created, all zero, so the first pixel comes out transparent. Palette alpha
  // is carried over, not replaced by 255.
  indexed.Palette[1] = {10, 20, 30, 40};
  ImageDataToBitmap(indexed, bitmap);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(BitmapBytes(bitmap), (std::vector<uint8_t>{0, 0, 0, 0, 10, 20, 30, 40}));
}

TEST(ImagingBitmap, TopRowFirstAndTinyImages)
{
  TBitmap bitmap;
  ImageDataToBitmap(MakeImage(1, 2, F::Gray8, {10, 20}), bitmap);
  EXPECT_EQ(BitmapBytes(bitmap), (std::vector<uint8_t>{10, 10, 10, 255, 20, 20, 20, 255}));
  ImageDataToBitmap(MakeImage(1, 1, F::A8R8G8B8, {1, 2, 3, 4}), bitmap);
  EXPECT_EQ(bitmap.Width(), 1);
  EXPECT_EQ(bitmap.Height(), 1);
}

TEST(ImagingBitmap, ImagesLargerThanABitmapFailCleanly)
{
  TBitmap bitmap(2, 2);
  // The image itself can be created at this width; it is the conversion that must refuse it,
  // leaving the bitmap at its old size.
  const TImageData wide = MakeImage(25089, 1, F::Gray8);
  EXPECT_THROW(ImageDataToBitmap(wide, bitmap), EImagingError);
  EXPECT_EQ(bitmap.Width(), 2);
}

// The bitmap's change handler may free the bitmap or raise: it hears of the
// image once, whole (its pixels in place), and nothing touches the bitmap
// after. Used to map and fill the bitmap its size change had freed.
TEST(ImagingBitmap, TheBitmapsChangeHandlerTimesEveryMove)
{
  const struct
  {
    const char* Move;
    bool Frees;
    bool Raises;
  } rows[] = {{"free the bitmap", true, false}, {"raise", false, true}, {"free the bitmap, then raise", true, true}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Move);
    auto bitmap = std::make_unique<TBitmap>(1, 1);
    std::vector<std::vector<uint8_t>> heard;
    bitmap->OnChange = [&](TBitmap& changed) {
      // The pixels are read before the reset, after which the reference to the bitmap dangles.
      heard.push_back(BitmapBytes(changed));
      if (row.Frees)
        bitmap.reset();
      if (row.Raises)
        throw std::runtime_error("raised");
    };
    const TImageData image = MakeImage(1, 2, F::Gray8, {10, 20});
    if (row.Raises)
    {
      EXPECT_THROW(ImageDataToBitmap(image, *bitmap), std::runtime_error);
    }
    else
      ImageDataToBitmap(image, *bitmap);
    // An assertion, not an expectation, because the next line reads heard[0].
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], (std::vector<uint8_t>{10, 10, 10, 255, 20, 20, 20, 255}));
    EXPECT_EQ(bitmap == nullptr, row.Frees);
    if (bitmap)
    {
      // The handler refers to heard, which is destroyed before the bitmap; detaching it also keeps
      // the last read from adding to heard.
      bitmap->OnChange = nullptr;
      EXPECT_EQ(BitmapBytes(*bitmap), heard[0]);
    }
  }
}
