// TGUID: a 128-bit identifier, laid out in memory as D1, D2, D3 (native
// byte order) followed by the eight bytes of D4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct TGUID
{
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  // A random (version 4, variant 10xx) identifier.
  static TGUID NewGuid();
  static constexpr TGUID Empty() { return TGUID{}; }

  bool IsEmpty() const { return *this == Empty(); }
  friend constexpr bool operator==(const TGUID& a, const TGUID& b)
  {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3)
      return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i])
        return false;
    return true;
  }
};

static_assert(sizeof(TGUID) == 16, "TGUID is written as its 16 bytes");

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
std::string GUIDToString(const TGUID& guid);
// Reads that form in either letter case; anything else raises EConvertError.
TGUID StringToGUID(const std::string& text);

// The source of NewGuid's random bits: each call gives 64 of them. Tests
// install their own; an empty function restores the default (a 64-bit
// engine seeded from std::random_device, safe to call from any thread).
// Returns the source it replaces (empty for the default).
using TGuidRandomSource = std::function<uint64_t()>;
TGuidRandomSource SetGuidRandomSource(TGuidRandomSource source);

// Installs a random source for the lifetime of the object and restores the
// previous one afterwards.
class TGuidRandomSourceOverride
{
public:
  explicit TGuidRandomSourceOverride(TGuidRandomSource source)
    : FPrevious(SetGuidRandomSource(std::move(source)))
  {
  }
  ~TGuidRandomSourceOverride() { SetGuidRandomSource(std::move(FPrevious)); }
  TGuidRandomSourceOverride(const TGuidRandomSourceOverride&) = delete;
  TGuidRandomSourceOverride& operator=(const TGuidRandomSourceOverride&) = delete;

private:
  TGuidRandomSource FPrevious;
};

template <>
struct std::hash<TGUID>
{
  size_t operator()(const TGUID& g) const noexcept
  {
    uint64_t h = 14695981039346656037ull; // FNV-1a over the 16 bytes
    const auto mix = [&h](uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i)
      {
        h ^= (value >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
      }
    };
    mix(g.D1, 4);
    mix(g.D2, 2);
    mix(g.D3, 2);
    for (uint8_t b : g.D4)
      mix(b, 1);
    return static_cast<size_t>(h);
  }
};
