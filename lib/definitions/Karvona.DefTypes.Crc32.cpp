#include "lib/definitions/Karvona.DefTypes.Crc32.h"

#include "platform/rtl/ZLib.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KARVONA_CRC32_CLMUL 1
#endif

namespace
{
// Byte-wise table of the reflected polynomial, for the tail shorter than a
// 16-byte block.
constexpr std::array<uint32_t, 256> MakeTable()
{
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n)
  {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> CrcTable = MakeTable();

// Continues a pre-inverted CRC over a few bytes.
uint32_t TableUpdate(uint32_t crc, const uint8_t* data, size_t size)
{
  for (size_t i = 0; i < size; ++i)
    crc = CrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef KARVONA_CRC32_CLMUL
#define KARVONA_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

KARVONA_CLMUL_TARGET inline __m128i LoadBlock(const uint8_t* data, size_t block)
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * block));
}

// acc times x^(k bits) mod P, plus the next block.
KARVONA_CLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i next, __m128i k)
{
  const __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, next), low);
}

// Folds whole 16-byte blocks (at least four) of a pre-inverted CRC: the four
// blocks at the start in parallel, then one block per step, then the
// 128-bit remainder down to 32 bits by a Barrett reduction. The constants
// are x^k mod P for the bit-reflected polynomial.
KARVONA_CLMUL_TARGET uint32_t FoldBlocks(__m128i start, const uint8_t* data, size_t blocks)
{
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = _mm_xor_si128(LoadBlock(data, 0), start);
  __m128i x2 = LoadBlock(data, 1);
  __m128i x3 = LoadBlock(data, 2);
  __m128i x4 = LoadBlock(data, 3);
  size_t block = 4;
  for (; block + 4 <= blocks; block += 4)
  {
    x1 = Fold(x1, LoadBlock(data, block), k1k2);
    x2 = Fold(x2, LoadBlock(data, block + 1), k1k2);
    x3 = Fold(x3, LoadBlock(data, block + 2), k1k2);
    x4 = Fold(x4, LoadBlock(data, block + 3), k1k2);
  }
  x1 = Fold(x1, x2, k3k4);
  x1 = Fold(x1, x3, k3k4);
  x1 = Fold(x1, x4, k3k4);
  for (; block < blocks; ++block)
    x1 = Fold(x1, LoadBlock(data, block), k3k4);

  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5k0, 0x00), _mm_srli_si128(x, 4));
  // Barrett reduction to 32 bits.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

bool HasClmul()
{
  static const bool has = __builtin_cpu_supports("pclmul") != 0;
  return has;
}
#endif
} // namespace

uint32_t Crc32Of(const uint8_t* data, size_t size)
{
#ifdef KARVONA_CRC32_CLMUL
  if (size >= 64 && HasClmul())
  {
    const size_t blocks = size / 16;
    const uint32_t crc = FoldBlocks(_mm_cvtsi32_si128(-1), data, blocks);
    return ~TableUpdate(crc, data + 16 * blocks, size - 16 * blocks);
  }
#endif
  return crc32(data, size);
}

uint32_t Crc32OfZeroLed(const uint8_t* data, size_t lead, size_t size)
{
#ifdef KARVONA_CRC32_CLMUL
  if (lead <= 12 && (lead + size) % 16 == 0 && lead + size >= 64 && HasClmul())
  {
    // The CRC's starting value is the same as inverting the message's first
    // four bytes and starting from zero; zero bytes before them leave a zero
    // register unchanged. So the whole blocks fold with no byte-wise tail.
    alignas(16) static constexpr uint8_t Inverted[32] = {0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Inverted + 16 - lead));
    return ~FoldBlocks(start, data, (lead + size) / 16);
  }
#endif
  return Crc32Of(data + lead, size);
}
