/*
 * Checks the table of pixel formats: which ids have a record, and whether the sizes, block
 * rounding and channel masks in the records agree with each other. The records carry their own
 * functions, so tests look one up by id and call through it.
 */
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <gtest/gtest.h>

namespace F = ImageFormat;

TEST(ImagingFormatTable, SlotsHoldTheirRecordsAndTheDefault)
{
  EXPECT_FALSE(ImageFormatExists(0));
  EXPECT_FALSE(ImageFormatExists(2));
  EXPECT_FALSE(ImageFormatExists(226));
  ASSERT_TRUE(ImageFormatExists(1));
  EXPECT_EQ(FindImageFormatInfo(1)->Format, 88u);
  // Id 1 stands for the default and shares the very record of A8R8G8B8, whose Format is therefore
  // 88 and not 1.
  EXPECT_EQ(FindImageFormatInfo(1), FindImageFormatInfo(F::A8R8G8B8));
  int records = 0;
  // Starting at 2 keeps that shared record from being counted twice and from failing the id
  // comparison.
  for (TImageFormat id = 2; id <= F::Last; ++id)
    if (const TImageFormatInfo* info = FindImageFormatInfo(id))
    {
      ++records;
      EXPECT_EQ(info->Format, id);
      EXPECT_EQ(info->IsCompressed, info->ReadPixel32 == nullptr) << info->Name;
      EXPECT_EQ(info->HasChannelMasks, info->ChannelMasks != nullptr) << info->Name;
      if (info->RedBlueSwapFormat)
      {
        // Swapping red and blue twice must lead back to the same format.
        EXPECT_EQ(FindImageFormatInfo(info->RedBlueSwapFormat)->RedBlueSwapFormat, id) << info->Name;
      }
    }
  EXPECT_EQ(records, 33);
}

TEST(ImagingFormatTable, DataSizeRoundsCompressedFormatsToBlocks)
{
  struct Case
  {
    TImageFormat Format;
    int Width, Height;
    int64_t Size;
  };
  for (const Case& c : {Case{F::A8R8G8B8, 3, 2, 24}, Case{F::DXT1, 5, 5, 32}, Case{F::DXT5, 4, 4, 16},
                        Case{F::BTC, 4, 4, 4}, Case{F::ATI1N, 1, 1, 8}, Case{F::ATI2N, 1, 1, 16},
                        Case{F::R8G8B8, 65535, 65535, 65535LL * 65535 * 3}})
  {
    const TImageFormatInfo* info = FindImageFormatInfo(c.Format);
    EXPECT_EQ(info->DataSize(c.Format, c.Width, c.Height), c.Size) << info->Name;
  }
}

TEST(ImagingFormatTable, AdjustDimensionsOnlyForCompressedFormats)
{
  int32_t w = 1, h = 7;
  FindImageFormatInfo(F::DXT3)->AdjustDimensions(F::DXT3, w, h);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 8);
  w = 1, h = 7;
  FindImageFormatInfo(F::R5G6B5)->AdjustDimensions(F::R5G6B5, w, h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 7);
}

TEST(ImagingFormatTable, ChannelMasksFollowTheBitCounts)
{
  const TChannelMasks& m = *FindImageFormatInfo(F::R5G6B5)->ChannelMasks;
  EXPECT_EQ(m.RMask, 0xF800u);
  EXPECT_EQ(m.GMask, 0x07E0u);
  EXPECT_EQ(m.BMask, 0x001Fu);
  EXPECT_EQ(m.AMask, 0u);
  EXPECT_EQ(m.RShift, 11);
  EXPECT_EQ(m.GShift, 5);
  EXPECT_EQ(m.RMax, 31);
  EXPECT_EQ(m.GMax, 63);
  // Five bits give a maximum of 31 and six give 63. The missing alpha has 1 instead of 0, so
  // dividing by it stays possible.
  EXPECT_EQ(m.AMax, 1);
  const TChannelMasks& a = *FindImageFormatInfo(F::A1R5G5B5)->ChannelMasks;
  EXPECT_EQ(a.AMask, 0x8000u);
  EXPECT_EQ(a.AShift, 15);
  const TChannelMasks& x = *FindImageFormatInfo(F::X5R1G1B1)->ChannelMasks;
  EXPECT_EQ(x.RMask | x.GMask | x.BMask, 0x07u);
}
