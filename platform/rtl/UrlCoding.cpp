/*
 * Percent-codes text for URLs and form fields and decodes it again. Encoding goes byte by byte, so
 * a character of several UTF-8 bytes becomes several escapes. Both decoders share one routine,
 * which gathers raw bytes first and reads them as UTF-8 only at the end, because one character may
 * be spread over several escapes.
 */
#include "platform/rtl/UrlCoding.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/TextFormat.h"

#include <cstdint>

namespace
{

bool IsUnreserved(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!$'()*-.@_").find(c) != std::string_view::npos;
}

std::string Decode(std::string_view text, bool plusIsBlank)
{
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
  {
    const char c = text[i];
    if (c == '+' && plusIsBlank)
      bytes += ' ';
    else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%')
    {
      // Both signs are used up here, so "%%41" gives "%41" and not "%A".
      bytes += '%';
      ++i;
    }
    else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0)
    {
      // "%2F" gives 2 * 16 + 15 = 47, a slash.
      bytes += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    }
    else
      bytes += c;
  }
  // Decoding as UTF-8 turns ill-formed sequences into U+FFFD.
  return TEncoding::UTF8()->GetString(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

std::string URLEncode(std::string_view text)
{
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text)
  {
    if (IsUnreserved(c))
      out += c;
    else if (c == ' ')
      out += '+';
    else
    {
      // Unsigned, so that a byte above 127 shifts down to a table index of 0 to 15.
      const auto byte = static_cast<uint8_t>(c);
      out += '%';
      out += Hex[byte >> 4];
      out += Hex[byte & 15];
    }
  }
  return out;
}

std::string URLDecode(std::string_view text)
{
  return Decode(text, true);
}

std::string URIDecode(std::string_view text)
{
  return Decode(text, false);
}
