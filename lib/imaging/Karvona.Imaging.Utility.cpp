/*
 * Works out level and slice counts, trims copy and stretch rectangles, and matches names against
 * masks. Each clipper hands x and y separately to a one-axis helper and returns the result through
 * its reference parameters. Nothing is kept between calls.
 */
#include "lib/imaging/Karvona.Imaging.Utility.h"

#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>

int32_t MipLevelCount(int32_t width, int32_t height)
{
  if (width <= 0 || height <= 0)
    return 0;
  int32_t levels = 1;
  while (width > 1 || height > 1)
  {
    // The shorter side stays at 1 while the longer one goes on halving: 8 x 2 becomes 4 x 1, 2 x
    // 1, 1 x 1, which gives 4 levels.
    width = std::max(1, width >> 1);
    height = std::max(1, height >> 1);
    ++levels;
  }
  return levels;
}

int32_t VolumeSliceCount(int32_t depth, int32_t mipLevels)
{
  // Summed in 64 bits and capped on return. Depth 8 over 6 levels gives 8 + 4 + 2 + 1 + 1 + 1 =
  // 17; from level 31 on the shift is skipped, as shifting by 32 or more is undefined.
  int64_t slices = 0;
  for (int32_t level = 0; level < mipLevels; ++level)
    slices += std::max(1, level < 31 ? depth >> level : 0);
  return int32_t(std::min<int64_t>(slices, INT32_MAX));
}

namespace
{
// One axis of a copy: source origin s, length n, destination origin d.
void ClipCopyAxis(int32_t& s, int32_t& n, int32_t& d, int32_t extent, int32_t low, int32_t high)
{
  const bool destinationWasNegative = d < 0;
  if (d < low)
  {
    // With s = 0, n = 10, d = -3 and low = 0 this leaves s = 3, n = 7, d = 0.
    n -= low - d;
    s += low - d;
    d = low;
  }
  if (s < 0 && !destinationWasNegative)
  {
    n += s;
    d -= s;
    s = 0;
  }
  // Both origins outside on the same axis: the source overhang is cut too,
  // so no row or column before the source is read.
  if (s < 0)
  {
    n += s;
    d -= s;
    s = 0;
  }
  // The far ends come last because the cuts above move s and d. n can end up zero or negative when
  // nothing overlaps, so callers must test it.
  if (int64_t(s) + n > extent)
    n = extent - s;
  if (int64_t(d) + n > high)
    n = high - d;
}

int32_t RoundToInt(double v)
{
  return int32_t(std::nearbyint(v));
}

void ClipStretchAxis(int32_t& s, int32_t& sn, int32_t extent, int32_t& d, int32_t& dn, int32_t low, int32_t high)
{
  // Destination units per source unit, taken before any cut changes either length.
  const float scale = sn != 0 ? float(dn) / float(sn) : 0.0f;
  if (d < low)
  {
    dn += d - low;
    const int32_t g = scale != 0 ? RoundToInt(double(low - d) / scale) : 0;
    s += g;
    sn -= g;
    d = low;
  }
  if (s < 0)
  {
    sn += s;
    // s is negative here, so g is too, and subtracting it moves d forward.
    const int32_t g = RoundToInt(double(s) * scale);
    d -= g;
    dn += g;
    s = 0;
  }
  if (int64_t(s) + sn > extent)
  {
    const int32_t newSn = extent - s;
    // dn must be rescaled while sn still holds the old length.
    dn = sn != 0 ? RoundToInt(double(dn) * newSn / sn) : 0;
    sn = newSn;
  }
  if (int64_t(d) + dn > high)
  {
    const int32_t newDn = high - d;
    // With d = 0, dn = 20, sn = 10 and high = 15, sn becomes 7.5, rounded to 8.
    sn = dn != 0 ? RoundToInt(double(sn) * newDn / dn) : 0;
    dn = newDn;
  }
}
} // namespace

void ClipCopyRect(int32_t& srcX, int32_t& srcY, int32_t& width, int32_t& height, int32_t& dstX, int32_t& dstY,
                  int32_t srcImageWidth, int32_t srcImageHeight, const TClipRect& dstClip)
{
  ClipCopyAxis(srcX, width, dstX, srcImageWidth, dstClip.Left, dstClip.Right);
  ClipCopyAxis(srcY, height, dstY, srcImageHeight, dstClip.Top, dstClip.Bottom);
}

void ClipStretchRect(int32_t& srcX, int32_t& srcY, int32_t& srcWidth, int32_t& srcHeight, int32_t srcImageWidth,
                     int32_t srcImageHeight, int32_t& dstX, int32_t& dstY, int32_t& dstWidth, int32_t& dstHeight,
                     const TClipRect& dstClip)
{
  ClipStretchAxis(srcX, srcWidth, srcImageWidth, dstX, dstWidth, dstClip.Left, dstClip.Right);
  ClipStretchAxis(srcY, srcHeight, srcImageHeight, dstY, dstHeight, dstClip.Top, dstClip.Bottom);
}

namespace
{
bool SameChar(char a, char b, bool caseSensitive)
{
  return caseSensitive ? a == b : LowerAsciiChar(a) == LowerAsciiChar(b);
}

bool MatchFrom(std::string_view name, size_t n, std::string_view mask, size_t m, bool caseSensitive)
{
  while (n < name.size() && m < mask.size())
  {
    if (mask[m] == '*')
    {
      while (m < mask.size() && mask[m] == '*')
        ++m;
      if (m == mask.size())
        return true;
      // Tries the rest of the mask at each remaining position: "*.tga" on "a.b.tga" fails at the
      // first dot and succeeds at the second.
      for (; n < name.size(); ++n)
        if (MatchFrom(name, n, mask, m, caseSensitive))
          return true;
      return false;
    }
    if (mask[m] != '?' && !SameChar(mask[m], name[n], caseSensitive))
      return false;
    ++m;
    ++n;
  }
  // Once the name is used up, leftover "*" and "?" may both stand for nothing.
  while (m < mask.size() && (mask[m] == '*' || mask[m] == '?'))
    ++m;
  return m == mask.size() && n == name.size();
}
} // namespace

bool MatchWildcard(std::string_view name, std::string_view mask, bool caseSensitive)
{
  return mask.empty() || MatchFrom(name, 0, mask, 0, caseSensitive);
}

std::string ExtensionWithoutDot(std::string_view fileName)
{
  const std::string ext = ExtractFileExt(std::string(fileName));
  return ext.size() > 1 ? ext.substr(1) : std::string();
}
