/*
 * Exercises a bitmap's pixel store: mapping it for access, flipping, copying, resizing, its size
 * limits, its change event and the canvas that draws on it. Most tests write known pixels with
 * Fill or Clear, run one operation and compare the whole image as read back by Pixels. Both
 * helpers reach the store through Map and hand it back with Unmap, and a write mapping also counts
 * as a change. The last test goes below the bitmap to the canvas functions that make and release
 * the stores.
 */
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/FireEvent.h"
#include "tests/support/MadeUnderANamedLock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Reads every pixel of a bitmap, row by row.
std::vector<TAlphaColor> Pixels(TBitmap& bitmap)
{
  std::vector<TAlphaColor> out;
  TBitmapData data;
  // An empty bitmap cannot be mapped and yields an empty list, so a comparison fails without
  // touching pixels.
  if (!bitmap.Map(TMapAccess::Read, data))
    return out;
  for (int y = 0; y < data.Height; ++y)
    for (int x = 0; x < data.Width; ++x)
      out.push_back(data.GetPixel(x, y));
  bitmap.Unmap(data);
  return out;
}

// Writes the pixels in the order in which Pixels reads them: in an image 2 wide, entry 3 lands at
// (1, 1).
void Fill(TBitmap& bitmap, const std::vector<TAlphaColor>& pixels)
{
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
  // The loop below indexes the list by position, so its length must match the image exactly.
  ASSERT_EQ(pixels.size(), size_t(data.Width) * size_t(data.Height));
  for (int y = 0; y < data.Height; ++y)
    for (int x = 0; x < data.Width; ++x)
      data.SetPixel(x, y, pixels[size_t(y) * size_t(data.Width) + size_t(x)]);
  bitmap.Unmap(data);
}

// Stands for an engine bitmap that re-tags its pixel store.
class TRetaggingBitmap : public TBitmap
{
public:
  using TBitmap::TBitmap;
  // Releases the store before making one under the new format. The pixels do not carry over, so a
  // test has to fill the bitmap after this call.
  void Retag(TPixelFormat format)
  {
    FinalizeBitmapHandle();
    InitializeBitmapHandle(format);
  }
};

}  // namespace

TEST(Bitmap, NewBitmapIsTransparentBgra)
{
  TBitmap bitmap(3, 2);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_FALSE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::BGRA);
  EXPECT_EQ(bitmap.BitmapScale(), 1.0f);
  EXPECT_EQ(Pixels(bitmap), std::vector<TAlphaColor>(6, 0));
  ASSERT_NE(bitmap.Canvas(), nullptr);
  EXPECT_EQ(bitmap.Canvas()->Bitmap(), &bitmap);

  TBitmap empty;
  TBitmapData data;
  EXPECT_TRUE(empty.IsEmpty());
  // A refused Map leaves `data` without a pointer, so there is nothing to unmap.
  EXPECT_FALSE(empty.Map(TMapAccess::Read, data));
  EXPECT_EQ(data.Data, nullptr);
}

TEST(Bitmap, MapGivesFourBytesPerPixelRows)
{
  // Odd widths would reveal any padding at the end of a row: 17 pixels must take exactly 68 bytes.
  for (int width : {1, 3, 5, 17})
  {
    SCOPED_TRACE(width);
    TBitmap bitmap(width, 3);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::ReadWrite, data));
    EXPECT_NE(data.Data, nullptr);
    EXPECT_EQ(data.Pitch, width * 4);
    EXPECT_EQ(data.Width, width);
    EXPECT_EQ(data.Height, 3);
    EXPECT_EQ(data.PixelFormat, TPixelFormat::BGRA);
    EXPECT_EQ(data.GetScanline(2), data.Data + 2 * width * 4);
    bitmap.Unmap(data);
  }
}

TEST(Bitmap, PixelsAreStraightBgraInMemory)
{
  TBitmap bitmap(2, 2);
  bitmap.Clear(0x80112233);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::ReadWrite, data));
  for (int i = 0; i < 4; ++i)
  {
    // The lowest byte of 0x80112233 comes first. The colour bytes are stored as given, not scaled
    // down by the half alpha.
    const uint8_t expected[4] = {0x33, 0x22, 0x11, 0x80};
    EXPECT_EQ(std::memcmp(data.Data + i * 4, expected, 4), 0) << "pixel " << i;
  }
  data.SetPixel(1, 0, 0xFF0000FF);
  const uint8_t blue[4] = {0xFF, 0x00, 0x00, 0xFF};
  // Pixel (1, 0) starts at byte 4.
  EXPECT_EQ(std::memcmp(data.Data + 4, blue, 4), 0);
  EXPECT_EQ(data.GetPixel(1, 0), 0xFF0000FFu);
  bitmap.Unmap(data);
}

TEST(Bitmap, PixelAccessOutsideTheImageRaises)
{
  TBitmap bitmap(2, 2);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::ReadWrite, data));
  // One step beyond each of the four edges.
  const int cases[][2] = {{-1, 0}, {2, 0}, {0, -1}, {0, 2}};
  for (const auto& c : cases)
  {
    EXPECT_THROW(data.GetPixel(c[0], c[1]), EArgumentOutOfRangeException);
    EXPECT_THROW(data.SetPixel(c[0], c[1], 0), EArgumentOutOfRangeException);
  }
  EXPECT_THROW(data.GetScanline(2), EArgumentOutOfRangeException);
  bitmap.Unmap(data);
}

TEST(Bitmap, FlipVerticalReversesRows)
{
  TBitmap bitmap(2, 3);
  // The small numbers serve as labels for pixels. Their alpha is zero, so this also shows that
  // flipping moves raw values and keeps the colour of transparent pixels.
  Fill(bitmap, {1, 2, 3, 4, 5, 6});
  bitmap.FlipVertical();
  EXPECT_EQ(Pixels(bitmap), (std::vector<TAlphaColor>{5, 6, 3, 4, 1, 2}));

  // An odd number of rows leaves the middle one in place; an even number has no middle and every
  // row must move.
  TBitmap even(1, 4);
  Fill(even, {1, 2, 3, 4});
  even.FlipVertical();
  EXPECT_EQ(Pixels(even), (std::vector<TAlphaColor>{4, 3, 2, 1}));
}

TEST(Bitmap, FlipHorizontalReversesColumns)
{
  TBitmap bitmap(3, 2);
  Fill(bitmap, {1, 2, 3, 4, 5, 6});
  bitmap.FlipHorizontal();
  EXPECT_EQ(Pixels(bitmap), (std::vector<TAlphaColor>{3, 2, 1, 6, 5, 4}));
}

TEST(Bitmap, AssignCopiesPixelsSizeScaleAndFormat)
{
  // Retagging comes before Fill because it discards the pixels.
  TRetaggingBitmap source(2, 1);
  source.Retag(TPixelFormat::RGBA);
  source.SetBitmapScale(2.0f);
  Fill(source, {0xFF102030, 0x80405060});

  // Starts with another size, so the checks show that Assign replaces the store instead of writing
  // into the old one.
  TBitmap copy(5, 5);
  copy.Assign(source);
  EXPECT_EQ(copy.Width(), 2);
  EXPECT_EQ(copy.Height(), 1);
  EXPECT_EQ(copy.BitmapScale(), 2.0f);
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::RGBA);
  EXPECT_EQ(Pixels(copy), (std::vector<TAlphaColor>{0xFF102030, 0x80405060}));

  source.Clear(0);  // the copy has pixels of its own
  EXPECT_EQ(Pixels(copy), (std::vector<TAlphaColor>{0xFF102030, 0x80405060}));

  TBitmap empty;
  copy.Assign(empty);
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(Bitmap, ResizeInterpolatesBetweenPixelCentres)
{
  TBitmap bitmap(2, 1);
  Fill(bitmap, {0xFF000000, 0xFFFFFFFF});
  // Target pixel 1 has its centre at (1 + 0.5) * 2 / 4 - 0.5 = 0.25 in the source, which gives
  // 0.25 * 255, or 0x40. Pixel 2 falls at 0.75 and gives 0xBF. The outer centres lie beyond the
  // source centres and take the edge pixels.
  bitmap.Resize(4, 1);
  EXPECT_EQ(Pixels(bitmap),
            (std::vector<TAlphaColor>{0xFF000000, 0xFF404040, 0xFFBFBFBF, 0xFFFFFFFF}));
}

TEST(Bitmap, ResizeKeepsTransparentColourOutOfVisiblePixels)
{
  TBitmap bitmap(2, 1);
  Fill(bitmap, {0xFFFFFFFF, 0x00000000});
  // The middle centre falls at 0.5, halfway between the two pixels. Colours must be weighted by
  // alpha there, or the black of the transparent pixel would darken the white.
  bitmap.Resize(3, 1);
  // Half-covered middle: white at half alpha, not grey.
  EXPECT_EQ(Pixels(bitmap), (std::vector<TAlphaColor>{0xFFFFFFFF, 0x80FFFFFF, 0x00000000}));
}

TEST(Bitmap, ResizeOfUniformImageKeepsItsColour)
{
  // Covers shrinking to one pixel, shrinking, enlarging and doing one of each per axis. Any
  // weights that do not add up to one would shift the colour.
  const int sizes[][2] = {{1, 1}, {3, 7}, {16, 16}, {64, 2}};
  for (const auto& size : sizes)
  {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    TBitmap bitmap(16, 8);
    bitmap.Clear(0xC0336699);
    bitmap.Resize(size[0], size[1]);
    ASSERT_EQ(bitmap.Width(), size[0]);
    ASSERT_EQ(bitmap.Height(), size[1]);
    EXPECT_EQ(Pixels(bitmap), std::vector<TAlphaColor>(size_t(size[0] * size[1]), 0xC0336699));
  }
}

TEST(Bitmap, SetSizeKeepsPixelsOnlyForTheSameSize)
{
  TBitmap bitmap(2, 2);
  bitmap.Clear(0xFF00FF00);
  bitmap.SetSize(2, 2);
  EXPECT_EQ(Pixels(bitmap), std::vector<TAlphaColor>(4, 0xFF00FF00));
  bitmap.SetSize(3, 1);
  EXPECT_EQ(Pixels(bitmap), std::vector<TAlphaColor>(3, 0));
  // A zero side is allowed and empties the bitmap, unlike the negative sides refused in the next
  // test.
  bitmap.SetSize(0, 5);
  EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(Bitmap, SizesBeyondTheLimitsAreRefused)
{
  const int sizes[][2] = {{-1, 1}, {1, -1}, {16385, 1}, {1, 16385}};
  for (const auto& size : sizes)
  {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    TBitmap bitmap(1, 1);
    bitmap.Clear(0xFF123456);
    EXPECT_THROW(bitmap.SetSize(size[0], size[1]), EArgumentOutOfRangeException);
    EXPECT_THROW(bitmap.Resize(size[0], size[1]), EArgumentOutOfRangeException);
    // Both refused calls must leave the size and the pixels as they were.
    EXPECT_EQ(Pixels(bitmap), std::vector<TAlphaColor>{0xFF123456});
  }
  // The limit itself is still accepted.
  TBitmap widest(16384, 1);
  EXPECT_EQ(widest.Width(), 16384);
}

TEST(Bitmap, OnChangeFiresWhenPixelsOrSizeChange)
{
  // One operation on a fresh 2 x 2 bitmap, and how many times OnChange must fire during it.
  struct Case
  {
    const char* name;
    std::function<void(TBitmap&)> action;
    int fired;
  };
  TBitmap other(1, 1);
  const Case cases[] = {
      {"SetSize", [](TBitmap& b) { b.SetSize(4, 4); }, 1},
      {"SetSize same", [](TBitmap& b) { b.SetSize(2, 2); }, 0},
      {"Clear", [](TBitmap& b) { b.Clear(1); }, 1},
      {"Assign", [&](TBitmap& b) { b.Assign(other); }, 1},
      {"FlipVertical", [](TBitmap& b) { b.FlipVertical(); }, 1},
      {"FlipHorizontal", [](TBitmap& b) { b.FlipHorizontal(); }, 1},
      {"Resize", [](TBitmap& b) { b.Resize(3, 3); }, 1},
      {"BitmapScale", [](TBitmap& b) { b.SetBitmapScale(1.5f); }, 1},
      {"Map Write",
       [](TBitmap& b) {
         TBitmapData d;
         b.Map(TMapAccess::Write, d);
         b.Unmap(d);
       },
       1},
      {"Map Read",
       [](TBitmap& b) {
         TBitmapData d;
         b.Map(TMapAccess::Read, d);
         b.Unmap(d);
       },
       0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TBitmap bitmap(2, 2);
    int fired = 0;
    // Set after construction, so only the action is counted.
    bitmap.OnChange = [&](TBitmap& sender) {
      EXPECT_EQ(&sender, &bitmap);
      ++fired;
    };
    c.action(bitmap);
    EXPECT_EQ(fired, c.fired);
  }
}

// A bitmap made with a size calls no handler (none can be set yet), which
// the sanitizer build's lock check shows by stopping at any call out under
// a named lock; a raise there would leave its store to no destructor.
TEST(Bitmap, ItsConstructorCallsNoHandler)
{
#if !KARVONA_CALLOUT_LOCK_CHECK
  GTEST_SKIP() << "the sanitizer build checks";
#endif
  const auto bitmap = MadeUnderANamedLock([] { return std::make_unique<TBitmap>(2, 3); });
  EXPECT_EQ(bitmap->Width(), 2);
  EXPECT_EQ(bitmap->Height(), 3);
}

// A canvas lent to a bitmap draws for it while it lives; once its owner
// freed it, the bitmap draws through a canvas of its own again.
TEST(Bitmap, ALentCanvasFreedByItsOwnerIsNoLongerUsed)
{
  // A canvas is freed through its own class.
  struct TLentCanvas : TCanvas
  {
    explicit TLentCanvas(TBitmap* bitmap) : TCanvas(bitmap) {}
  };
  TBitmap bitmap(4, 4);
  auto lent = std::make_unique<TLentCanvas>(&bitmap);
  bitmap.SetCanvas(lent.get());
  EXPECT_EQ(bitmap.Canvas(), lent.get());
  // The bitmap outlives the lent canvas and must forget it here; the next Canvas call may not
  // return the freed one.
  lent.reset();
  TCanvas* own = bitmap.Canvas();
  ASSERT_NE(own, nullptr);
  own->BeginScene();
  own->Clear(0xFF0000FF);
  own->EndScene();
  // Entry 5 is pixel (1, 1) of the 4 x 4 image. `at` raises if the list is shorter than expected.
  EXPECT_EQ(Pixels(bitmap).at(5), 0xFF0000FFu);
}

TEST(Bitmap, NewHandleCarriesAnyPixelFormatAndDropsPixels)
{
  // The engine's texture formats from 24 on are kept as given.
  for (TPixelFormat format : {TPixelFormat::A, TPixelFormat(24), TPixelFormat(72)})
  {
    SCOPED_TRACE(int(format));
    TRetaggingBitmap bitmap(3, 2);
    // White pixels make it visible that the new store starts out zeroed.
    bitmap.Clear(0xFFFFFFFF);
    bitmap.Retag(format);
    EXPECT_EQ(bitmap.PixelFormat(), format);
    EXPECT_EQ(bitmap.Width(), 3);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.PixelFormat, format);
    EXPECT_EQ(data.Pitch, 12);  // storage stays BGRA
    bitmap.Unmap(data);
    EXPECT_EQ(Pixels(bitmap), std::vector<TAlphaColor>(6, 0));
  }
}

TEST(Canvas, MakesZeroedStoresWithinTheLimits)
{
  TBitmapHandle handle = TCanvas::InitializeBitmap(5, 3, 2.0f, TPixelFormat(72));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->Width, 5);
  EXPECT_EQ(handle->Height, 3);
  EXPECT_EQ(handle->Scale, 2.0f);
  EXPECT_EQ(handle->PixelFormat, TPixelFormat(72));
  // Five pixels of 4 bytes each, whatever the format tag says; three such rows are the 60 bytes
  // compared below.
  EXPECT_EQ(handle->Pitch(), 20);
  const std::vector<uint8_t> zeros(60, 0);
  EXPECT_EQ(std::memcmp(handle->Pixels.get(), zeros.data(), zeros.size()), 0);
  TCanvas::FinalizeBitmap(handle);

  // A zero side gives a null handle instead of raising, and releasing a null handle does nothing,
  // so callers need no check of their own.
  EXPECT_EQ(TCanvas::InitializeBitmap(0, 3, 1.0f, TPixelFormat::BGRA), nullptr);
  TCanvas::FinalizeBitmap(nullptr);
  EXPECT_THROW(TCanvas::InitializeBitmap(16385, 1, 1.0f, TPixelFormat::BGRA),
               EArgumentOutOfRangeException);
  // 16384 * 16384 * 4 bytes is 2^30, so the total is allowed to reach the limit but not to pass
  // it.
  EXPECT_TRUE(TCanvas::SizeWithinLimits(16384, 16384));  // exactly 1 GiB
  EXPECT_FALSE(TCanvas::SizeWithinLimits(16384, 16385));
}
