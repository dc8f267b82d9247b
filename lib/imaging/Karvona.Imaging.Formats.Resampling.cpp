// Nearest-neighbour and separable filtered scaling between image rectangles.
#include "lib/imaging/Karvona.Imaging.Formats.Internal.h"

#include "lib/imaging/Karvona.Imaging.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
// Scaling maps each destination pixel back to positions in the source rectangle. The
// nearest-neighbour path copies one source pixel, while the filtered path first has
// ComputeMappingTable turn each axis into clusters of weighted source positions, one cluster per
// destination pixel. ScaleFilteredWith then blends source rows into a single line buffer and
// blends that line across into the output row. Byte-sized channels are summed in fixed point and
// other formats go through their float hooks. Sinc, used by the Lanczos kernel, returns its limit
// of 1 at zero, where the division would be 0 / 0.
double Sinc(double t)
{
  if (t == 0)
    return 1;
  const double x = std::numbers::pi * t;
  return std::sin(x) / x;
}

// The interval is open on the left and closed on the right, so a centre exactly halfway between
// two pixels picks one of them: 0.5 gives 1 and -0.5 gives 0.
float BoxFilter(float x)
{
  return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f;
}

float TriangleFilter(float x)
{
  const double a = std::fabs(double(x));
  return a < 1 ? float(1 - a) : 0.0f;
}

float CosineFilter(float x)
{
  const double a = std::fabs(double(x));
  return a < 1 ? float((std::cos(std::numbers::pi * x) + 1) / 2) : 0.0f;
}

// A smooth step that is 1 at the centre, 0.5 at a distance of 0.5 and 0 from 1 onwards.
float HermiteFilter(float x)
{
  const double a = std::fabs(double(x));
  return a < 1 ? float((2 * a - 3) * a * a + 1) : 0.0f;
}

// The two parabolas meet at 0.5, where both give 0.5.
float QuadraticFilter(float x)
{
  const double a = std::fabs(double(x));
  if (a < 0.5)
    return float(0.75 - a * a);
  if (a < 1.5)
    return float(0.5 * (a - 1.5) * (a - 1.5));
  return 0.0f;
}

// This kernel never reaches zero by itself, so its table radius is what limits how many pixels
// take part.
float GaussianFilter(float x)
{
  const double d = x;
  return float(std::exp(-2 * d * d) * std::sqrt(2 / std::numbers::pi));
}

// The centre gives 2/3 and each direct neighbour 1/6, so even scaling at the original size blurs
// the image.
float BSplineFilter(float x)
{
  const double a = std::fabs(double(x));
  if (a < 1)
    return float(0.5 * a * a * a - a * a + 2.0 / 3);
  if (a < 2)
    return float((2 - a) * (2 - a) * (2 - a) / 6);
  return 0.0f;
}

// At whole numbers other than 0 the result is tiny rather than exactly 0, because pi is rounded.
// Such points can stay in a cluster, but FixedWeight rounds them to 0.
float LanczosFilter(float x)
{
  const double a = std::fabs(double(x));
  return a < 3 ? float(Sinc(x) * Sinc(double(x) / 3)) : 0.0f;
}

float MitchellFilter(float x)
{
  const double a = std::fabs(double(x));
  if (a < 1)
    return float((7 * a * a * a - 12 * a * a + 16.0 / 3) / 6);
  if (a < 2)
    return float((-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6);
  return 0.0f;
}

// Between 1 and 2 the kernel is negative, for example -0.0625 at 1.5, so blended values can leave
// the channel range.
float CatmullRomFilter(float x)
{
  const double a = std::fabs(double(x));
  if (a < 1)
    return float(0.5 * (3 * a * a * a - 5 * a * a + 2));
  if (a < 2)
    return float(0.5 * (-a * a * a + 5 * a * a - 8 * a + 4));
  return 0.0f;
}

struct TFilterEntry
{
  TFilterFunction Kernel;
  float Radius;
};

// Indexed by the numeric value of TSamplingFilter, so the rows must keep the order of the
// enumerators. A radius may exceed the kernel's reach, as for the box, since zero weights are
// dropped.
constexpr std::array<TFilterEntry, 10> Filters = {{
    {BoxFilter, 1.0f},
    {TriangleFilter, 1.0f},
    {CosineFilter, 1.0f},
    {HermiteFilter, 1.0f},
    {QuadraticFilter, 1.5f},
    {GaussianFilter, 1.25f},
    {BSplineFilter, 2.0f},
    {LanczosFilter, 3.0f},
    {MitchellFilter, 2.0f},
    {CatmullRomFilter, 2.0f},
}};

// Positions left of the source are negative and must round down: -0.5 becomes -1, where a plain
// cast would give 0.
int32_t FloorToInt(float v)
{
  return int32_t(std::floor(v));
}

int32_t CeilToInt(float v)
{
  return int32_t(std::ceil(v));
}

// Weights carry 8 fractional bits, so 0.5 becomes 128.
int32_t FixedWeight(float weight)
{
  return int32_t(std::lrint(weight * 256));
}

// Rows are taken as tightly packed, with no padding. The 64-bit coordinates keep the offset from
// overflowing in large images.
const uint8_t* PixelAt(const TImageData& image, int64_t x, int64_t y, int32_t bytesPerPixel)
{
  return image.Bits.get() + (y * image.Width + x) * bytesPerPixel;
}

uint8_t* PixelAt(TImageData& image, int64_t x, int64_t y, int32_t bytesPerPixel)
{
  return image.Bits.get() + (y * image.Width + x) * bytesPerPixel;
}
} // namespace

TFilterFunction SamplingFilterFunction(TSamplingFilter filter)
{
  return Filters[size_t(filter)].Kernel;
}

float SamplingFilterRadius(TSamplingFilter filter)
{
  return Filters[size_t(filter)].Radius;
}

// Copies raw pixel bytes, so indexed formats work as well, but the palette is not touched. The
// steps are truncated, so the last position stays inside the source: from 4 pixels to 2 the step
// is 2.0 and source pixels 0 and 2 are taken.
void ScaleNearest(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                  TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight)
{
  KARVONA_IMAGING_ASSERT(src.Format == dst.Format);
  const TImageFormatInfo* info = FindImageFormatInfo(src.Format);
  KARVONA_IMAGING_ASSERT(info != nullptr && !info->IsCompressed);
  if (dstWidth <= 0 || dstHeight <= 0)
    return;
  const int32_t bpp = info->BytesPerPixel;
  // 16.16 steps in 64 bits, so that wide images stay exact.
  const int64_t xStep = (int64_t(srcWidth) << 16) / dstWidth;
  const int64_t yStep = (int64_t(srcHeight) << 16) / dstHeight;
  int64_t yAcc = 0;
  for (int32_t r = 0; r < dstHeight; ++r, yAcc += yStep)
  {
    const int64_t sy = srcY + (yAcc >> 16);
    uint8_t* out = PixelAt(dst, dstX, dstY + r, bpp);
    int64_t xAcc = 0;
    for (int32_t c = 0; c < dstWidth; ++c, xAcc += xStep, out += bpp)
      std::memcpy(out, PixelAt(src, srcX + (xAcc >> 16), sy, bpp), size_t(bpp));
  }
}

// Builds one cluster per destination pixel, with positions in source image coordinates. An empty
// range on either side gives an empty table. wrapEdges matters only when the axis is not being
// shrunk.
TMappingTable ComputeMappingTable(int32_t dstLow, int32_t dstHigh, int32_t srcLow, int32_t srcHigh,
                                  int32_t srcImageSize, TFilterFunction kernel, float radius, bool wrapEdges)
{
  const int32_t dstSize = dstHigh - dstLow;
  const int32_t srcSize = srcHigh - srcLow;
  TMappingTable table;
  if (dstSize <= 0 || srcSize <= 0)
    return table;
  if (srcSize == 1)
  {
    table.assign(size_t(dstSize), TCluster{{srcLow, 1.0f}});
    return table;
  }
  table.resize(size_t(dstSize));
  const float scale = float(dstSize) / float(srcSize);
  // Points beyond the source rectangle give their weight to its edge pixel, so one position can
  // occur several times in a cluster.
  auto clampPos = [&](int64_t j) { return int32_t(std::clamp<int64_t>(j, srcLow, srcHigh - 1)); };
  for (int32_t i = 0; i < dstSize; ++i)
  {
    TCluster& cluster = table[size_t(i)];
    if (scale < 1)
    {
      // Pixel centres are aligned, and the kernel is stretched so that every covered source pixel
      // counts. Going from 4 pixels to 2 with the triangle filter, the first centre is 0.5 and the
      // width 2; positions -1, 0, 1 and 2 get 0.125, 0.375, 0.375 and 0.125, and -1 is clamped to
      // 0.
      const float centre = float(srcLow) - 0.5f + (float(i) + 0.5f) / scale;
      const float width = radius / scale;
      for (int32_t j = FloorToInt(centre - width); j <= CeilToInt(centre + width); ++j)
      {
        const float weight = kernel((centre - float(j)) * scale) * scale;
        if (weight != 0)
          cluster.push_back({clampPos(j), weight});
      }
      if (cluster.empty())
        cluster.push_back({FloorToInt(centre), 1.0f});
    }
    else
    {
      const float invScale = 1.0f / scale;
      const float centre = float(srcLow) - 0.5f + (float(i) + 0.5f) * invScale;
      for (int32_t j = FloorToInt(centre - radius); j <= CeilToInt(centre + radius); ++j)
      {
        const float weight = kernel(centre - float(j));
        if (weight == 0)
          continue;
        int64_t pos = j;
        // Wrapping uses the size of the whole image, not the rectangle: with 8 pixels, -1 becomes
        // 7 and 8 becomes 0.
        if (wrapEdges)
        {
          if (j < 0)
            pos = int64_t(srcImageSize) + j;
          else if (j >= srcImageSize)
            pos = int64_t(j) - srcImageSize;
        }
        // A radius wider than the image wraps past the far edge too: keep
        // every position inside the source.
        cluster.push_back({clampPos(pos), weight});
      }
    }
    // Starting at -1 makes sum the excess over a total of 1, which is taken from the middle point
    // so that flat areas keep their value. Weights 0.5 and 0.52 leave 0.02, and the first becomes
    // 0.48. The check for an empty cluster matters because size() - 1 would wrap around.
    float sum = -1;
    for (const TPointRec& p : cluster)
      sum += p.Weight;
    if (sum != 0 && !cluster.empty())
      cluster[(cluster.size() - 1) / 2].Weight -= sum;
  }
  return table;
}

// Leaves both outputs untouched when the table holds no points, so the caller must initialise
// them.
void MappingTableBounds(const TMappingTable& table, int32_t& minPos, int32_t& maxPos)
{
  bool any = false;
  for (const TCluster& cluster : table)
    for (const TPointRec& p : cluster)
    {
      if (!any || p.Pos < minPos)
        minPos = p.Pos;
      if (!any || p.Pos > maxPos)
        maxPos = p.Pos;
      any = true;
    }
}

void ScaleFiltered(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                   TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                   TSamplingFilter filter, bool wrapEdges)
{
  ScaleFilteredWith(src, srcX, srcY, srcWidth, srcHeight, dst, dstX, dstY, dstWidth, dstHeight,
                    SamplingFilterFunction(filter), SamplingFilterRadius(filter), wrapEdges);
}

// Works one destination row at a time, writing it while later source rows are still to be read, so
// src and dst must not share pixel storage. Indexed formats are refused because palette indices
// cannot be blended.
void ScaleFilteredWith(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                       TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                       TFilterFunction kernel, float radius, bool wrapEdges)
{
  KARVONA_IMAGING_ASSERT(src.Format == dst.Format);
  const TImageFormatInfo* infoPtr = FindImageFormatInfo(src.Format);
  KARVONA_IMAGING_ASSERT(infoPtr != nullptr && !infoPtr->IsCompressed && !infoPtr->IsIndexed);
  const TImageFormatInfo& info = *infoPtr;
  const int32_t bpp = info.BytesPerPixel;
  // The integer division selects formats with one byte per channel. X8R8G8B8 also passes, as 4 / 3
  // is 1, and its fourth byte is blended like the others. Such pixels have at most four bytes,
  // which fits the accumulators.
  const bool fixedPoint = bpp / info.ChannelCount == 1 && !info.HasChannelMasks;

  const TMappingTable mapX =
      ComputeMappingTable(dstX, dstX + dstWidth, srcX, srcX + srcWidth, src.Width, kernel, radius, wrapEdges);
  const TMappingTable mapY =
      ComputeMappingTable(dstY, dstY + dstHeight, srcY, srcY + srcHeight, src.Height, kernel, radius, wrapEdges);
  if (mapX.empty() || mapY.empty())
    return;
  // Only the source columns that some cluster uses are blended, and the line buffer is indexed
  // relative to xMin.
  int32_t xMin = 0, xMax = 0;
  MappingTableBounds(mapX, xMin, xMax);
  const size_t lineLength = size_t(xMax - xMin + 1);

  if (fixedPoint)
  {
    std::vector<std::array<int32_t, 4>> line(lineLength);
    for (int32_t r = 0; r < dstHeight; ++r)
    {
      const TCluster& clusterY = mapY[size_t(r)];
      for (int32_t x = xMin; x <= xMax; ++x)
      {
        std::array<int32_t, 4> acc{};
        for (const TPointRec& p : clusterY)
        {
          const int32_t w = FixedWeight(p.Weight);
          const uint8_t* pixel = PixelAt(src, x, p.Pos, bpp);
          for (int32_t k = 0; k < bpp; ++k)
            acc[size_t(k)] += pixel[k] * w;
        }
        line[size_t(x - xMin)] = acc;
      }
      uint8_t* out = PixelAt(dst, dstX, dstY + r, bpp);
      for (int32_t i = 0; i < dstWidth; ++i, out += bpp)
      {
        std::array<int32_t, 4> acc{};
        for (const TPointRec& p : mapX[size_t(i)])
        {
          const int32_t w = FixedWeight(p.Weight);
          const std::array<int32_t, 4>& entry = line[size_t(p.Pos - xMin)];
          for (int32_t k = 0; k < bpp; ++k)
            acc[size_t(k)] += entry[size_t(k)] * w;
        }
        // Each pass adds 8 fractional bits, so the sum is scaled by 65536: a value of 200 under
        // full weights becomes 200 * 256 * 256 and shifts back to 200. Clamping comes before the
        // narrowing because negative weights can push the sum below 0 or above 255.
        for (int32_t k = 0; k < bpp; ++k)
          out[k] = uint8_t(std::clamp(acc[size_t(k)], 0, 255 * 65536) >> 16);
      }
    }
    return;
  }

  // The same two passes in floating point, with no clamping here, so WritePixelFloat may receive
  // values outside the usual range.
  std::vector<TColorFPRec> line(lineLength);
  for (int32_t r = 0; r < dstHeight; ++r)
  {
    const TCluster& clusterY = mapY[size_t(r)];
    for (int32_t x = xMin; x <= xMax; ++x)
    {
      TColorFPRec acc;
      for (const TPointRec& p : clusterY)
      {
        const TColorFPRec c = info.ReadPixelFloat(PixelAt(src, x, p.Pos, bpp), info, src.Palette.get());
        acc.B += c.B * p.Weight;
        acc.G += c.G * p.Weight;
        acc.R += c.R * p.Weight;
        acc.A += c.A * p.Weight;
      }
      line[size_t(x - xMin)] = acc;
    }
    uint8_t* out = PixelAt(dst, dstX, dstY + r, bpp);
    for (int32_t i = 0; i < dstWidth; ++i, out += bpp)
    {
      TColorFPRec acc;
      for (const TPointRec& p : mapX[size_t(i)])
      {
        const TColorFPRec& c = line[size_t(p.Pos - xMin)];
        acc.B += c.B * p.Weight;
        acc.G += c.G * p.Weight;
        acc.R += c.R * p.Weight;
        acc.A += c.A * p.Weight;
      }
      info.WritePixelFloat(out, info, dst.Palette.get(), acc);
    }
  }
}
