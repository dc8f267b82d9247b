/*
 * Turns the bytes of an XML document into UTF-8 and words the parse errors. The encoding is
 * settled in order: byte-order marks, then the zero bytes around a leading "<", then the declared
 * name, which can be read as 8-bit text by that point. UTF-8 and ASCII input comes back as a view
 * of the caller's bytes, other encodings as a view of the caller's storage, so the result must not
 * outlive the one it views. The decoders append to storage as they go, which lets an error report
 * the line reached so far.
 */
#include "platform/xml/XMLDecode.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/TextFormat.h"
#include "platform/xml/XMLErrors.h"

#include <cstdint>

namespace
{

enum class TXMLByteEncoding
{
  UTF8,
  ASCII,
  Latin1,
  UTF16LE,
  UTF16BE,
  UTF32LE,
  UTF32BE,
};

// Plain char may be signed, so bytes from 0x80 up would compare and shift as negative numbers
// without the cast.
uint8_t Byte(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

bool StartsWith(std::string_view s, std::initializer_list<uint8_t> prefix)
{
  if (s.size() < prefix.size())
    return false;
  size_t i = 0;
  for (uint8_t b : prefix)
    if (Byte(s, i++) != b)
      return false;
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding named by an 8-bit document's declaration; empty when none.
std::string DeclaredEncoding(std::string_view s)
{
  // The white space after "<?xml" keeps an instruction such as "<?xml-stylesheet" from passing as
  // the declaration.
  if (s.substr(0, 5) != "<?xml" || s.size() < 6 || !IsSpace(s[5]))
    return {};
  const size_t end = s.find("?>");
  // Ends the search at the declaration, so the word "encoding" in the content is not found;
  // without "?>", end is npos and the whole text is searched.
  const std::string_view decl = s.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos)
    return {};
  at += 8;
  while (at < decl.size() && IsSpace(decl[at]))
    ++at;
  if (at >= decl.size() || decl[at] != '=')
    return {};
  ++at;
  while (at < decl.size() && IsSpace(decl[at]))
    ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\''))
    return {};
  const char quote = decl[at++];
  const size_t close = decl.find(quote, at);
  if (close == std::string_view::npos)
    return {};
  return std::string(decl.substr(at, close - at));
}

// The size of the text decoded so far serves as the offset, so the message names the line of the
// unit that failed.
[[noreturn]] void DecodeError(std::string_view reason, const std::string& decoded)
{
  throw EDOMParseError(XMLParseErrorMessage(reason, decoded, decoded.size()));
}

// The caller guarantees that i + 1 is inside s.
uint32_t Unit16(std::string_view s, size_t i, bool little)
{
  return little ? Byte(s, i) | (Byte(s, i + 1) << 8) : (Byte(s, i) << 8) | Byte(s, i + 1);
}

uint32_t Unit32(std::string_view s, size_t i, bool little)
{
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    v |= static_cast<uint32_t>(Byte(s, i + k)) << (little ? 8 * k : 8 * (3 - k));
  return v;
}

void DecodeUTF16(std::string_view s, bool little, std::string& out)
{
  // Checked before the loop, so each Unit16 at an even i has both its bytes.
  if (s.size() % 2 != 0)
    DecodeError("Unvollst\xC3\xA4ndige UTF-16-Daten", out);
  for (size_t i = 0; i < s.size(); i += 2)
  {
    uint32_t cp = Unit16(s, i, little);
    if (cp >= 0xD800 && cp <= 0xDBFF)
    {
      if (i + 4 > s.size())
        DecodeError("Ung\xC3\xBCltiges UTF-16-Ersatzzeichen", out);
      const uint32_t low = Unit16(s, i + 2, little);
      if (low < 0xDC00 || low > 0xDFFF)
        DecodeError("Ung\xC3\xBCltiges UTF-16-Ersatzzeichen", out);
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    }
    else if (cp >= 0xDC00 && cp <= 0xDFFF)
      DecodeError("Ung\xC3\xBCltiges UTF-16-Ersatzzeichen", out);
    AppendUtf8(out, cp);
  }
}

void DecodeUTF32(std::string_view s, bool little, std::string& out)
{
  if (s.size() % 4 != 0)
    DecodeError("Unvollst\xC3\xA4ndige UTF-32-Daten", out);
  for (size_t i = 0; i < s.size(); i += 4)
  {
    const uint32_t cp = Unit32(s, i, little);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      DecodeError("Ung\xC3\xBCltiges UTF-32-Zeichen", out);
    AppendUtf8(out, cp);
  }
}

} // namespace

std::string_view XMLDecodeToUTF8(std::string_view bytes, std::string& storage)
{
  // The decoders append, and ParseStreamInPlace takes a non-empty storage as the sign that the
  // text was converted.
  storage.clear();
  // Byte-order marks; UTF-32 LE before UTF-16 LE, whose mark it starts with.
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF}))
    return bytes.substr(3);
  if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00}))
    return DecodeUTF32(bytes.substr(4), true, storage), storage;
  if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF}))
    return DecodeUTF32(bytes.substr(4), false, storage), storage;
  if (StartsWith(bytes, {0xFF, 0xFE}))
    return DecodeUTF16(bytes.substr(2), true, storage), storage;
  if (StartsWith(bytes, {0xFE, 0xFF}))
    return DecodeUTF16(bytes.substr(2), false, storage), storage;
  // Without a mark the first character, "<", shows the width.
  if (StartsWith(bytes, {0x3C, 0x00, 0x00, 0x00}))
    return DecodeUTF32(bytes, true, storage), storage;
  if (StartsWith(bytes, {0x00, 0x00, 0x00, 0x3C}))
    return DecodeUTF32(bytes, false, storage), storage;
  // Must follow the four-byte tests, since 3C 00 00 00 starts with 3C 00 too.
  if (StartsWith(bytes, {0x3C, 0x00}))
    return DecodeUTF16(bytes, true, storage), storage;
  if (StartsWith(bytes, {0x00, 0x3C}))
    return DecodeUTF16(bytes, false, storage), storage;

  const std::string declared = DeclaredEncoding(bytes);
  // Names compare without letter case, while the error below quotes the declared spelling.
  const std::string name = LowerCase(declared);
  TXMLByteEncoding encoding;
  if (name.empty() || name == "utf-8" || name == "utf8")
    encoding = TXMLByteEncoding::UTF8;
  else if (name == "us-ascii" || name == "ascii")
    encoding = TXMLByteEncoding::ASCII;
  else if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
           name == "latin-1" || name == "l1")
    encoding = TXMLByteEncoding::Latin1;
  else
    throw EDOMParseError(XMLParseErrorMessage("Nicht unterst\xC3\xBCtzte Codierung \"" + declared + "\"", bytes, 0));

  switch (encoding)
  {
  case TXMLByteEncoding::UTF8:
    return bytes;
  // ASCII is a subset of UTF-8, so checked bytes need no copy.
  case TXMLByteEncoding::ASCII:
    for (size_t i = 0; i < bytes.size(); ++i)
      if (Byte(bytes, i) > 0x7F)
        throw EDOMParseError(XMLParseErrorMessage("Ung\xC3\xBCltiges US-ASCII-Zeichen", bytes, i));
    return bytes;
  // Only Latin1 gets here: each byte is its own code point, so 0xE4 becomes C3 A4.
  default:
    storage.reserve(bytes.size() + bytes.size() / 8);
    for (size_t i = 0; i < bytes.size(); ++i)
      AppendUtf8(storage, Byte(bytes, i));
    return storage;
  }
}

std::string XMLParseErrorMessage(std::string_view reason, std::string_view text, size_t offset)
{
  if (offset > text.size())
    offset = text.size();
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n')
    {
      ++line;
      lineStart = i + 1;
    }
  // Up to 40 characters, counting a UTF-8 sequence as one.
  size_t end = lineStart;
  int characters = 0;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r')
  {
    // Stops at the 41st lead byte, not after the 40th, so the last character keeps its
    // continuation bytes.
    if ((static_cast<uint8_t>(text[end]) & 0xC0) != 0x80 && characters++ == 40)
      break;
    ++end;
  }
  std::string message(reason);
  message += "\nZeile: ";
  message += std::to_string(line);
  message += '\n';
  message.append(text.substr(lineStart, end - lineStart));
  return message;
}
