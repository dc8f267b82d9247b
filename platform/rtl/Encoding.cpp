/*
 * Converts between the UTF-8 strings used in memory and bytes in UTF-8, UTF-16 or Windows-1252.
 * Text to be encoded goes through DecodeUtf8, which hands code points one at a time to a callback
 * that writes the target form; bytes read in come back out through AppendUtf8. Malformed input
 * raises no error but is replaced, by U+FFFD or, in Windows-1252, by a question mark. The
 * encodings are shared static objects reached through TEncoding, and GetBufferEncoding picks one
 * by the preamble at the start of a buffer.
 */
#include "platform/rtl/Encoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

constexpr char32_t kReplacement = 0xFFFD;

// Calls emit for each code point of UTF-8 data. Each maximal ill-formed
// subsequence gives one U+FFFD, as Unicode recommends.
template <typename Emit>
void DecodeUtf8(const uint8_t* d, size_t n, Emit emit)
{
  size_t i = 0;
  while (i < n)
  {
    const uint8_t b0 = d[i];
    if (b0 < 0x80)
    {
      emit(b0);
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t cp = 0;
    // The range allowed for the next byte. Only the second byte of a sequence can have a narrower
    // one, which rules out overlong forms, surrogates and values above U+10FFFF without checking
    // the finished code point.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
      len = 2;
      cp = b0 & 0x1F;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
      len = 3;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;  // overlong
      if (b0 == 0xED) hi = 0x9F;  // surrogates
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
      len = 4;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;  // overlong
      if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    }
    else
    {
      // A stray continuation byte, or one of C0, C1 and F5 .. FF, which cannot start a sequence;
      // each gives its own replacement.
      emit(kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < len && i + j < n; ++j)
    {
      const uint8_t b = d[i + j];
      if (b < lo || b > hi)
        break;
      cp = (cp << 6) | (b & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    // Skips only the bytes that fitted. The one that broke the sequence is read again as a
    // possible start, so E2 82 41 gives U+FFFD and then "A". A sequence cut off by the end of the
    // data also lands here.
    if (j < len)
    {
      emit(kReplacement);
      i += j;
      continue;
    }
    emit(cp);
    i += len;
  }
}

template <typename Emit>
void DecodeUtf8(std::string_view text, Emit emit)
{
  DecodeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), emit);
}

// The length of the longest well-formed UTF-8 prefix; ASCII runs are
// skipped eight bytes at a time, so valid text costs little more than a copy.
size_t ValidUtf8Prefix(const uint8_t* d, size_t n)
{
  size_t i = 0;
  while (i < n)
  {
    if (i + 8 <= n)
    {
      uint64_t word;
      // Copied rather than read through a cast pointer, since d + i need not be aligned. The mask
      // looks at the top bit of each byte, so byte order does not matter.
      std::memcpy(&word, d + i, 8);
      if ((word & 0x8080808080808080ull) == 0)
      {
        i += 8;
        continue;
      }
    }
    const uint8_t b0 = d[i];
    if (b0 < 0x80)
    {
      ++i;
      continue;
    }
    size_t len;
    // These ranges must stay the same as in DecodeUtf8, or GetString would copy bytes that the
    // decoder replaces.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
      len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    else
      return i;
    // A failure returns the start of the sequence, not the bad byte, so a decoder can carry on
    // from there without splitting a character.
    if (i + len > n)
      return i;
    for (size_t j = 1; j < len; ++j)
    {
      if (d[i + j] < lo || d[i + j] > hi)
        return i;
      lo = 0x80;
      hi = 0xBF;
    }
    i += len;
  }
  return n;
}

class TUTF8Encoding final : public TEncoding
{
public:
  TBytes GetBytes(std::string_view text) const override
  {
    std::string clean;
    clean.reserve(text.size());
    // Decoding and encoding again replaces malformed parts, so the result can be longer than the
    // text: one bad byte becomes the three bytes of U+FFFD.
    DecodeUtf8(text, [&](char32_t cp) { AppendUtf8(clean, cp); });
    return TBytes(clean.begin(), clean.end());
  }

  std::string GetString(const uint8_t* data, size_t count) const override
  {
    // The valid prefix is copied as it stands and only the rest is decoded. A preamble is not
    // removed: it is valid UTF-8 and stays in the string as U+FEFF.
    const size_t valid = ValidUtf8Prefix(data, count);
    std::string out(reinterpret_cast<const char*>(data), valid);
    if (valid < count)
      DecodeUtf8(data + valid, count - valid, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
  }

  TBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
};

class TUTF16Encoding final : public TEncoding
{
public:
  explicit TUTF16Encoding(bool bigEndian) : FBigEndian(bigEndian) {}

  TBytes GetBytes(std::string_view text) const override
  {
    TBytes out;
    // Enough for any text, as each input byte yields at most two output bytes.
    out.reserve(text.size() * 2);
    DecodeUtf8(text, [&](char32_t cp) {
      // Splits the 20 bits above 0x10000 over a surrogate pair: U+1F600 leaves 0xF600, giving D83D
      // and DE00.
      if (cp >= 0x10000)
      {
        cp -= 0x10000;
        Put(out, static_cast<uint16_t>(0xD800 | (cp >> 10)));
        Put(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
      }
      else
        Put(out, static_cast<uint16_t>(cp));
    });
    return out;
  }

  std::string GetString(const uint8_t* data, size_t count) const override
  {
    std::string out;
    out.reserve(count);
    size_t i = 0;
    while (i + 2 <= count)
    {
      const uint16_t u = Get(data + i);
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF && i + 2 <= count)
      {
        // The second unit is consumed only if it completes the pair. Otherwise the high surrogate
        // alone is replaced and this unit is read afresh, so D800 0041 gives U+FFFD and "A".
        const uint16_t low = Get(data + i);
        if (low >= 0xDC00 && low <= 0xDFFF)
        {
          i += 2;
          AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
    }
    if (i < count)  // a lone trailing byte
      AppendUtf8(out, kReplacement);
    return out;
  }

  TBytes GetPreamble() const override
  {
    return FBigEndian ? TBytes{0xFE, 0xFF} : TBytes{0xFF, 0xFE};
  }

private:
  void Put(TBytes& out, uint16_t u) const
  {
    const auto hiByte = static_cast<uint8_t>(u >> 8), loByte = static_cast<uint8_t>(u & 0xFF);
    out.push_back(FBigEndian ? hiByte : loByte);
    out.push_back(FBigEndian ? loByte : hiByte);
  }

  uint16_t Get(const uint8_t* p) const
  {
    return FBigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }

  bool FBigEndian;
};

// Windows-1252. The five bytes it leaves undefined map to the C1 controls of
// the same value, so every byte decodes and encodes back unchanged.
constexpr std::array<char16_t, 32> kCp1252High = {
  0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class TAnsiEncoding final : public TEncoding
{
public:
  TBytes GetBytes(std::string_view text) const override
  {
    TBytes out;
    out.reserve(text.size());
    DecodeUtf8(text, [&](char32_t cp) { out.push_back(Encode(cp)); });
    return out;
  }

  std::string GetString(const uint8_t* data, size_t count) const override
  {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
      const uint8_t b = data[i];
      AppendUtf8(out, (b >= 0x80 && b < 0xA0) ? char32_t(kCp1252High[b - 0x80]) : char32_t(b));
    }
    return out;
  }

  TBytes GetPreamble() const override { return {}; }

private:
  static uint8_t Encode(char32_t cp)
  {
    // Code points 0x80 .. 0x9F are kept out of this shortcut, because the table gives most of
    // those bytes another meaning. U+0081 is found at index 1 and becomes byte 0x81, while U+0080
    // is not in the table and becomes a question mark.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
      return static_cast<uint8_t>(cp);
    const auto it = std::find(kCp1252High.begin(), kCp1252High.end(), cp);
    if (it != kCp1252High.end())
      return static_cast<uint8_t>(0x80 + (it - kCp1252High.begin()));
    return '?';
  }
};

bool StartsWith(const TBytes& buffer, const TBytes& prefix)
{
  // An empty prefix counts as no match, so an encoding without a preamble is never recognised by
  // one.
  return !prefix.empty() && buffer.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), buffer.begin());
}

}  // namespace

std::u32string Utf8CodePoints(std::string_view text)
{
  std::u32string result;
  DecodeUtf8(text, [&](char32_t cp) { result.push_back(cp); });
  return result;
}

// The code point is not checked, so callers must pass one up to U+10FFFF that is no surrogate.
// Each following byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
  if (cp < 0x80)
    out.push_back(static_cast<char>(cp));
  else if (cp < 0x800)
  {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  else if (cp < 0x10000)
  {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  else
  {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

TEncoding* TEncoding::UTF8()
{
  // One instance for the whole program, which callers must not delete.
  static TUTF8Encoding instance;
  return &instance;
}

TEncoding* TEncoding::Unicode()
{
  static TUTF16Encoding instance(false);
  return &instance;
}

TEncoding* TEncoding::BigEndianUnicode()
{
  static TUTF16Encoding instance(true);
  return &instance;
}

TEncoding* TEncoding::ANSI()
{
  static TAnsiEncoding instance;
  return &instance;
}

size_t TEncoding::GetBufferEncoding(const TBytes& buffer, TEncoding*& encoding,
                                   TEncoding* defaultEncoding)
{
  // With an encoding already chosen, only its own preamble is looked for; the choice stands even
  // if the buffer starts with another one.
  if (encoding != nullptr)
  {
    const TBytes preamble = encoding->GetPreamble();
    return StartsWith(buffer, preamble) ? preamble.size() : 0;
  }
  // No preamble here is the start of another, so the order of the candidates does not affect the
  // result.
  for (TEncoding* candidate : {UTF8(), Unicode(), BigEndianUnicode()})
  {
    const TBytes preamble = candidate->GetPreamble();
    if (StartsWith(buffer, preamble))
    {
      encoding = candidate;
      return preamble.size();
    }
  }
  // Without a known preamble the caller's default is stored as it is, null included, and no bytes
  // are to be skipped.
  encoding = defaultEncoding;
  return 0;
}
