/*
 * Checks percent-encoding against tables of text and then with a round trip over ASCII and
 * multi-byte characters. Each entry of the first table is encoded and decoded back; the second
 * holds input that the encoder need not produce, such as broken escapes and invalid UTF-8, and
 * runs it through both decoders.
 */
#include "platform/rtl/UrlCoding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace
{

const std::string Replacement = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

TEST(UrlCoding, EncodesAndDecodes)
{
  const struct
  {
    const char* Text;
    const char* Encoded;
  } encoded[] = {
    {"C:\\a b\\c.dae", "C%3A%5Ca+b%5Cc.dae"},
    {"\xC3\xA4", "%C3%A4"},
    {"!$'()*-.@_", "!$'()*-.@_"},
    {"AZaz09", "AZaz09"},
    {"a/b?c=d&e#f%~+\"", "a%2Fb%3Fc%3Dd%26e%23f%25%7E%2B%22"},
    {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
    {"\n\x7F", "%0A%7F"},
    {"", ""},
  };
  for (const auto& c : encoded)
  {
    EXPECT_EQ(URLEncode(c.Text), c.Encoded) << c.Text;
    EXPECT_EQ(URLDecode(c.Encoded), c.Text) << c.Encoded;
  }

  const struct
  {
    const char* Text;
    // The decoders differ only in a literal plus, which the form variant turns into a space.
    // Malformed escapes such as "%G1" stay as they are, "%%" gives one percent sign, and output is
    // not decoded again: "%%41" becomes "%41", not "A".
    std::string Form;
    std::string Uri;
  } decoded[] = {
    {"a+b", "a b", "a+b"},
    {"100%%", "100%", "100%"},
    {"%G1", "%G1", "%G1"},
    {"%4", "%4", "%4"},
    {"%", "%", "%"},
    {"%41%4a%4A", "AJJ", "AJJ"},
    {"a%20b%2B", "a b+", "a b+"},
    {"%%41", "%41", "%41"},
    {"%C3%A4", "\xC3\xA4", "\xC3\xA4"},
    {"%C3", Replacement, Replacement},
    {"%C3%28", Replacement + "(", Replacement + "("},
    {"%E2%82", Replacement, Replacement}, // a truncated sequence is one error
    {"%FF%FE", Replacement + Replacement, Replacement + Replacement},
    {"%C0%AF", Replacement + Replacement, Replacement + Replacement}, // overlong
    {"%ED%A0%80", Replacement + Replacement + Replacement, Replacement + Replacement + Replacement}, // surrogate
    {"%F4%90%80%80", Replacement + Replacement + Replacement + Replacement,
     Replacement + Replacement + Replacement + Replacement}, // above U+10FFFF
    {"\xE4+", Replacement + " ", Replacement + "+"}, // raw bytes are checked too
  };
  for (const auto& c : decoded)
  {
    EXPECT_EQ(URLDecode(c.Text), c.Form) << c.Text;
    EXPECT_EQ(URIDecode(c.Text), c.Uri) << c.Text;
  }
}

TEST(UrlCoding, EveryCharacterRoundTrips)
{
  std::string text;
  // Starts at 1, so the NUL character is not covered.
  for (int c = 1; c < 0x80; ++c)
    text += static_cast<char>(c);
  // The first and last code points of the two-, three- and four-byte UTF-8 lengths.
  text += "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  const std::string encoded = URLEncode(text);
  // Path delimiters and bytes outside ASCII never stand in the encoded text.
  for (char c : encoded)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!$'()*-.@_+%").find(c) != std::string_view::npos) << c;
  EXPECT_EQ(URLDecode(encoded), text);
}
