#include "lib/assets/Karvona.Formats.TextureLimits.h"

#include "platform/fmx/Bitmap.h"

#include <algorithm>
#include <cstdint>

namespace
{
thread_local TPoint GLoadTextureLimits{0, 0};
} // namespace

TPoint CurrentLoadTextureLimits()
{
  return GLoadTextureLimits;
}

void SetCurrentLoadTextureLimits(TPoint limits)
{
  GLoadTextureLimits = limits;
}

bool LimitTextureSize(TBitmap* bitmap, TPoint limits)
{
  if (!bitmap || bitmap->IsEmpty())
    return false;
  const int64_t w = bitmap->Width();
  const int64_t h = bitmap->Height();
  if (w <= limits.X && h <= limits.Y)
    return false;
  // One ratio for both sides, min(X / w, Y / h), in integers so that an
  // exact fit is never floored one pixel short.
  int64_t width;
  int64_t height;
  if (int64_t{limits.X} * h <= int64_t{limits.Y} * w)
  {
    width = limits.X;
    height = h * limits.X / w;
  }
  else
  {
    width = w * limits.Y / h;
    height = limits.Y;
  }
  bitmap->Resize(static_cast<int>(std::max<int64_t>(width, 1)), static_cast<int>(std::max<int64_t>(height, 1)));
  return true;
}
