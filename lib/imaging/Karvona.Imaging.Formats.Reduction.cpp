// Median-cut reduction of an image's colours to a palette.
//
// The histogram and boxes persist between calls, because the actions may be
// spread over several calls (count several runs, then build one palette), so
// they are process-wide and every call holds the imaging lock for its run.
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include "lib/imaging/Karvona.Imaging.h"

#include "platform/rtl/Threads.h"

#include <algorithm>
#include <array>
#include <vector>

namespace
{
// Colours pass through two kinds of linked list that share the same nodes. AddColor counts each
// distinct colour in a hash bucket, MakeColorMap moves all the nodes into one box and keeps
// splitting the box with the widest weighted channel, and BoxOf later finds a pixel's box by its
// channel ranges. A box's position in Boxes is also its palette index, so the sort by population
// must come before the palette is written. Building a palette uses up the histogram but leaves the
// boxes, so pixels can still be mapped in later calls.
constexpr int32_t BucketCount = 32768;
constexpr int32_t MaxBoxes = 4096;
constexpr int32_t NoNode = -1;

// One distinct colour. Next is an index into Nodes rather than a pointer, so growth of the vector
// does not break the chains. A node sits in one list at a time, either a bucket's or a box's.
struct TNode
{
  TColor32Rec Color;
  int32_t Count = 0;
  int32_t Next = NoNode;
};

// Channel order of the ranges: A, R, G, B.
constexpr std::array<int32_t, 4> ChannelWeights = {1024, 612, 1202, 234};

struct TBox
{
  std::array<int32_t, 4> Min{};
  std::array<int32_t, 4> Max{};
  int32_t Total = 0;
  TColor32Rec Color;
  int32_t Head = NoNode;

  // The inverted range makes the first colour added set both ends. It also gives an empty box a
  // negative score, so such a box is never picked for splitting.
  void Reset()
  {
    Min.fill(256);
    Max.fill(-1);
    Total = 0;
    Head = NoNode;
  }
};

// The order must match ChannelWeights and the Min and Max arrays, which are indexed by the same
// channel number.
std::array<int32_t, 4> ChannelsOf(const TColor32Rec& c)
{
  return {c.A, c.R, c.G, c.B};
}

struct TReductionState
{
  std::vector<int32_t> Buckets = std::vector<int32_t>(BucketCount, NoNode);
  std::vector<TNode> Nodes;
  std::vector<TBox> Boxes = std::vector<TBox>(MaxBoxes);
  int32_t BoxCount = 0;

  void ClearHistogram()
  {
    std::fill(Buckets.begin(), Buckets.end(), NoNode);
    Nodes.clear();
  }

  void AddColor(const TColor32Rec& c)
  {
    // The weighted sum can reach 190 * 255 = 48450, so the mask folds it into the 32768 buckets;
    // opaque white lands in bucket 15682.
    int32_t& head = Buckets[size_t((c.A + 11 * c.B + 59 * c.R + 119 * c.G) & 0x7FFF)];
    for (int32_t n = head; n != NoNode; n = Nodes[size_t(n)].Next)
      if (Nodes[size_t(n)].Color == c)
      {
        ++Nodes[size_t(n)].Count;
        return;
      }
    Nodes.push_back({c, 1, head});
    // head refers into Buckets, not Nodes, so it is still valid after the push_back above.
    head = int32_t(Nodes.size() - 1);
  }

  void AddToBox(TBox& box, int32_t node)
  {
    TNode& n = Nodes[size_t(node)];
    const std::array<int32_t, 4> v = ChannelsOf(n.Color);
    for (size_t k = 0; k < 4; ++k)
    {
      box.Min[k] = std::min(box.Min[k], v[k]);
      box.Max[k] = std::max(box.Max[k], v[k]);
    }
    box.Total += n.Count;
    n.Next = box.Head;
    box.Head = node;
  }

  static int32_t Score(const TBox& box, size_t channel)
  {
    return (box.Max[channel] - box.Min[channel]) * ChannelWeights[channel];
  }

  void MakeColorMap(int32_t maxColors, uint8_t mask, TColor32Rec* palette)
  {
    const bool empty = std::all_of(Buckets.begin(), Buckets.end(), [](int32_t h) { return h == NoNode; });
    if (empty)
    {
      // Nothing counted: a defined all-black palette, and no box, so every
      // pixel maps to index 0.
      BoxCount = 0;
      std::fill_n(palette, maxColors, TColor32Rec{0, 0, 0, 255});
      return;
    }
    // All counted colours start in one box. AddToBox overwrites Next, so the successor is read
    // before each move, and each bucket is emptied because its chain now belongs to the box.
    BoxCount = 1;
    Boxes[0].Reset();
    for (int32_t& head : Buckets)
    {
      for (int32_t n = head; n != NoNode;)
      {
        const int32_t next = Nodes[size_t(n)].Next;
        AddToBox(Boxes[0], n);
        n = next;
      }
      head = NoNode;
    }
    while (BoxCount < maxColors)
    {
      int32_t best = 0, chosen = 0;
      // The strict comparison lets the lowest box and channel win a tie. If best stays 0, each box
      // holds a single colour and the palette needs no more splits.
      for (int32_t b = 0; b < BoxCount; ++b)
        for (size_t k = 0; k < 4; ++k)
          if (Score(Boxes[size_t(b)], k) > best)
          {
            best = Score(Boxes[size_t(b)], k);
            chosen = b;
          }
      if (best == 0)
        break;
      TBox& box = Boxes[size_t(chosen)];
      size_t channel = 0;
      while (Score(box, channel) != best)
        ++channel;
      // The chosen channel has Max above Min, so the midpoint rounded down leaves at least one
      // colour on each side. With values 10 and 21 the split is 15: 10 stays and 21 moves. No box
      // is therefore left with a Total of 0, which the averaging below divides by.
      const int32_t split = (box.Min[channel] + box.Max[channel]) >> 1;
      int32_t node = box.Head;
      TBox& added = Boxes[size_t(BoxCount)];
      box.Reset();
      added.Reset();
      while (node != NoNode)
      {
        const int32_t next = Nodes[size_t(node)].Next;
        AddToBox(ChannelsOf(Nodes[size_t(node)].Color)[channel] <= split ? box : added, node);
        node = next;
      }
      ++BoxCount;
    }
    for (int32_t b = 0; b < BoxCount; ++b)
    {
      TBox& box = Boxes[size_t(b)];
      std::array<int64_t, 4> sums{};
      for (int32_t n = box.Head; n != NoNode; n = Nodes[size_t(n)].Next)
      {
        const std::array<int32_t, 4> v = ChannelsOf(Nodes[size_t(n)].Color);
        for (size_t k = 0; k < 4; ++k)
          sums[k] += int64_t(v[k]) * Nodes[size_t(n)].Count;
      }
      // Sums are in A, R, G, B order while the colour is built as B, G, R, A, hence the reversed
      // indices. The average is weighted by count and truncated: three pixels of 10 and one of 20
      // give 50 / 4 = 12.
      box.Color = {uint8_t(sums[3] / box.Total), uint8_t(sums[2] / box.Total), uint8_t(sums[1] / box.Total),
                   uint8_t(sums[0] / box.Total)};
      box.Head = NoNode;
      // Counted colours were masked but the pixels to be mapped are not, so the upper bound
      // regains the dropped low bits. With mask 0xF0 a range of 0x30 to 0x50 becomes 0x30 to 0x5F.
      for (size_t k = 0; k < 4; ++k)
      {
        box.Min[k] = box.Min[k] & mask;
        box.Max[k] = (box.Max[k] & mask) + (mask ^ 255);
      }
    }
    Nodes.clear();
    for (int32_t j = 0; j + 1 < BoxCount; ++j)
    {
      int32_t largest = j;
      for (int32_t b = j + 1; b < BoxCount; ++b)
        if (Boxes[size_t(b)].Total > Boxes[size_t(largest)].Total)
          largest = b;
      std::swap(Boxes[size_t(j)], Boxes[size_t(largest)]);
    }
    for (int32_t i = 0; i < maxColors; ++i)
      palette[i] = i < BoxCount ? Boxes[size_t(i)].Color : TColor32Rec{0, 0, 0, 255};
  }

  // Box ranges shrink to the colours they hold, so a colour that was not counted can fall in a gap
  // between them; it gets index 0, the most populous box.
  uint32_t BoxOf(const TColor32Rec& c) const
  {
    const std::array<int32_t, 4> v = ChannelsOf(c);
    for (int32_t b = 0; b < BoxCount; ++b)
    {
      const TBox& box = Boxes[size_t(b)];
      bool inside = true;
      for (size_t k = 0; k < 4 && inside; ++k)
        inside = v[k] >= box.Min[k] && v[k] <= box.Max[k];
      if (inside)
        return uint32_t(b);
    }
    return 0;
  }
};

TReductionState& State()
{
  static TReductionState state;
  return state;
}
} // namespace

// The selected steps run in a fixed order, so one call with all actions clears, counts, builds and
// maps. The colour limit is clamped to 2..4096 first, so dstPal needs room for the clamped number
// of entries, at least two.
void ReduceColorsToPalette(int64_t numPixels, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& srcInfo,
                           const TImageFormatInfo& dstInfo, int32_t maxColors, uint8_t channelMask,
                           TColor32Rec* dstPal, uint8_t actions)
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  TReductionState& state = State();
  maxColors = std::clamp(maxColors, 2, MaxBoxes);
  if (actions & (ReduceAction::UpdateHistogram | ReduceAction::MapPixels))
    KARVONA_IMAGING_ASSERT(!srcInfo.IsCompressed && !srcInfo.IsIndexed);
  if (actions & ReduceAction::ClearHistogram)
    state.ClearHistogram();
  if (actions & ReduceAction::UpdateHistogram)
  {
    const uint8_t* p = src;
    for (int64_t i = 0; i < numPixels; ++i, p += srcInfo.BytesPerPixel)
    {
      TColor32Rec c = CommonReadPixel32(p, srcInfo, nullptr);
      c = {uint8_t(c.B & channelMask), uint8_t(c.G & channelMask), uint8_t(c.R & channelMask),
           uint8_t(c.A & channelMask)};
      state.AddColor(c);
    }
  }
  if (actions & ReduceAction::MakeColorMap)
  {
    KARVONA_IMAGING_ASSERT(dstPal != nullptr);
    state.MakeColorMap(maxColors, channelMask, dstPal);
  }
  if (actions & ReduceAction::MapPixels)
  {
    const uint8_t* p = src;
    uint8_t* q = dst;
    for (int64_t i = 0; i < numPixels; ++i, p += srcInfo.BytesPerPixel, q += dstInfo.BytesPerPixel)
      WriteIndexPixel(q, dstInfo, state.BoxOf(CommonReadPixel32(p, srcInfo, nullptr)));
  }
}
