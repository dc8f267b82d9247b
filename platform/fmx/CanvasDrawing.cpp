// CPU drawing of TCanvas on its bitmap's straight BGRA pixels.
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// Maps the bitmap for writing for one drawing operation. Done ends it: the
// unmap fires the bitmap's OnChange, whose handler may free the bitmap and
// this canvas, or raise, so it is the operation's last step and never a
// destructor's.
class TMappedTarget
{
public:
  explicit TMappedTarget(TBitmap* bitmap) : FBitmap(bitmap)
  {
    FMapped = FBitmap != nullptr && FBitmap->Map(TMapAccess::ReadWrite, FData);
  }
  void Done()
  {
    if (std::exchange(FMapped, false))
      FBitmap->Unmap(FData);
  }
  TMappedTarget(const TMappedTarget&) = delete;
  TMappedTarget& operator=(const TMappedTarget&) = delete;

  bool Mapped() const { return FMapped; }
  uint8_t* Pixel(int x, int y) const { return FData.Data + size_t(y) * FData.Pitch + size_t(x) * 4; }

private:
  TBitmap* FBitmap;
  TBitmapData FData;
  bool FMapped = false;
};

// Straight-alpha "source over" of one BGRA pixel with the source's alpha
// already scaled.
void Over(uint8_t* dst, float sb, float sg, float sr, float sa)
{
  if (sa <= 0)
    return;
  float da = dst[3] / 255.0f;
  float oa = sa + da * (1 - sa);
  auto mix = [&](float s, uint8_t d) {
    float v = (s * sa + (d / 255.0f) * da * (1 - sa)) / oa;
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
  };
  dst[0] = mix(sb, dst[0]);
  dst[1] = mix(sg, dst[1]);
  dst[2] = mix(sr, dst[2]);
  dst[3] = uint8_t(std::lround(std::clamp(oa, 0.0f, 1.0f) * 255));
}

float Channel(TAlphaColor color, int shift)
{
  return ((color >> shift) & 0xFF) / 255.0f;
}
} // namespace

TRect TCanvas::PixelBounds(const TRectF& rect) const
{
  if (FBitmap == nullptr)
    return {};
  // Pixel x is covered when its centre x + 0.5 lies in [Left, Right).
  auto first = [](float v) { return int(std::ceil(v - 0.5f)); };
  TRect r{first(rect.Left + FOffset.X), first(rect.Top + FOffset.Y), first(rect.Right + FOffset.X),
          first(rect.Bottom + FOffset.Y)};
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, FBitmap->Width());
  r.Bottom = std::min(r.Bottom, FBitmap->Height());
  return r;
}

void TCanvas::BlendPixel(uint8_t* pixel, TAlphaColor color, float alpha)
{
  Over(pixel, Channel(color, 0), Channel(color, 8), Channel(color, 16), Channel(color, 24) * alpha);
}

void TCanvas::FillPixels(const TRect& pixels, TAlphaColor color, float opacity)
{
  if (pixels.Width() <= 0 || pixels.Height() <= 0)
    return;
  TMappedTarget target(FBitmap);
  if (!target.Mapped())
    return;
  for (int y = pixels.Top; y < pixels.Bottom; ++y)
    for (int x = pixels.Left; x < pixels.Right; ++x)
      BlendPixel(target.Pixel(x, y), color, opacity);
  target.Done();
}

void TCanvas::Clear(TAlphaColor color)
{
  if (FBitmap != nullptr)
    FBitmap->Clear(color);
}

void TCanvas::FillRect(const TRectF& rect, float opacity)
{
  FillPixels(PixelBounds(rect), FFillColor, opacity);
}

namespace
{
// The pixels of a one-pixel outline of r, each passed once to visit.
template <class Visit>
void ForOutline(const TRect& r, Visit visit)
{
  if (r.Width() <= 0 || r.Height() <= 0)
    return;
  int step = 0;
  for (int x = r.Left; x < r.Right; ++x)
    visit(x, r.Top, step++);
  for (int y = r.Top + 1; y < r.Bottom; ++y)
    visit(r.Right - 1, y, step++);
  if (r.Height() > 1)
    for (int x = r.Right - 2; x >= r.Left; --x)
      visit(x, r.Bottom - 1, step++);
  if (r.Width() > 1)
    for (int y = r.Bottom - 2; y > r.Top; --y)
      visit(r.Left, y, step++);
}
} // namespace

void TCanvas::DrawRect(const TRectF& rect, float opacity)
{
  TRect r = PixelBounds(rect);
  TMappedTarget target(FBitmap);
  if (!target.Mapped())
    return;
  // Nested one-pixel outlines, from half the thickness outside the edge
  // inwards; a single one keeps to the inside of the edge.
  const int bands = std::max(1, int(std::lround(FStrokeThickness)));
  const float grow = bands > 1 ? bands / 2.0f : 0.0f;
  r = PixelBounds(TRectF{rect.Left - grow, rect.Top - grow, rect.Right + grow, rect.Bottom + grow});
  for (int band = 0; band < bands; ++band)
    ForOutline(TRect{r.Left + band, r.Top + band, r.Right - band, r.Bottom - band},
               [&](int x, int y, int) { BlendPixel(target.Pixel(x, y), FStrokeColor, opacity); });
  target.Done();
}

void TCanvas::DrawDashRect(const TRectF& rect, float opacity, TAlphaColor color)
{
  TRect r = PixelBounds(rect);
  TMappedTarget target(FBitmap);
  if (!target.Mapped())
    return;
  ForOutline(r, [&](int x, int y, int step) {
    if (step % 6 < 3)
      BlendPixel(target.Pixel(x, y), color, opacity);
  });
  target.Done();
}

namespace
{
// A 1:1 draw whose source texels line up with whole destination pixels needs
// no resampling (both filters would pick exactly the texel under each pixel
// centre), and opaque texels at full opacity replace the pixel outright: this
// is the viewport's per-frame path, so it must not blend every pixel in
// floats. Returns false when the draw is not of that kind.
bool CopyAligned(const TMappedTarget& target, const TBitmapData& source, const TRect& pixels, const TRectF& srcRect,
                 const TRectF& dstRect, float opacity, const TPointF& offset)
{
  if (srcRect.Width() != dstRect.Width() || srcRect.Height() != dstRect.Height())
    return false;
  const float shiftX = srcRect.Left - offset.X - dstRect.Left;
  const float shiftY = srcRect.Top - offset.Y - dstRect.Top;
  if (shiftX != std::floor(shiftX) || shiftY != std::floor(shiftY))
    return false;
  const int dx = int(shiftX), dy = int(shiftY);
  // Texels outside the source would be clamped to its edge: leave that to
  // the general path.
  if (pixels.Left + dx < 0 || pixels.Right + dx > source.Width || pixels.Top + dy < 0 ||
      pixels.Bottom + dy > source.Height)
    return false;
  const bool full = opacity == 1.0f;
  for (int y = pixels.Top; y < pixels.Bottom; ++y)
  {
    const uint8_t* src = source.Data + size_t(y + dy) * source.Pitch + size_t(pixels.Left + dx) * 4;
    uint8_t* dst = target.Pixel(pixels.Left, y);
    for (int x = pixels.Left; x < pixels.Right; ++x, src += 4, dst += 4)
    {
      if (full && src[3] == 255)
        std::memcpy(dst, src, 4);
      else
        Over(dst, src[0] / 255.0f, src[1] / 255.0f, src[2] / 255.0f, src[3] / 255.0f * opacity);
    }
  }
  return true;
}
} // namespace

void TCanvas::DrawBitmap(const TBitmap& bitmap, const TRectF& srcRect, const TRectF& dstRect, float opacity,
                         bool highSpeed)
{
  TRect pixels = PixelBounds(dstRect);
  if (pixels.Width() <= 0 || pixels.Height() <= 0 || bitmap.IsEmpty() || dstRect.Width() <= 0 ||
      dstRect.Height() <= 0)
    return;
  if (&bitmap == FBitmap)
  {
    // Its own pixels are read from a copy, which drawing does not change.
    TBitmap copy;
    copy.Assign(bitmap);
    DrawBitmap(copy, srcRect, dstRect, opacity, highSpeed);
    return;
  }
  TBitmapData source;
  if (!const_cast<TBitmap&>(bitmap).Map(TMapAccess::Read, source))
    return;
  TMappedTarget target(FBitmap);
  if (target.Mapped() && !CopyAligned(target, source, pixels, srcRect, dstRect, opacity, FOffset))
  {
    float sx = srcRect.Width() / dstRect.Width();
    float sy = srcRect.Height() / dstRect.Height();
    auto texel = [&](int x, int y) {
      x = std::clamp(x, 0, source.Width - 1);
      y = std::clamp(y, 0, source.Height - 1);
      return source.Data + size_t(y) * source.Pitch + size_t(x) * 4;
    };
    for (int y = pixels.Top; y < pixels.Bottom; ++y)
      for (int x = pixels.Left; x < pixels.Right; ++x)
      {
        // The source point under this pixel's centre.
        float u = srcRect.Left + (x + 0.5f - FOffset.X - dstRect.Left) * sx;
        float v = srcRect.Top + (y + 0.5f - FOffset.Y - dstRect.Top) * sy;
        float c[4];
        if (highSpeed)
        {
          const uint8_t* t = texel(int(std::floor(u)), int(std::floor(v)));
          for (int k = 0; k < 4; ++k)
            c[k] = t[k] / 255.0f;
        }
        else
        {
          float fu = u - 0.5f, fv = v - 0.5f;
          int x0 = int(std::floor(fu)), y0 = int(std::floor(fv));
          float ax = fu - x0, ay = fv - y0;
          const uint8_t* t00 = texel(x0, y0);
          const uint8_t* t10 = texel(x0 + 1, y0);
          const uint8_t* t01 = texel(x0, y0 + 1);
          const uint8_t* t11 = texel(x0 + 1, y0 + 1);
          for (int k = 0; k < 4; ++k)
            c[k] = ((t00[k] * (1 - ax) + t10[k] * ax) * (1 - ay) + (t01[k] * (1 - ax) + t11[k] * ax) * ay) / 255.0f;
        }
        Over(target.Pixel(x, y), c[0], c[1], c[2], c[3] * opacity);
      }
  }
  const_cast<TBitmap&>(bitmap).Unmap(source);
  target.Done();
}
