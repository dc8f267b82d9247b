#include "lib/definitions/Karvona.DefTypes.Crc32.h"

#include "platform/rtl/ZLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// zlib is the reference: every length around the block and fold boundaries,
// at an aligned and an unaligned start, over random and over uniform bytes.
TEST(Crc32Of, MatchesZlibForEveryLengthAndAlignment)
{
  std::mt19937 random(15);
  std::vector<uint8_t> noise(4200);
  for (uint8_t& b : noise)
    b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> zeros(4200, 0), ones(4200, 0xFF);
  const size_t sizes[] = {0, 1, 8, 15, 16, 63, 64, 65, 79, 80, 96, 103, 104, 112, 127, 128, 129, 191, 200, 1000, 4096 + 7};
  const std::vector<uint8_t>* fills[] = {&noise, &zeros, &ones};
  for (const std::vector<uint8_t>* bytes : fills)
    for (size_t start : {0u, 1u, 3u})
      for (size_t size : sizes)
        EXPECT_EQ(Crc32Of(bytes->data() + start, size), crc32(bytes->data() + start, size))
          << "size " << size << " start " << start << " fill " << static_cast<int>((*bytes)[0]);
}

TEST(Crc32Of, KnownCheckValueOverALongMessage)
{
  // "123456789" repeated to 108 bytes takes the folding path.
  std::string text;
  while (text.size() < 108)
    text += "123456789";
  EXPECT_EQ(Crc32Of(reinterpret_cast<const uint8_t*>(text.data()), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Of(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            crc32(text.data(), text.size()));
}

// The zero-led form must give Crc32Of's value for every lead it folds
// directly and fall back for the others, over random and uniform bytes.
TEST(Crc32Of, ZeroLedMatchesZlib)
{
  std::mt19937 random(37);
  for (const int fill : {-1, 0, 0xFF})
    for (size_t lead = 0; lead <= 15; ++lead)
      for (size_t size : {0u, 1u, 40u, 48u, 52u, 56u, 64u, 100u, 104u, 112u, 200u, 1000u})
      {
        std::vector<uint8_t> buffer(lead + size, 0);
        for (size_t i = lead; i < buffer.size(); ++i)
          buffer[i] = static_cast<uint8_t>(fill < 0 ? random() : static_cast<unsigned>(fill));
        EXPECT_EQ(Crc32OfZeroLed(buffer.data(), lead, size), crc32(buffer.data() + lead, size))
          << "lead " << lead << " size " << size << " fill " << fill;
      }
}
