// Pixels of the demo form's frames: images, masks, colour tests, and a
// fixture that renders at fixed times and maps world points to pixels.
#pragma once

#include "Form1TestSupport.h"

#include "platform/fmx/Context3D.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using TImage = std::vector<TAlphaColor>;
using TMask = std::vector<bool>;

// Colours are laid out as 0xAARRGGBB: for 0xFF804020 these three give 128, 64 and 32.
inline int R(TAlphaColor c) { return int((c >> 16) & 0xFF); }
inline int G(TAlphaColor c) { return int((c >> 8) & 0xFF); }
inline int B(TAlphaColor c) { return int(c & 0xFF); }

// The tolerance is inclusive and applies to each channel separately; alpha is ignored.
inline bool Near(TAlphaColor a, TAlphaColor b, int tolerance)
{
  return std::abs(R(a) - R(b)) <= tolerance && std::abs(G(a) - G(b)) <= tolerance &&
         std::abs(B(a) - B(b)) <= tolerance;
}

// Compares whole colours exactly, alpha included. Both images need the same size, since b is read
// at a's indices.
inline TMask Differs(const TImage& a, const TImage& b)
{
  TMask mask(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    mask[i] = a[i] != b[i];
  return mask;
}

inline size_t Count(const TMask& mask)
{
  return size_t(std::count(mask.begin(), mask.end(), true));
}

// The bitmap's pixels, row by row.
inline TImage ImageOf(TBitmap& bitmap)
{
  TBitmapData data;
  // A failed mapping gives an empty image, which the size check in RenderAt reports.
  if (!bitmap.Map(TMapAccess::Read, data))
    return {};
  TImage image(size_t(data.Width) * size_t(data.Height));
  for (int y = 0; y < data.Height; ++y)
    for (int x = 0; x < data.Width; ++x)
      image[size_t(y) * size_t(data.Width) + size_t(x)] = data.GetPixel(x, y);
  bitmap.Unmap(data);
  return image;
}

class Form1Render : public Form1Test
{
protected:
  // The form's canvas after one manual frame at time t.
  TImage RenderAt(double t)
  {
    // The clock moves first, so that what falls due by t is processed before the frame is drawn.
    Clock->SetNow(t);
    Application.ProcessMessages();
    Form->Viewport()->RenderManual();
    TImage image = ImageOf(Form->CanvasBitmap());
    EXPECT_EQ(image.size(), 640u * 480u);
    return image;
  }

  void ShowOnly(TKarvonaModel* shown)
  {
    // Passing nullptr hides all figures, which gives the background frame.
    for (TKarvonaModel* figure : Figures())
      figure->SetVisible(figure == shown);
  }

  static double DistanceTo(TControl3D& a, TControl3D& b)
  {
    const TPoint3D p = a.AbsolutePosition(), q = b.AbsolutePosition();
    return std::hypot(p.X - q.X, p.Y - q.Y, p.Z - q.Z);
  }

  size_t Index(const TPoint3D& world)
  {
    // Points off the canvas are clamped to its nearest edge pixel: screen position (700, 10)
    // becomes x = 639, index 10 * 640 + 639 = 7039.
    const TPoint3D s = Form->Viewport()->Context()->WorldToScreen(TProjection::Camera, world);
    const int x = std::clamp(int(std::lround(s.X)), 0, 639), y = std::clamp(int(std::lround(s.Y)), 0, 479);
    return size_t(y) * 640 + size_t(x);
  }
};

