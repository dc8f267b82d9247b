/*
 * Checks the conversion between UTF-8 text and raw bytes through the TEncoding objects, using
 * tables of cases run in a loop. Well-formed input is converted both ways against one row, while
 * ill-formed input goes one way and must come out as U+FFFD or '?'. Byte order marks are checked
 * as each encoding's preamble and through GetBufferEncoding, which picks an encoding and returns
 * the mark's length. The last test decodes to code points under the same replacement rule.
 */
#include "platform/rtl/Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{

struct Named
{
  const char* name;
  TEncoding* encoding;
};

}  // namespace

TEST(TEncoding, EncodesAndDecodesEachEncodingsBytes)
{
  struct Case
  {
    Named enc;
    std::string text;
    TBytes bytes;
  };
  // U+1F600 needs a surrogate pair in UTF-16: 0x1F600 - 0x10000 = 0xF600, whose top ten bits 0x3D
  // give 0xD83D and whose low ten bits 0x200 give 0xDE00. The two UTF-16 rows differ in the byte
  // order within each unit, not in the order of the units.
  const Case cases[] = {
    {{"UTF-8", TEncoding::UTF8()}, "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xC3, 0xA4, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}},
    {{"UTF-16 LE", TEncoding::Unicode()}, "A\xC3\xA4\xF0\x9F\x98\x80", {'A', 0, 0xE4, 0, 0x3D, 0xD8, 0x00, 0xDE}},
    {{"UTF-16 BE", TEncoding::BigEndianUnicode()}, "A\xC3\xA4\xF0\x9F\x98\x80", {0, 'A', 0, 0xE4, 0xD8, 0x3D, 0xDE, 0x00}},
    // Windows-1252: the euro sign, S and Y with diacritics, Latin-1 above 0xA0.
    {{"ANSI", TEncoding::ANSI()}, "\xE2\x82\xAC\xC5\xA0\xC5\xB8 \xC3\xBF", {0x80, 0x8A, 0x9F, 0x20, 0xFF}},
    // Bytes Windows-1252 leaves undefined survive as the C1 control of the same value.
    {{"ANSI undefined", TEncoding::ANSI()}, "\xC2\x81\xC2\x9D", {0x81, 0x9D}},
    {{"empty", TEncoding::Unicode()}, "", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.enc.name);
    EXPECT_EQ(c.enc.encoding->GetBytes(c.text), c.bytes);
    EXPECT_EQ(c.enc.encoding->GetString(c.bytes), c.text);
  }
}

TEST(TEncoding, ReplacesIllFormedInputInsteadOfPassingItOn)
{
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case
  {
    Named enc;
    TBytes bytes;
    std::string text;
  };
  // A cut sequence that was valid so far gives one U+FFFD, as E2 82 does. Bytes that cannot
  // continue their lead are replaced one by one, so ED A0 80 gives three.
  const Case decodes[] = {
    {{"UTF-8 bad continuation", TEncoding::UTF8()}, {0xC3, 0x28}, fffd + "("},
    {{"UTF-8 overlong", TEncoding::UTF8()}, {0xC0, 0xAF}, fffd + fffd},
    {{"UTF-8 surrogate", TEncoding::UTF8()}, {0xED, 0xA0, 0x80}, fffd + fffd + fffd},
    {{"UTF-8 above U+10FFFF", TEncoding::UTF8()}, {0xF4, 0x90, 0x80, 0x80}, fffd + fffd + fffd + fffd},
    {{"UTF-8 cut at the end", TEncoding::UTF8()}, {'a', 0xE2, 0x82}, "a" + fffd},
    {{"UTF-16 LE lone high surrogate", TEncoding::Unicode()}, {0x3D, 0xD8, 'A', 0}, fffd + "A"},
    {{"UTF-16 LE lone low surrogate", TEncoding::Unicode()}, {0x00, 0xDE}, fffd},
    {{"UTF-16 BE odd length", TEncoding::BigEndianUnicode()}, {0, 'A', 'B'}, "A" + fffd},
  };
  for (const Case& c : decodes)
  {
    SCOPED_TRACE(c.enc.name);
    EXPECT_EQ(c.enc.encoding->GetString(c.bytes), c.text);
  }

  // Encoding ill-formed UTF-8 or characters outside the code page.
  EXPECT_EQ(TEncoding::UTF8()->GetBytes("a\xFF"), (TBytes{'a', 0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(TEncoding::Unicode()->GetBytes("\xC3"), (TBytes{0xFD, 0xFF}));
  // Replacement counts characters, not bytes: the three-byte and the four-byte character give one
  // '?' each.
  EXPECT_EQ(TEncoding::ANSI()->GetBytes("x\xE6\x97\xA5\xF0\x9F\x98\x80"), (TBytes{'x', '?', '?'}));
}

TEST(TEncoding, DetectsByteOrderMarks)
{
  EXPECT_EQ(TEncoding::UTF8()->GetPreamble(), (TBytes{0xEF, 0xBB, 0xBF}));
  EXPECT_EQ(TEncoding::Unicode()->GetPreamble(), (TBytes{0xFF, 0xFE}));
  EXPECT_EQ(TEncoding::BigEndianUnicode()->GetPreamble(), (TBytes{0xFE, 0xFF}));
  EXPECT_TRUE(TEncoding::ANSI()->GetPreamble().empty());

  struct Case
  {
    TBytes buffer;
    TEncoding* given;  // null: detect
    TEncoding* expected;
    size_t length;
  };
  const Case cases[] = {
    {{0xEF, 0xBB, 0xBF, '<'}, nullptr, TEncoding::UTF8(), 3},
    {{0xFF, 0xFE, '<', 0}, nullptr, TEncoding::Unicode(), 2},
    {{0xFE, 0xFF, 0, '<'}, nullptr, TEncoding::BigEndianUnicode(), 2},
    {{'<', '?'}, nullptr, TEncoding::ANSI(), 0},  // the default passed below
    {{0xEF, 0xBB}, nullptr, TEncoding::ANSI(), 0},  // a cut mark is no mark
    {{}, nullptr, TEncoding::ANSI(), 0},
    {{0xFF, 0xFE, '<', 0}, TEncoding::Unicode(), TEncoding::Unicode(), 2},
    {{0xFF, 0xFE, '<', 0}, TEncoding::BigEndianUnicode(), TEncoding::BigEndianUnicode(), 0},
    {{0xEF, 0xBB, 0xBF}, TEncoding::ANSI(), TEncoding::ANSI(), 0},
  };
  for (const Case& c : cases)
  {
    // The encoding is passed in and out: a null one is filled in, a given one is kept, so each row
    // needs a copy that may be written.
    TEncoding* encoding = c.given;
    EXPECT_EQ(TEncoding::GetBufferEncoding(c.buffer, encoding, TEncoding::ANSI()), c.length);
    // Compares pointers, so each accessor must return the same object on every call.
    EXPECT_EQ(encoding, c.expected);
  }
  TEncoding* encoding = nullptr;
  // Without a third argument the fallback for a buffer with no mark is UTF-8.
  TEncoding::GetBufferEncoding({'a'}, encoding);
  EXPECT_EQ(encoding, TEncoding::UTF8());
}

TEST(TEncoding, Utf8CodePointsReplaceEachIllFormedRunOnce)
{
  // The literals are split before "b" and "c" because a \x escape takes every hex digit that
  // follows, so "\x82b" would be one escape.
  const std::pair<std::string, std::u32string> cases[] = {
    {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E4\u20AC\U0001F600"},
    // A lead byte cut short by the next character, a stray continuation,
    // an overlong form and a surrogate.
    {"\xE2\x82" "b", U"\uFFFD" "b"},
    {"\x80" "c", U"\uFFFD" "c"},
    {"\xC0\xAF", U"\uFFFD\uFFFD"},
    {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
    {"", U""},
  };
  for (const auto& [text, codePoints] : cases)
    EXPECT_EQ(Utf8CodePoints(text), codePoints) << text;
}
