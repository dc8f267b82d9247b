#include "platform/fmx/Bitmap.h"

#include <gtest/gtest.h>

namespace
{
TAlphaColor PixelAt(TBitmap& bitmap, int x, int y)
{
  TBitmapData data;
  EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
  TAlphaColor c = data.GetPixel(x, y);
  bitmap.Unmap(data);
  return c;
}
} // namespace

TEST(Canvas, BitmapCanvasDrawsOnItsBitmap)
{
  TBitmap bitmap(4, 4);
  ASSERT_NE(bitmap.Canvas(), nullptr);
  EXPECT_EQ(bitmap.Canvas()->Bitmap(), &bitmap);
  EXPECT_EQ(bitmap.Canvas(), bitmap.Canvas());
}

// Straight BGRA: half of opaque red over opaque blue stays opaque with both
// channels at half; over transparent black it keeps its colour at half alpha.
TEST(Canvas, FillRectBlendsAtOpacity)
{
  struct TCase
  {
    TAlphaColor Background;
    TAlphaColor Expected;
  } cases[] = {
    {0xFF0000FF, 0xFF800080},
    {0x00000000, 0x80FF0000},
    {0xFFFFFFFF, 0xFFFF8080},
  };
  for (const auto& c : cases)
  {
    TBitmap bitmap(4, 4);
    bitmap.Clear(c.Background);
    bitmap.Canvas()->SetFillColor(0xFFFF0000);
    bitmap.Canvas()->FillRect({1, 1, 3, 3}, 0.5f);
    EXPECT_EQ(PixelAt(bitmap, 1, 1), c.Expected) << std::hex << c.Background;
    EXPECT_EQ(PixelAt(bitmap, 2, 2), c.Expected);
    EXPECT_EQ(PixelAt(bitmap, 0, 0), c.Background);
    EXPECT_EQ(PixelAt(bitmap, 3, 3), c.Background);
  }
}

TEST(Canvas, DrawBitmapScalesAndBlends)
{
  TBitmap source(2, 2);
  source.Clear(0xFF00FF00);
  TBitmapData data;
  ASSERT_TRUE(source.Map(TMapAccess::Write, data));
  data.SetPixel(0, 0, 0xFFFF0000);
  source.Unmap(data);

  TBitmap target(4, 4);
  target.Clear(0xFF000000);
  target.Canvas()->DrawBitmap(source, {0, 0, 2, 2}, {0, 0, 4, 4}, 1, true);
  EXPECT_EQ(PixelAt(target, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(target, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(target, 2, 0), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(target, 3, 3), 0xFF00FF00u);

  target.Clear(0xFF0000FF);
  target.Canvas()->DrawBitmap(source, {0, 0, 2, 2}, {0, 0, 4, 4}, 0.5f, true);
  EXPECT_EQ(PixelAt(target, 0, 0), 0xFF800080u);
  EXPECT_EQ(PixelAt(target, 3, 3), 0xFF008080u);
}

TEST(Canvas, DrawBitmapBilinearInterpolatesBetweenTexels)
{
  TBitmap source(2, 1);
  TBitmapData data;
  ASSERT_TRUE(source.Map(TMapAccess::Write, data));
  data.SetPixel(0, 0, 0xFF000000);
  data.SetPixel(1, 0, 0xFFFFFFFF);
  source.Unmap(data);
  TBitmap target(4, 1);
  target.Canvas()->DrawBitmap(source, {0, 0, 2, 1}, {0, 0, 4, 1}, 1, false);
  EXPECT_EQ(PixelAt(target, 0, 0), 0xFF000000u);
  EXPECT_EQ(PixelAt(target, 3, 0), 0xFFFFFFFFu);
  TAlphaColor middle = PixelAt(target, 1, 0);
  EXPECT_GT(middle & 0xFF, 0x20u);
  EXPECT_LT(middle & 0xFF, 0x80u);
}

// A 1:1 draw (the viewport's frame onto its form) takes each texel unfiltered
// whatever the filter: opaque texels replace the pixel, translucent ones
// blend, transparent ones leave it; offsets shift by whole pixels, and a
// source rectangle reaching past the bitmap repeats its edge.
TEST(Canvas, DrawBitmapOneToOneCopiesTexelsExactly)
{
  // Texels: opaque red, half-alpha red, transparent, opaque green.
  TBitmap source(2, 2);
  TBitmapData data;
  ASSERT_TRUE(source.Map(TMapAccess::Write, data));
  data.SetPixel(0, 0, 0xFFFF0000);
  data.SetPixel(1, 0, 0x80FF0000);
  data.SetPixel(0, 1, 0x00FFFFFF);
  data.SetPixel(1, 1, 0xFF00FF00);
  source.Unmap(data);

  struct TCase
  {
    TRectF Src, Dst;
    float Opacity;
    // Pixels (1, 1), (2, 1), (1, 2), (2, 2) of a 4 x 4 opaque blue target.
    TAlphaColor Expected[4];
  } cases[] = {
    {{0, 0, 2, 2}, {1, 1, 3, 3}, 1, {0xFFFF0000, 0xFF80007F, 0xFF0000FF, 0xFF00FF00}},
    {{0, 0, 2, 2}, {1, 1, 3, 3}, 0.5f, {0xFF800080, 0xFF4000BF, 0xFF0000FF, 0xFF008080}},
    {{1, 0, 3, 2}, {1, 1, 3, 3}, 1, {0xFF80007F, 0xFF80007F, 0xFF00FF00, 0xFF00FF00}},
    {{1, 1, 2, 2}, {2, 2, 3, 3}, 1, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00}},
  };
  for (bool highSpeed : {true, false})
    for (const auto& c : cases)
    {
      TBitmap target(4, 4);
      target.Clear(0xFF0000FF);
      target.Canvas()->DrawBitmap(source, c.Src, c.Dst, c.Opacity, highSpeed);
      const int at[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PixelAt(target, at[i][0], at[i][1]), c.Expected[i])
          << std::hex << "case src.Left " << c.Src.Left << " opacity " << c.Opacity << " highSpeed " << highSpeed
          << " pixel " << i;
      EXPECT_EQ(PixelAt(target, 0, 0), 0xFF0000FFu);
      EXPECT_EQ(PixelAt(target, 3, 3), 0xFF0000FFu);
    }

  // The canvas offset moves the whole picture by whole pixels.
  TBitmap target(4, 4);
  target.Clear(0xFF0000FF);
  target.Canvas()->SetOffset({1, 1});
  target.Canvas()->DrawBitmap(source, {0, 0, 2, 2}, {0, 0, 2, 2}, 1, false);
  EXPECT_EQ(PixelAt(target, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(target, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(target, 2, 2), 0xFF00FF00u);
}

TEST(Canvas, OutlinesFollowTheEdges)
{
  TBitmap bitmap(6, 6);
  bitmap.Canvas()->SetStrokeColor(0xFFFFFFFF);
  bitmap.Canvas()->DrawRect({1, 1, 5, 5}, 1);
  EXPECT_EQ(PixelAt(bitmap, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(bitmap, 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(bitmap, 1, 4), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(bitmap, 2, 2), 0u);

  TBitmap dashed(10, 2);
  dashed.Canvas()->DrawDashRect({0, 0, 10, 1}, 1, 0xFFFF0000);
  EXPECT_EQ(PixelAt(dashed, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(dashed, 3, 0), 0u);
  EXPECT_EQ(PixelAt(dashed, 6, 0), 0xFFFF0000u);
}

TEST(Canvas, FillTextMarksPixelsOnlyInsideItsRectangle)
{
  TBitmap bitmap(64, 32);
  TCanvas& canvas = *bitmap.Canvas();
  canvas.SetFillColor(0xFFFFFF00);
  canvas.SetFontSize(12);
  const TRect box{4, 4, 30, 18};
  canvas.FillText({float(box.Left), float(box.Top), float(box.Right), float(box.Bottom)}, "FPS 60 WWWWWW", 1);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  int inside = 0, outside = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      if (data.GetPixel(x, y) != 0)
      {
        bool in = x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
        (in ? inside : outside)++;
        if (in)
        {
          EXPECT_EQ(data.GetPixel(x, y) & 0x00FFFFFF, 0x00FFFF00u);
        }
      }
  bitmap.Unmap(data);
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
}

TEST(Canvas, OffsetMovesDrawingAndNothingIsDrawnOutside)
{
  TBitmap bitmap(4, 4);
  TCanvas& canvas = *bitmap.Canvas();
  canvas.SetOffset({2, 2});
  canvas.SetFillColor(0xFF0000FF);
  canvas.FillRect({0, 0, 10, 10}, 1);
  EXPECT_EQ(PixelAt(bitmap, 1, 1), 0u);
  EXPECT_EQ(PixelAt(bitmap, 2, 2), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(bitmap, 3, 3), 0xFF0000FFu);
}

// The bitmap's OnChange, fired once FillText has drawn, is a game's code: it
// may draw text itself, on another canvas or on the same one, and frees the
// bitmap last. The font is no longer in use by then: text drawn there is
// drawn (while in use, the draw raises instead of waiting on itself).
TEST(Canvas, TextDrawnFromTheBitmapsChangeHandlerIsDrawn)
{
  const auto marked = [](TBitmap& bitmap) {
    TBitmapData data;
    EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
    int count = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x)
        count += data.GetPixel(x, y) != 0;
    bitmap.Unmap(data);
    return count;
  };
  auto* bitmap = new TBitmap(64, 32);
  TBitmap other(64, 32);
  const TRectF left{0, 0, 32, 32}, right{32, 0, 64, 32};
  int changes = 0;
  bitmap->OnChange = [&](TBitmap& changed) {
    if (++changes > 1)
      return;
    other.Canvas()->SetFillColor(0xFFFFFFFF);
    other.Canvas()->FillText(left, "WW", 1);
    changed.Canvas()->FillText(right, "WW", 1);
    delete &changed;
  };
  bitmap->Canvas()->SetFillColor(0xFFFFFFFF);
  bitmap->Canvas()->FillText(left, "WW", 1);
  EXPECT_EQ(changes, 2);
  EXPECT_GT(marked(other), 20);
}
