/*
 * Makes random GUIDs and converts them to and from their braced text. NewGuid draws two 64-bit
 * values from the installed source, or from the default engine when none is installed, then fixes
 * the version and variant bits. The installed source is shared by all threads behind one lock,
 * while the default engine has its own.
 */
#include "platform/rtl/Guid.h"

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/NamedLock.h"

#include <mutex>
#include <random>

namespace
{

TNamedMutex& SourceLock()
{
  static TNamedMutex lock("the GUID source lock");
  return lock;
}

TGuidRandomSource& Source()
{
  static TGuidRandomSource source;
  return source;
}

uint64_t DefaultRandom()
{
  static TNamedMutex lock("the default random lock");
  // Seeded once, on first use; drawing a number changes the engine's state, so each draw holds the
  // lock.
  static std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::lock_guard guard(lock);
  return engine();
}

// Positions of the hyphens in the 38-character text.
bool IsHyphenAt(size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

} // namespace

TGuidRandomSource SetGuidRandomSource(TGuidRandomSource source)
{
  std::lock_guard guard(SourceLock());
  // After the swap the parameter holds the previous source, ready to return.
  std::swap(Source(), source);
  return source;
}

TGUID TGUID::NewGuid()
{
  TGuidRandomSource source;
  {
    // Only the copy is made under the lock, so a source that itself calls SetGuidRandomSource does
    // not wait on a lock its own thread holds.
    std::lock_guard guard(SourceLock());
    source = Source();
  }
  // A game's source: each call goes out on its own.
  const uint64_t high = source ? FireEventFor({}, uint64_t{0}, source).second : DefaultRandom();
  const uint64_t low = source ? FireEventFor({}, uint64_t{0}, source).second : DefaultRandom();

  TGUID g;
  g.D1 = static_cast<uint32_t>(high >> 32);
  g.D2 = static_cast<uint16_t>(high >> 16);
  // The low 12 bits stay random and the top digit becomes 4: 0x1ABC gives 0x4ABC.
  g.D3 = static_cast<uint16_t>((high & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i)
    g.D4[i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  // Keeps six random bits below the leading 10: 0xFF becomes 0xBF.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

std::string GUIDToString(const TGUID& g)
{
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out = "{";
  const auto hex = [&out](uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i)
      out += Digits[(value >> (4 * i)) & 15];
  };
  hex(g.D1, 8);
  out += '-';
  hex(g.D2, 4);
  out += '-';
  hex(g.D3, 4);
  out += '-';
  hex(g.D4[0], 2);
  hex(g.D4[1], 2);
  out += '-';
  for (int i = 2; i < 8; ++i)
    hex(g.D4[i], 2);
  out += '}';
  return out;
}

TGUID StringToGUID(const std::string& text)
{
  const auto fail = [&text]() { return EConvertError("'" + text + "' is not a valid GUID value"); };
  if (text.size() != 38 || text.front() != '{' || text.back() != '}')
    throw fail();
  // The 32 digits in order, hyphens checked in place.
  uint8_t nibbles[32];
  size_t n = 0;
  // Of these 36 positions four are hyphens, so exactly 32 digits fill nibbles.
  for (size_t i = 1; i < 37; ++i)
  {
    if (IsHyphenAt(i))
    {
      if (text[i] != '-')
        throw fail();
      continue;
    }
    const int v = HexDigitValue(text[i]);
    if (v < 0)
      throw fail();
    nibbles[n++] = static_cast<uint8_t>(v);
  }
  const auto take = [&nibbles](size_t at, size_t count) {
    uint64_t value = 0;
    for (size_t k = at; k < at + count; ++k)
      value = value << 4 | nibbles[k];
    return value;
  };
  TGUID g;
  g.D1 = static_cast<uint32_t>(take(0, 8));
  g.D2 = static_cast<uint16_t>(take(8, 4));
  g.D3 = static_cast<uint16_t>(take(12, 4));
  // Two digits per byte after the first 16: D4[1] comes from nibbles 18 and 19.
  for (size_t i = 0; i < 8; ++i)
    g.D4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  return g;
}
