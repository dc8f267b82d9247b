/*
 * Pins down a colour packed as 0xAARRGGBB and its conversion to four floats and back. The round
 * trip must return every byte unchanged, out-of-range floats are clamped, and equality allows a
 * small difference in each channel.
 */
#include "platform/math/AlphaColor.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(AlphaColor, MemoryOrderIsBlueGreenRedAlpha)
{
  const TAlphaColor c = 0x80112233;
  uint8_t bytes[4];
  std::memcpy(bytes, &c, 4);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[1], 0x22);
  EXPECT_EQ(bytes[2], 0x11);
  EXPECT_EQ(bytes[3], 0x80);
}

TEST(AlphaColorF, ChannelsAreBytesOver255)
{
  const TAlphaColorF c = TAlphaColorF::Create(0x80FF0033);
  EXPECT_FLOAT_EQ(c.R, 1.0f);
  EXPECT_FLOAT_EQ(c.G, 0.0f);
  EXPECT_FLOAT_EQ(c.B, 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(c.A, 0x80 / 255.0f);
}

TEST(AlphaColorF, EveryByteSurvivesTheRoundTrip)
{
  for (uint32_t b = 0; b < 256; ++b)
  {
    // A different byte in every channel, so swapped channels show too.
    const TAlphaColor c = (b << 24) | ((255 - b) << 16) | ((b ^ 0x5A) << 8) | ((b * 7) & 0xFF);
    // For b = 1 the colour is 0x01FE5B07.
    EXPECT_EQ(TAlphaColorF::Create(c).ToAlphaColor(), c) << std::hex << c;
  }
}

TEST(AlphaColorF, ToAlphaColorClampsAndRounds)
{
  // Channels clamp, then round with halves going up: 0.5 * 255 = 127.5 becomes 0x80.
  EXPECT_EQ(TAlphaColorF(2.0f, -1.0f, 0.5f, 1.0f).ToAlphaColor(), 0xFFFF0080u);
  EXPECT_EQ(TAlphaColorF(0.1f, 0.2f, 0.3f, 0.0f).ToAlphaColor(), 0x001A334Du);
}

TEST(AlphaColorF, EqualityHoldsUpToTheBoundAndNotPast)
{
  const TAlphaColorF base(0.5f, 0.25f, 0.75f, 1.0f);
  for (int channel = 0; channel < 4; ++channel)
  {
    TAlphaColorF inside = base, outside = base;
    // Steps through the channels by pointer, so the four floats must lie side by side starting at
    // R.
    float* in = &inside.R + channel;
    float* out = &outside.R + channel;
    *in -= 1.5e-5f;
    *out -= 1.6e-5f;
    EXPECT_TRUE(inside == base) << "channel " << channel;
    EXPECT_FALSE(outside == base) << "channel " << channel;
  }
}
