#include "platform/rtl/UrlCoding.h"

#include "platform/rtl/TextFormat.h"

#include <cstdint>

namespace
{

bool IsUnreserved(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!$'()*-.@_").find(c) != std::string_view::npos;
}

// The UTF-8 sequence at the start of bytes: its length when well-formed;
// otherwise the length of its longest well-formed prefix (at least 1), which
// is replaced as a whole. Overlong forms, surrogates and code points above
// U+10FFFF are not well-formed.
size_t Inspect(std::string_view bytes, bool& valid)
{
  const auto lead = static_cast<uint8_t>(bytes[0]);
  valid = true;
  if (lead < 0x80)
    return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
  {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  }
  else if (lead >= 0xF0 && lead <= 0xF4)
  {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  }
  else
  {
    valid = false;
    return 1;
  }
  for (size_t i = 1; i < length; ++i)
  {
    const auto byte = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0;
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF))
    {
      valid = false;
      return i;
    }
  }
  return length;
}

std::string RepairUtf8(std::string_view bytes)
{
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size())
  {
    bool valid = false;
    const size_t length = Inspect(bytes.substr(pos), valid);
    if (valid)
      out.append(bytes.substr(pos, length));
    else
      out += "\xEF\xBF\xBD"; // U+FFFD
    pos += length;
  }
  return out;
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
      bytes += '%';
      ++i;
    }
    else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0)
    {
      bytes += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    }
    else
      bytes += c;
  }
  return RepairUtf8(bytes);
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
